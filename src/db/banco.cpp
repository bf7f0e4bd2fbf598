/*
 * Builds the connection string for the configured back end and opens and closes the run's one ADO
 * connection held in Execucao. It also wraps statement execution, recordset opening and schema
 * queries around that connection. The transaction calls keep the history counts in step:
 * BeginTrans clears what is pending, CommitTrans adds the pending counts to the totals, and the
 * rollbacks discard them, forget the cached next keys and write the undone HISTORICO inserts
 * again. Each wrapper reaches the connection through one helper that raises error 91 while none
 * exists, so AbrirDB must run first. CompactaDados compacts an Access file through Jet and reports
 * failures through TrataErro.
 */
#include "db/banco.h"

#include <algorithm>
#include <cstdlib>

#include "ado/cadeia_conexao.h"
#include "db/configuracao.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ambiente.h"
#include "platform/ini.h"
#include "platform/io.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

// Returns the variable's value, or `padrao` when VariavelAmbiente gives none.
std::string ambiente(const char* nome, const char* padrao) {
    return VariavelAmbiente(nome).value_or(padrao);
}

ado::Connection& conexao(Execucao& ex) {
    // Error 91 is raised through raiseVb instead of dereferencing a null pointer, so callers'
    // error handling sees a missing connection like any other error.
    if (!ex.conexao) raiseVb(91, "Object variable or With block variable not set");
    return *ex.conexao;
}

}  // namespace

// `alternativa` comes from the PWDB INI switch read in MontaStringConexao.
std::string SenhaFirebird(bool alternativa) {
    return alternativa ? ambiente("TECORA_FB_ALT_PASSWORD", "tormibaquelsen")
                       : ambiente("TECORA_FB_PASSWORD", "plonverto");
}

std::string SenhaAccess() { return ambiente("TECORA_ACCESS_PASSWORD", "qvx1958"); }

// An empty result means unset: MontaStringConexao then takes the file path from the INI.
std::string ArquivoAccess() { return ambiente("TECORA_ACCESS_DB", ""); }

// Dispatches on ex.tipoBanco, which LerConfiguracao has already upper-cased. Besides returning the
// string, it records servidor and usuarioBanco on ex, never the password. For any other kind it
// returns the current connection's string, or "" when there is no connection.
std::string MontaStringConexao(Execucao& ex, const std::string& caminhoIni) {
    auto& c = ex;
    const std::string& tipo = c.tipoBanco;
    if (tipo == "ACCESS") {
        std::string arquivo = ArquivoAccess();
        if (arquivo.empty())
            arquivo = LerIniCaminho(IniArquivoAccess.secao, IniArquivoAccess.chave, std::nullopt,
                                    caminhoIni);
        c.servidor = arquivo;
        c.usuarioBanco.clear();
        return "PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=" + arquivo +
               ";Jet OLEDB:Database Password=" + SenhaAccess();
    }
    if (tipo == "FIREBIRD") {
        std::string servidor = LerIniCaminho(IniServidor.secao, IniServidor.chave,
                                             std::string("localhost"), caminhoIni);
        // A value beginning with "/" names a local database file for the embedded engine.
        if (servidor.find(':') == std::string::npos && (servidor.empty() || servidor[0] != '/'))
            servidor += ":pakiro";
        // For example, "srv:inativo" becomes "srv:pakiro", and "srv:/dados/inativo.fdb" becomes
        // "srv:/dados/pakiro.fdb".
        if (servidor.find(":inativo") != std::string::npos)
            servidor = Replace(servidor, "inativo", "pakiro");
        else
            servidor = Replace(servidor, "inativo.fdb", "pakiro.fdb");
        std::string usuario = "SYSDBA";
        // The PWDB text goes through Variant's boolean conversion. Whatever Variant takes as true
        // selects the alternative password, and an absent key reads as "FALSE".
        Variant pwdb(LerIni(IniSenhaAlternativa.secao, IniSenhaAlternativa.chave,
                            std::string("FALSE"), caminhoIni));
        bool alternativa = pwdb.toBool();
        c.servidor = servidor;
        c.usuarioBanco = usuario;
        return "DRIVER=Firebird/InterBase(r) driver;UID=" + usuario +
               ";PWD=" + SenhaFirebird(alternativa) + ";DBNAME=" + servidor;
    }
    // SQL Server takes its user and password from the INI, not from the environment, and always
    // uses the pakiro catalog.
    if (tipo == "SQLSERVER") {
        std::string servidor = LerIniCaminho(IniServidor.secao, IniServidor.chave,
                                             std::string("localhost"), caminhoIni);
        std::string usuario =
            LerIni(IniUsuarioBanco.secao, IniUsuarioBanco.chave, std::nullopt, caminhoIni);
        std::string senha =
            LerIni(IniSenhaBanco.secao, IniSenhaBanco.chave, std::nullopt, caminhoIni);
        c.servidor = servidor;
        c.usuarioBanco = usuario;
        return "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=" +
               usuario + ";Password=" + senha + ";Data Source=" + servidor;
    }
    return c.conexao ? c.conexao->ConnectionString : "";
}

// The masked string is stored for the run log before Open, so it is recorded even when opening
// throws. An existing Connection object is reused on a reopen, and the dry-run flag is passed to
// it before it opens.
void AbrirDB(Execucao& ex, int modo, const std::string& caminhoIni) {
    auto& c = ex;
    std::string cs = MontaStringConexao(ex, caminhoIni);
    c.relatorio.contagem.conexao = ado::conexao::ocultarSenha(cs);
    if (!c.conexao) c.conexao = std::make_unique<ado::Connection>();
    c.conexao->ConnectionString = cs;
    c.conexao->Mode = modo;
    c.conexao->Ensaio = c.ensaio;
    c.conexao->Open();
}

void FecharDB(Execucao& ex) { conexao(ex).Close(); }

// Without a connection this returns 0, the value of ADO's adStateClosed.
int16_t EstadoConexao(Execucao& ex) {
    if (!ex.conexao) return 0;
    return static_cast<int16_t>(ex.conexao->State());
}

// The pending counts are cleared only after BeginTrans returns, so a failed begin leaves them as
// they were.
void BeginTrans(Execucao& ex) {
    conexao(ex).BeginTrans();
    // Nothing of a transaction that ended without us (its connection lost) is pending in this one.
    ex.relatorio.contagem.pendentes = {};
}

// Counts move to the totals only after the commit returns. For example, historico 4 with
// pendentes.historico 2 becomes 6. The kept HISTORICO statements are dropped with the reset.
void CommitTrans(Execucao& ex) {
    conexao(ex).CommitTrans();
    auto& c = ex.relatorio.contagem;
    c.historico += c.pendentes.historico;
    c.historicoIntegracao += c.pendentes.historicoIntegracao;
    c.pendentes = {};
}

namespace {

// An error reported inside undone work stays reported: its HISTORICO row is written again, as
// it was when reported (a failure here reaches the caller, as a failed log insert does).
void regravarHistorico(Execucao& ex, const std::vector<std::string>& relatos) {
    // Each statement is counted again through contarHistorico. Inside a still-open transaction
    // (the savepoint case) it becomes pending again with its statement kept; otherwise it goes
    // straight into the totals.
    for (const std::string& insercao : relatos) {
        SQLExecute(ex, insercao);
        ex.contarHistorico(false, insercao);
    }
}

}  // namespace

void RollbackTrans(Execucao& ex) {
    // The history rows written since BeginTrans go with the rest; keys counted up inside the
    // undone work were never written: the next ones are read again.
    auto& c = ex;
    // The statements are moved out before pendentes is reset, which would discard them. They are
    // written again only after the database rollback, so that rollback cannot undo them.
    std::vector<std::string> relatos = std::move(c.relatorio.contagem.pendentes.insercoesHistorico);
    c.relatorio.contagem.pendentes = {};
    c.proximosCodigos.clear();
    conexao(ex).RollbackTrans();
    regravarHistorico(ex, relatos);
}

// `marca` is a copy of pendentes taken at the savepoint, and the statements beyond its size are
// the reports made since. For example, with 2 statements in marca and 5 now, the last 3 are
// written again and the counts return to marca's. std::min gives an empty range when the current
// list is shorter than the mark.
void RollbackToSavepoint(Execucao& ex, const std::string& nome, const Contagem::Pendentes& marca) {
    auto& p = ex.relatorio.contagem.pendentes;
    const auto desde = p.insercoesHistorico.begin() +
                       static_cast<std::ptrdiff_t>(
                           std::min(marca.insercoesHistorico.size(), p.insercoesHistorico.size()));
    std::vector<std::string> relatos(desde, p.insercoesHistorico.end());
    p = marca;
    ex.proximosCodigos.clear();
    conexao(ex).RollbackToSavepoint(nome);
    regravarHistorico(ex, relatos);
}

// With the default opcoes of -1, the count returned by Connection::Execute lands in
// registrosAfetados.
void SQLExecute(Execucao& ex, const std::string& sql, int32_t& registrosAfetados, int16_t opcoes) {
    registrosAfetados = conexao(ex).Execute(sql, opcoes);
}

void SQLExecute(Execucao& ex, const std::string& sql) {
    int32_t afetados = 0;
    SQLExecute(ex, sql, afetados, -1);
}

void SQLExecute(Execucao& ex, const std::string& sql, const std::vector<Variant>& parametros,
                int32_t& registrosAfetados) {
    registrosAfetados = conexao(ex).Execute(sql, parametros);
}

void SQLExecute(Execucao& ex, const std::string& sql, const std::vector<Variant>& parametros) {
    int32_t afetados = 0;
    SQLExecute(ex, sql, parametros, afetados);
}

// A new Recordset always replaces whatever rs held.
void OpenSchema(Execucao& ex, RecordsetPtr& rs, int esquema,
                const std::vector<Variant>& restricoes) {
    rs = std::make_unique<ado::Recordset>();
    conexao(ex).OpenSchema(esquema, restricoes, *rs);
}

void AbrirRs(Execucao& ex, RecordsetPtr& rs, const std::string& sql, int16_t cursorLocation,
             int cursorType, int lockType, int16_t opcoes) {
    AbrirRs(ex, rs, sql, {}, cursorLocation, cursorType, lockType, opcoes);
}

void AbrirRs(Execucao& ex, RecordsetPtr& rs, const std::string& sql,
             const std::vector<Variant>& parametros, int16_t cursorLocation, int cursorType,
             int lockType, int16_t opcoes) {
    // The caller's recordset is reused, and closed first if it is open, so one RecordsetPtr can be
    // reopened over and over. ADO accepts CursorLocation only on a closed recordset.
    if (!rs) rs = std::make_unique<ado::Recordset>();
    if (rs->State() != ado::adStateClosed) rs->Close();
    rs->CursorLocation = cursorLocation;
    rs->Open(sql, conexao(ex), parametros, cursorType, lockType, opcoes);
}

void AbrirRsVazio(Execucao& ex, RecordsetPtr& rs, const std::string& sql,
                  const std::vector<Variant>& parametros, int16_t cursorLocation, int cursorType,
                  int lockType) {
    if (!rs) rs = std::make_unique<ado::Recordset>();
    if (rs->State() != ado::adStateClosed) rs->Close();
    rs->CursorLocation = cursorLocation;
    rs->OpenEmpty(sql, conexao(ex), parametros, cursorType, lockType);
}

// Any edit pending on a current row is cancelled first, so Close is never called with an edit
// pending. Close runs only in the fully open state. With liberar false, the object is kept for the
// next AbrirRs.
void FecharRs(RecordsetPtr& rs, bool liberar) {
    if (rs && rs->State() != ado::adStateClosed) {
        if (!rs->Bof() && !rs->Eof() && rs->EditMode() != ado::adEditNone) rs->CancelUpdate();
        if (rs->State() == ado::adStateOpen) rs->Close();
    }
    if (liberar) rs.reset();
}

// An empty path does nothing. `linha` records the step reached, for TrataErro.
void CompactaDados(Execucao& ex, const std::string& caminho) {
    if (caminho.empty()) return;
    auto& c = ex;
    int32_t linha = 0;
    try {
        linha = 10;
        // This runs only when a connection was built before. AbrirDB is called with an empty INI
        // path, and the connection is left closed so the file is free for Jet.
        if (c.conexao && !c.conexao->ConnectionString.empty()) {
            // The exclusive open fails while another program uses the file.
            AbrirDB(ex, ado::adModeShareExclusive, "");
            FecharDB(ex);
            AbrirDB(ex, ado::adModeShareDenyNone, "");
            FecharDB(ex);
        }
        linha = 20;
        // Temp.mdb is placed in the folder that io::pastaAcima gives for caminho, and any leftover
        // copy is removed first.
        std::string temp = AcrescentaBarra(io::pastaAcima(caminho)) + "Temp.mdb";
        MostraMensagem("Criando arquivo temporário");
        io::remover(temp);
        linha = 30;
        MostraMensagem("Compactando " + caminho);
        ado::Connection jet;
        jet.ConnectionString = "PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=" + caminho +
                               ";Jet OLEDB:Database Password=" + SenhaAccess();
        jet.Compact();
        linha = 40;
        MostraMensagem("Apagando arquivo temporário");
        // The compacted copy takes the original's place.
        io::renomear(temp, caminho);
        FechaMensagem();
    } catch (const VbError& e) {
        FechaMensagem();
        // rfind(…, 0) == 0 is a starts-with test. A damaged database ends the program with exit
        // status 1 after the message and FechaJanelas, without reaching TrataErro.
        if (e.descricao().rfind("Unrecognized database format", 0) == 0) {
            ui::MsgBox(
                "Banco de dados danificado " + caminho + "\rEntre em contato com o suporte técnico",
                ui::vbCritical);
            FechaJanelas();
            std::exit(1);
        }
        // After a failure while the file was held exclusively, the connection is reopened shared
        // so the run keeps a usable one. Errors in that recovery are swallowed, so TrataErro
        // reports the original error.
        if (c.conexao && c.conexao->Mode == ado::adModeShareExclusive) {
            try {
                if (c.conexao->State() == ado::adStateOpen) c.conexao->Close();
                AbrirDB(ex, ado::adModeShareDenyNone, "");
            } catch (...) {
            }
        }
        TrataErro(ex, "adBancoDados.CompactaDados", linha);
    } catch (...) {
        FechaMensagem();
        TrataErro(ex, "adBancoDados.CompactaDados", linha);
    }
}

}  // namespace tecora
