/*
 * Checks an installation and returns one graded item (Ok, Aviso or Erro) per finding, which
 * ExecutarVerificacao prints as text or JSON lines and turns into the exit status. Verificacao
 * runs its steps in a fixed order: start-up's own rules through FalhasDeInicio in Examinar mode,
 * then the database (connection, the tables and columns the jobs use, configuration rows), then
 * the DBF tables of the Dovane folder, then the output and configuration folders. Later steps read
 * state that earlier ones leave behind: step-70 failures are held for the database step, a refused
 * Dovane key skips the folder, and malformed tables skip the queries that read them. The
 * installation is touched only by a temporary file that is removed again and a record lock that is
 * released again.
 */
#include "startup/verificacao_instalacao.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>

#include "ado/ado.h"
#include "db/banco.h"
#include "db/configuracao.h"
#include "db/texto.h"
#include "dbf/tabela.h"
#include "dbf/verificacao.h"
#include "import/despesas.h"
#include "import/layout_dovane.h"
#include "platform/codepage.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/instancia.h"
#include "platform/io.h"
#include "platform/ui.h"
#include "platform/vb.h"
#include "startup/regras_inicio.h"

namespace tecora {

namespace {

// One-letter aliases for TipoUsado, so the table in TabelasUsadasPelosJobs keeps one short entry
// per column.
constexpr TipoUsado T = TipoUsado::Texto, N = TipoUsado::Numero, D = TipoUsado::Data,
                    H = TipoUsado::Hora, Q = TipoUsado::Qualquer;

std::string lerIni(const ChaveIni& chave, const std::string& ini) {
    // The private-profile read itself: LerIni would write a defaulted key back.
    return Trim(GetPrivateProfileString(chave.secao, chave.chave, "", ini, std::string::npos));
}

// Whether an ADO field type can hold what the jobs store as `usado`. adDate and adDBTimeStamp pass
// both as a date and as a time; Qualquer accepts every type.
bool ehTipo(int tipo, TipoUsado usado) {
    switch (usado) {
        case TipoUsado::Texto:
            return tipo == ado::adChar || tipo == ado::adWChar || tipo == ado::adVarChar ||
                   tipo == ado::adVarWChar || tipo == ado::adLongVarChar ||
                   tipo == ado::adLongVarWChar;
        case TipoUsado::Numero:
            return tipo == ado::adSmallInt || tipo == ado::adInteger || tipo == ado::adSingle ||
                   tipo == ado::adDouble || tipo == ado::adCurrency || tipo == ado::adBoolean ||
                   tipo == ado::adDecimal || tipo == ado::adTinyInt ||
                   tipo == ado::adUnsignedTinyInt || tipo == ado::adBigInt ||
                   tipo == ado::adNumeric;
        case TipoUsado::Data:
            return tipo == ado::adDate || tipo == ado::adDBDate || tipo == ado::adDBTimeStamp;
        case TipoUsado::Hora:
            return tipo == ado::adDate || tipo == ado::adDBTime || tipo == ado::adDBTimeStamp;
        case TipoUsado::Qualquer:
            return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

// The word the table error uses for a kind of value; Qualquer falls through to the final return.
const char* nomeTipo(TipoUsado t) {
    switch (t) {
        case TipoUsado::Texto:
            return "texto";
        case TipoUsado::Numero:
            return "número";
        case TipoUsado::Data:
            return "data";
        case TipoUsado::Hora:
            return "hora";
        case TipoUsado::Qualquer:
            break;
    }
    return "qualquer";
}

// Joins the elements with `sep` between them; an empty vector gives an empty text.
std::string juntar(const std::vector<std::string>& v, const char* sep = ", ") {
    std::string r;
    for (const auto& s : v) r += (r.empty() ? "" : sep) + s;
    return r;
}

// A long list cut after its first ten names.
std::string juntarAte(const std::vector<std::string>& v) {
    // Thirteen names give the first ten followed by " e mais 3".
    if (v.size() <= 10) return juntar(v);
    std::vector<std::string> primeiros(v.begin(), v.begin() + 10);
    return juntar(primeiros) + " e mais " + std::to_string(v.size() - 10);
}

// A temporary file created exclusively and removed again: the folder takes new files. Every
// file call goes through the platform, which reaches any name (UTF-16 on Windows).
std::string testarGravacao(const std::string& dir) {
    // The random suffix keeps two checks from picking the same name. A name that already exists
    // (EEXIST) is retried, up to 20 times; any other open failure means the folder refuses new
    // files.
    std::mt19937_64 gerador{std::random_device{}()};
    for (int tentativa = 0; tentativa < 20; ++tentativa) {
        std::string nome = dir + ".tecora-verificacao-" + std::to_string(gerador() % 1000000000);
        io::Arquivo f;
        try {
            f = io::Arquivo::abrir(nome, io::Modo::CriarNovo);
        } catch (const io::ErroIo& x) {
            if (x.codigo() == EEXIST) continue;
            return "não é possível criar arquivos em " + dir;
        }
        bool gravou = true;
        try {
            // One byte is written and synced, so a write refused after creation shows here and not
            // only at open.
            f.escrever(0, "x", 1);
            f.sincronizar();
        } catch (const io::ErroIo&) {
            gravou = false;
        }
        // The file is closed and removed whether or not the write worked, before the result is
        // decided.
        f.fechar();
        io::remover(nome);
        if (!gravou) return "não é possível gravar em " + dir + " (disco cheio?)";
        return "";
    }
    return "não foi possível criar um arquivo temporário em " + dir;
}

// Accumulates the check's items in itens_ in the order the steps run. Each step reads member state
// left by the ones before it, so the order in executar must stay.
class Verificacao {
  public:
    explicit Verificacao(const std::string& ini) : ini_(ini) {}

    std::vector<ItemVerificacao> executar() {
        // A missing INI file leaves only its own error, since nothing else can be read.
        if (!ini()) return itens_;
        banco();
        dovane();
        pastaSaida();
        pastaConfiguracao();
        return itens_;
    }

  private:
    void ok(const std::string& item, const std::string& texto) {
        itens_.push_back({NivelVerificacao::Ok, item, texto});
    }
    void aviso(const std::string& item, const std::string& texto) {
        itens_.push_back({NivelVerificacao::Aviso, item, texto});
    }
    void erro(const std::string& item, const std::string& texto) {
        itens_.push_back({NivelVerificacao::Erro, item, texto});
    }

    bool ini() {
        // Start-up's own rules first: what they refuse, every run refuses.
        TravaInstalacao trava;
        for (auto& f : FalhasDeInicio(ini_, ModoTrava::Examinar, trava)) {
            // Failures of the database opening (step 70 and later) are held in falhasConexao_.
            // banco() reports them after its type line, instead of trying a connection that
            // start-up would never make.
            if (f.linha >= 70) {
                falhasConexao_.push_back(f);
                continue;
            }
            // Status 1 ends a real run, so it is an error. Any other status (3 for a lock file to
            // replace, 4 for a lock held) lets the installation work and is a warning.
            if (f.status != 1)
                aviso(f.item, f.texto);
            else
                erro(f.item, f.texto);
            // Step 30 is the missing INI file. Step 60 is a refused IniDovane path, which makes
            // dovane() skip the folder.
            if (f.linha == 30) return false;
            if (f.linha == 60) dovaneRecusado_ = true;
        }
        // An Ok line is added for an item only when no warning or error with the same item name
        // came before it.
        auto semFalha = [this](const char* item) {
            return std::none_of(itens_.begin(), itens_.end(),
                                [&](const ItemVerificacao& i) { return i.item == item; });
        };
        if (semFalha(ItemIni)) ok(ItemIni, ini_ + ": VERSAO=" + VersaoTexto());
        if (semFalha(ItemTrava)) {
            std::string motivo;
            auto arquivo = ArquivoTravaInstalacao(ini_, &motivo);
            // Shows the lock file's path when it can be worked out, otherwise the reason it
            // cannot.
            ok(ItemTrava, (arquivo ? *arquivo : motivo) + ": uma execução por vez");
        }
        std::vector<std::string> faltam, longas;
        for (const ChaveIni& chave : {IniDovane, IniDiretorioInterface}) {
            std::string v = lerIni(chave, ini_);
            const std::string nome = std::string("[") + chave.secao + "] " + chave.chave;
            // An empty value is missing. A value over 127 characters (counted by
            // codepage::caracteres, not in bytes) counts as too long only for the interface
            // folder.
            if (v.empty()) faltam.push_back(nome);
            // A long Dovane is refused by start-up itself (above); Dados by the file jobs.
            if (codepage::caracteres(v) > 127 &&
                std::string(chave.chave) == IniDiretorioInterface.chave)
                longas.push_back(nome);
        }
        if (!faltam.empty())
            erro(ItemChaves, "faltam " + juntar(faltam) + " em " + ini_ +
                                 ": informe a pasta das tabelas do Dovane (Dovane) e a pasta " +
                                 "dos arquivos de integração (Dados)");
        if (!longas.empty())
            erro(ItemChaves,
                 juntar(longas) + " com mais de 127 caracteres: use um caminho " + "mais curto");
        if (semFalha(ItemChaves)) ok(ItemChaves, "Dovane e Dados informados");
        return true;
    }

    void banco() {
        std::string tipo = UCase(lerIni(IniTipoBanco, ini_));
        // An empty DATABASE key falls back to FIREBIRD, and a note is added to the type line.
        std::string nota = tipo.empty() ? " (padrão; o primeiro job grava DATABASE=FIREBIRD)" : "";
        if (tipo.empty()) tipo = "FIREBIRD";
        std::string cs, destino;
        if (tipo == "FIREBIRD") {
            std::string servidor = lerIni(IniServidor, ini_);
            if (servidor.empty()) servidor = "localhost";
            // servidor is never empty here because of the localhost default. A server with no ':'
            // that does not start with '/' gets the default database: "db" becomes "db:pakiro". A
            // ":inativo" alias turns into ":pakiro"; otherwise "inativo.fdb" in a path becomes
            // "pakiro.fdb".
            if (servidor.find(':') == std::string::npos && servidor[0] != '/')
                servidor += ":pakiro";
            if (servidor.find(":inativo") != std::string::npos)
                servidor = Replace(servidor, "inativo", "pakiro");
            else
                servidor = Replace(servidor, "inativo.fdb", "pakiro.fdb");
            std::string pwdb = lerIni(IniSenhaAlternativa, ini_);
            bool alternativa = false;
            try {
                // An empty PWDB reads as FALSE. A value that does not convert ends the database
                // step with the type reported Ok and the connection as an error, before any
                // held-back failure is listed.
                alternativa = Variant(pwdb.empty() ? std::string("FALSE") : pwdb).toBool();
            } catch (...) {
                ok("Banco", "tipo FIREBIRD" + nota);
                erro("Banco conexão",
                     "[DADOS] PWDB=" + pwdb + " não é TRUE, FALSE nem número: corrija o INI");
                return;
            }
            std::string senha = SenhaFirebird(alternativa);
            cs = "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" + senha +
                 ";DBNAME=" + servidor;
            // A server that starts with '/' is a file path opened by the embedded engine;
            // motivoConexao uses this to word an I/O error.
            embutido_ = servidor[0] == '/';
            destino =
                embutido_ ? "arquivo " + servidor + " pelo motor embutido" : "servidor " + servidor;
            destino += ", usuário SYSDBA, senha " +
                       std::string(alternativa ? "alternativa (PWDB=TRUE)" : "padrão");
        } else if (tipo == "SQLSERVER") {
            std::string servidor = lerIni(IniServidor, ini_);
            if (servidor.empty()) servidor = "localhost";
            std::string usuario = lerIni(IniUsuarioBanco, ini_);
            std::string senha = lerIni(IniSenhaBanco, ini_);
            cs = "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=" +
                 usuario + ";Password=" + senha + ";Data Source=" + servidor;
            destino = "servidor " + servidor + ", banco pakiro, usuário " + usuario;
        } else if (tipo == "ACCESS") {
            std::string arquivo = ArquivoAccess();
            // ArquivoAccess() takes precedence; the INI key is read only when it gives no file.
            if (arquivo.empty()) arquivo = lerIni(IniArquivoAccess, ini_);
            if (arquivo.empty()) {
                ok("Banco", "tipo ACCESS");
                erro("Banco conexão", "o arquivo do banco Access não foi informado: defina " +
                                          std::string("TECORA_ACCESS_DB ou [Dados] ") +
                                          "ArquivoAccess");
                return;
            }
            cs = "PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=" + arquivo +
                 ";Jet OLEDB:Database Password=" + SenhaAccess();
            destino = "arquivo " + arquivo;
        } else {
            // An unknown type is an error of the Banco item itself and ends the step without a
            // connection line.
            erro("Banco", "[Dados] DATABASE=" + tipo +
                              " não é ACCESS, FIREBIRD nem SQLSERVER: corrija o INI");
            return;
        }
        ok("Banco", "tipo " + tipo + nota);
        // A value start-up refuses is not tried: the run never gets that far.
        if (!falhasConexao_.empty()) {
            for (const auto& f : falhasConexao_) erro(f.item, f.texto);
            return;
        }

        conexao_ = std::make_unique<ado::Connection>();
        conexao_->ConnectionString = cs;
        try {
            // Driver errors get a hint from motivoConexao, and any other exception reports its
            // text. Either way the connection is dropped, and the table and configuration steps do
            // not run.
            conexao_->Open();
        } catch (const ado::AdoError& e) {
            // Where the driver tells the cause, its words come first.
            if (e.causa() != ado::CausaConexao::Outra)
                erro("Banco conexão", destino + ": " + Trim(e.what()) + ": " + motivoConexao(e));
            else
                erro("Banco conexão",
                     destino + ": " + motivoConexao(e) + " (" + Trim(e.what()) + ")");
            conexao_.reset();
            return;
        } catch (const std::exception& e) {
            erro("Banco conexão", destino + ": " + e.what());
            conexao_.reset();
            return;
        }
        // Only a Firebird connection is asked where the attachment went.
        if (tipo == "FIREBIRD") destino += onde();
        ok("Banco conexão", destino);
        // tabelas() must run before configuracao(): it fills ausentes_, which decides which
        // configuration queries run.
        tabelas();
        configuracao();
        conexao_->Close();
        conexao_.reset();
    }

    // A cause the driver classified is answered first. Otherwise the native error code, named by
    // each case's comment, picks the hint, with a generic one for codes not listed.
    std::string motivoConexao(const ado::AdoError& e) const {
        // The driver's own words say it all, where it tells the cause.
        if (e.causa() == ado::CausaConexao::SemResposta)
            return "confira SERVER, a porta e se o servidor está em execução";
        if (e.causa() == ado::CausaConexao::EmUso)
            return "aguarde o fim do outro programa, ou use o servidor Firebird em todas as "
                   "instalações que abrem este banco";
        switch (e.nativo()) {
            case 335544721:  // network_error
                return "o servidor não responde: confira SERVER, a porta e se o Firebird está "
                       "em execução";
            case 335544472:  // login
                return "usuário ou senha recusados: confira PWDB e a senha do servidor";
            case 335544344:  // io_error
                return embutido_ ? "o arquivo do banco não abre: confira o caminho em SERVER"
                                 : "o servidor não abre o banco: confira o alias ou caminho";
            case 335544375:  // unavailable
            case 335545040:  // provider not found
                return "o motor embutido do Firebird não está disponível: instale-o";
            default:
                break;
        }
        return "o banco não abre";
    }

    // Where the attachment really went: a local file must not end on a server.
    std::string onde() {
        try {
            ado::Recordset rs;
            rs.CursorLocation = ado::adUseClient;
            rs.Open(
                "SELECT rdb$get_context('SYSTEM', 'DB_NAME') AS BANCO, "
                "rdb$get_context('SYSTEM', 'NETWORK_PROTOCOL') AS PROTOCOLO FROM RDB$DATABASE",
                *conexao_, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            std::string banco = TiraNulo(rs.Fields("BANCO").Value());
            std::string protocolo = TiraNulo(rs.Fields("PROTOCOLO").Value());
            rs.Close();
            // An empty protocol is shown as "(local)"; any other is named after "via".
            return "; aberto: " + banco + (protocolo.empty() ? " (local)" : " via " + protocolo);
        } catch (...) {
            // A failure of this query leaves the Ok line without the location instead of failing
            // the check.
            return "";
        }
    }

    void tabelas() {
        size_t nColunas = 0;
        bool tudoOk = true;
        for (const auto& t : TabelasUsadasPelosJobs()) {
            ado::Recordset rs;
            rs.CursorLocation = ado::adUseClient;
            try {
                // WHERE 1 = 0 returns no rows but still gives the field list, so columns and types
                // are read without fetching data. Any open failure is taken as the table being
                // missing.
                rs.Open(std::string("SELECT * FROM ") + t.nome + " WHERE 1 = 0", *conexao_,
                        ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            } catch (const std::exception&) {
                erro("Tabela " + std::string(t.nome),
                     "não existe no banco: crie-a com o script do banco da instalação");
                // Missing or malformed tables go into ausentes_, so configuracao() leaves out the
                // queries that read them.
                ausentes_.push_back(t.nome);
                tudoOk = false;
                continue;
            }
            std::vector<std::string> faltam, tipos;
            for (const auto& c : t.colunas) {
                ++nColunas;
                const ado::Field* f = nullptr;
                for (size_t i = 0; i < rs.FieldCount(); ++i)
                    if (UCase(rs.Fields(i).Name()) == UCase(c.nome)) f = &rs.Fields(i);
                if (!f)
                    faltam.push_back(c.nome);
                else if (!ehTipo(f->Type(), c.tipo))
                    tipos.push_back(std::string(c.nome) + " (os jobs usam " + nomeTipo(c.tipo) +
                                    ", tipo ADO " + std::to_string(f->Type()) + ")");
            }
            std::vector<std::string> problemas;
            if (!faltam.empty()) problemas.push_back("faltam as colunas " + juntar(faltam));
            if (!tipos.empty()) problemas.push_back("tipo inadequado: " + juntar(tipos));
            // posicionais 0 means the jobs write by name. Any other value must equal the field
            // count exactly; for example, CONFIGINTEGRACAO needs 3 columns.
            if (t.posicionais && rs.FieldCount() != static_cast<size_t>(t.posicionais))
                problemas.push_back("tem " + std::to_string(rs.FieldCount()) +
                                    " colunas; os jobs gravam " + std::to_string(t.posicionais) +
                                    " por posição");
            rs.Close();
            if (!problemas.empty()) {
                erro("Tabela " + std::string(t.nome),
                     juntar(problemas, "; ") + ": ajuste a estrutura do banco");
                ausentes_.push_back(t.nome);
                tudoOk = false;
            }
        }
        // The summary appears only when every table passed; nColunas counts the expected columns
        // of the tables that opened.
        if (tudoOk)
            ok("Tabelas", std::to_string(TabelasUsadasPelosJobs().size()) + " tabelas e " +
                              std::to_string(nColunas) + " colunas usadas pelos jobs conferidas");
    }

    // A table is usable unless tabelas() found it missing or malformed.
    bool utilizavel(const char* tabela) const {
        return std::find(ausentes_.begin(), ausentes_.end(), std::string(tabela)) ==
               ausentes_.end();
    }

    // Rows of a query, each as its columns' texts (Null as "").
    std::vector<std::vector<std::string>> linhas(const std::string& sql) {
        std::vector<std::vector<std::string>> r;
        ado::Recordset rs;
        rs.CursorLocation = ado::adUseClient;
        // A failing query throws here; every caller runs inside seguro, which turns the exception
        // into an error of its item.
        rs.Open(sql, *conexao_, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        for (; !rs.Eof(); rs.MoveNext()) {
            std::vector<std::string> l;
            for (size_t i = 0; i < rs.FieldCount(); ++i)
                l.push_back(TiraNulo(rs.Fields(i).Value()));
            r.push_back(std::move(l));
        }
        rs.Close();
        return r;
    }

    void configuracao() {
        // seguro runs one configuration check only when every table it reads is usable, and is
        // silent otherwise because tabelas() already reported them. It turns any std::exception
        // into an error of that item.
        auto seguro = [&](const char* item, std::initializer_list<const char*> tabelas, auto f) {
            for (const char* t : tabelas)
                if (!utilizavel(t)) return;
            try {
                f();
            } catch (const std::exception& e) {
                erro(item, e.what());
            }
        };
        seguro("CONFIGMIRABE", {"CONFIGMIRABE"}, [&] {
            auto l = linhas("SELECT NOTA FROM CONFIGMIRABE");
            // Only the first row's NOTA is shown, uppercased as VerConfigNota keeps it.
            if (l.empty())
                erro("CONFIGMIRABE", "a tabela não tem linha: cadastre a configuração (NOTA, " +
                                         std::string("CODCONTA, ...)"));
            else
                ok("CONFIGMIRABE", "NOTA=" + UCase(l[0][0]));
        });
        seguro("Taxas", {"CNPPLANOCONTASCONFIG", "PLANOCONTAS"}, [&] {
            auto l = linhas("SELECT PROCEDIMENTO, CODIGO FROM CNPPLANOCONTASCONFIG");
            auto contas = linhas("SELECT CODIGO FROM PLANOCONTAS");
            std::vector<std::string> faltam, semConta;
            for (const Taxa& t : Taxas) {
                const char* taxa = t.procedimento;
                // As the fee import finds it: the first row that begins with the name.
                std::string prefixo = LCase(taxa);
                // A fee matches the first row whose PROCEDIMENTO, lowercased and right-trimmed,
                // begins with the fee's lowercased name. A longer description still matches, and
                // the earliest such row wins.
                auto it = std::find_if(l.begin(), l.end(), [&](const auto& linha) {
                    return LCase(RTrim(linha[0])).rfind(prefixo, 0) == 0;
                });
                if (it == l.end()) {
                    faltam.push_back(taxa);
                    continue;
                }
                // The matched account code must exist in PlanoContas, compared with both sides
                // trimmed.
                std::string codigo = Trim((*it)[1]);
                bool existe = std::any_of(contas.begin(), contas.end(),
                                          [&](const auto& c) { return Trim(c[0]) == codigo; });
                if (!existe) semConta.push_back(std::string(taxa) + " (conta " + codigo + ")");
            }
            if (!faltam.empty())
                aviso("Taxas", "não configuradas em cnpPlanoContasConfig: " + juntar(faltam) +
                                   ": o IMP_DESPESAS não as importa (\"Item não configurado\")");
            if (!semConta.empty())
                aviso("Taxas", "conta inexistente em PlanoContas: " + juntar(semConta));
            if (faltam.empty() && semConta.empty())
                ok("Taxas", "as 15 taxas configuradas em cnpPlanoContasConfig");
        });
        seguro("ConfigOutrasDespesas", {"CONFIGOUTRASDESPESAS", "PLANOCONTAS"}, [&] {
            // The LEFT JOIN leaves PlanoContas.Codigo Null, read as an empty text, when the
            // configured account does not exist.
            auto l = linhas(
                "SELECT CodDovane, CodPlanoContas, PlanoContas.Codigo FROM ConfigOutrasDespesas "
                "LEFT JOIN PlanoContas ON ConfigOutrasDespesas.CodPlanoContas = "
                "PlanoContas.Codigo");
            std::vector<std::string> semConta;
            for (const auto& r : l)
                if (r[2].empty()) semConta.push_back(r[0] + " (conta " + r[1] + ")");
            // Having no configured rows at all is a warning of its own, checked before the missing
            // accounts.
            if (l.empty())
                aviso("ConfigOutrasDespesas",
                      "nenhuma despesa configurada: as outras despesas do Dovane não serão "
                      "importadas");
            else if (!semConta.empty())
                aviso("ConfigOutrasDespesas", "conta inexistente em PlanoContas, despesa " +
                                                  std::string("ignorada: ") + juntarAte(semConta));
            else
                ok("ConfigOutrasDespesas", std::to_string(l.size()) + " despesas configuradas");
        });
        seguro("CONFIGINTEGRACAO", {"CONFIGINTEGRACAO"}, [&] {
            auto l = linhas(
                "SELECT VALOR FROM CONFIGINTEGRACAO WHERE INTEGRACAO = 'ACON2000' AND "
                "CAMPO = 'DT_ULT_INTEGRACAO'");
            // Only the first matching row counts; an empty value means there was no earlier
            // export.
            std::string v = l.empty() ? "" : Trim(l[0][0]);
            // The stored value must be exactly 14 digits; anything else, including an inner space,
            // is a warning.
            bool formato = v.size() == 14 && std::all_of(v.begin(), v.end(), [](char c) {
                               return c >= '0' && c <= '9';
                           });
            if (v.empty())
                ok("CONFIGINTEGRACAO", "ACON2000 sem exportação anterior: o próximo " +
                                           std::string("ACON2000_FATURAMENTO envia tudo"));
            else if (formato)
                ok("CONFIGINTEGRACAO", "ACON2000 DT_ULT_INTEGRACAO=" + v);
            else
                aviso("CONFIGINTEGRACAO",
                      "ACON2000 DT_ULT_INTEGRACAO=" + v + " não é AAAAMMDDHHMMSS: corrija o valor");
        });
        seguro("VINCULOS", {"VINCULOS", "PROCESSOSABERTOS"}, [&] {
            // The links the receivables file looks up for the clients of the processes, with
            // the same key: a branch or client 0 leaves it out.
            auto vinculos = linhas(
                "SELECT TABELA, COD_FILIAL, COD_CLIENTE, COD_RAVIK FROM VINCULOS WHERE "
                "INTEGRACAO = 'ACON2000'");
            // A "0" branch or client matches any value in that column; the code column is compared
            // trimmed.
            auto tem = [&](const std::string& tabela, const std::string& filial,
                           const std::string& cliente, const std::string& codigo) {
                return std::any_of(vinculos.begin(), vinculos.end(), [&](const auto& v) {
                    return v[0] == tabela && Trim(v[3]) == codigo &&
                           (filial == "0" || v[1] == filial) && (cliente == "0" || v[2] == cliente);
                });
            };
            std::vector<std::string> f, c;
            for (const auto& r : linhas("SELECT DISTINCT CodigoCliente, CodFilialCliente FROM "
                                        "ProcessosAbertos")) {
                // Processes with a Null client or branch are skipped.
                if (r[0].empty() || r[1].empty()) continue;
                // A branch needs a FILIAIS row with that branch as both COD_FILIAL and code,
                // whatever the client, and each missing branch is listed once. A client needs a
                // CLIENTES row with matching branch, client and code: client 12 of branch 3 needs
                // COD_FILIAL 3, COD_CLIENTE 12 and COD_RAVIK 12.
                if (!tem("FILIAIS", r[1], "0", r[1]) &&
                    std::find(f.begin(), f.end(), r[1]) == f.end())
                    f.push_back(r[1]);
                if (!tem("CLIENTES", r[1], r[0], r[0])) c.push_back(r[0] + "/" + r[1]);
            }
            if (!f.empty())
                aviso("VINCULOS", "filiais sem vínculo ACON2000: " + juntarAte(f) +
                                      ": cadastre o código externo da filial");
            if (!c.empty())
                aviso("VINCULOS", "clientes (código/filial) sem vínculo ACON2000: " + juntarAte(c) +
                                      ": cadastre o código externo do cliente");
            if (f.empty() && c.empty())
                ok("VINCULOS", "filiais e clientes dos processos com vínculo ACON2000");
        });
    }

    void dovane() {
        std::string dir = lerIni(IniDovane, ini_);
        // An empty key is reported with the INI keys and a refused one by start-up's rule, so
        // neither is reported again here.
        if (dir.empty() || dovaneRecusado_) return;  // reported with the INI keys
        dir = AcrescentaBarra(dir);
        if (!io::ehDiretorio(dir)) {
            erro("Dovane", dir + " não existe ou não é uma pasta: confira [Dados] Dovane");
            return;
        }
        dbf::Configuracao cfg;
        std::vector<std::string> faltam, dispensaveis;
        size_t presentes = 0;
        std::vector<int> paginas;
        bool tudoOk = true;
        for (const TabelaDovane& td : TabelasDovane()) {
            const std::string& tabela = td.nome;
            // Each table is checked with its first index only.
            const std::string& indice = td.indices.at(0).nome;
            std::string arqT = dbf::achaArquivo(dir, tabela + ".DBF");
            std::string arqI = dbf::achaArquivo(dir, indice + ".NTX");
            // A table no job opens may be missing: every job still runs.
            auto& ausentes = TabelaAbertaPelosJobs(tabela) ? faltam : dispensaveis;
            if (arqT.empty()) ausentes.push_back(std::string(tabela) + ".DBF");
            if (arqI.empty()) ausentes.push_back(std::string(indice) + ".NTX");
            // Without the table file nothing else can be checked, but a missing index still lets
            // the table be opened and read.
            if (arqT.empty()) continue;
            ++presentes;
            std::vector<std::string> problemas;
            try {
                // The open, the index check, the memo reads and the lock test share one try: the
                // first exception stops this table's checks and becomes one of its problems.
                auto t = dbf::Tabela::abrir(arqT, cfg);
                // The engine refuses to open a table in a code page it cannot read.
                if (std::find(paginas.begin(), paginas.end(), t->codigoPagina()) == paginas.end())
                    paginas.push_back(t->codigoPagina());
                if (!arqI.empty()) {
                    dbf::Indice* ix = t->abrirIndice(arqI);
                    for (auto& p : dbf::verificarIndice(*t, *ix)) problemas.push_back(p);
                }
                for (size_t c = 0; c < t->campos().size(); ++c) {
                    if (t->campos()[c].tipo != 'M') continue;
                    // Reads every memo field of each record while the move returns 0, so a memo
                    // read failure surfaces as a problem of the table.
                    for (int r = t->topo(); r == 0; r = t->pular(1)) t->memo(c);
                }
                if (std::string(tabela) == "RIREGI") trava(*t);
            } catch (const std::exception& x) {
                problemas.push_back(x.what());
            }
            if (!problemas.empty()) {
                // More than three problems keep the first three plus a count: five problems give
                // three and "e mais 2".
                if (problemas.size() > 3) {
                    size_t resto = problemas.size() - 3;
                    problemas.resize(3);
                    problemas.push_back("e mais " + std::to_string(resto));
                }
                erro("Dovane " + std::string(tabela),
                     juntar(problemas, "; ") + ": corrija o arquivo no Dovane (reconstrua o " +
                         "índice, restaure ou converta a tabela)");
                tudoOk = false;
            }
        }
        // presentes counts the table files found. The Ok summary needs no problem and no missing
        // file that a job opens.
        if (!faltam.empty()) {
            erro("Dovane", "faltam em " + dir + ": " + juntar(faltam) +
                               ": confira [Dados] Dovane ou copie os arquivos");
            tudoOk = false;
        }
        if (!dispensaveis.empty())
            aviso("Dovane", "faltam em " + dir + ": " + juntar(dispensaveis) +
                                ", que nenhum job abre: os jobs rodam sem elas; copie-as se o " +
                                "Dovane as usa");
        if (tudoOk) {
            std::vector<std::string> p;
            for (int c : paginas) p.push_back(std::to_string(c));
            ok("Dovane", dir + ": " + std::to_string(presentes) +
                             " tabelas e índices íntegros (página de código " + juntar(p) + ")");
        }
        // The lock result is added last, after every Dovane item.
        if (trava_) itens_.push_back(*trava_);
    }

    // A record lock of the registry table taken and released, as the importers do.
    void trava(dbf::Tabela& t) {
        try {
            // Only record 1 is tried. false means another process holds it; an exception means the
            // lock could not be attempted at all.
            if (!t.bloquear(1)) {
                trava_ = {NivelVerificacao::Erro, "Trava",
                          t.caminho() + ": o registro 1 está travado por outro processo: " +
                              "aguarde o fim do outro programa ou libere a trava"};
                return;
            }
            // Released at once, so the check leaves no lock behind.
            t.desbloquear();
            trava_ = {NivelVerificacao::Ok, "Trava",
                      t.caminho() + ": trava de registro obtida e liberada"};
        } catch (const std::exception& x) {
            trava_ = {NivelVerificacao::Erro, "Trava",
                      std::string(x.what()) + ": dê permissão de gravação nas tabelas do Dovane"};
        }
    }

    void pastaSaida() {
        std::string dir = lerIni(IniDiretorioInterface, ini_);
        if (dir.empty()) return;  // reported with the INI keys
        dir = AcrescentaBarra(dir);
        if (!io::ehDiretorio(dir)) {
            erro("Saída", dir + " não existe ou não é uma pasta: crie-a ou corrija [Dados] Dados");
            return;
        }
        // An unknown free space (no value) goes on to the write test; only a known zero stops
        // here.
        auto espaco = io::espacoLivre(dir);
        if (espaco && *espaco == 0) {
            erro("Saída", dir + ": disco cheio: libere espaço");
            return;
        }
        std::string falha = testarGravacao(dir);
        if (falha.empty())
            ok("Saída", dir + ": gravável");
        else
            erro("Saída", falha + ": dê permissão de gravação na pasta");
    }

    void pastaConfiguracao() {
        // An empty result means the account has no personal folder.
        std::string dir = DiretorioWindows();
        if (dir.empty()) {
            erro("Configuração", "a conta não tem pasta pessoal: defina XDG_CONFIG_HOME ou HOME");
            return;
        }
        if (io::ehDiretorio(dir)) {
            std::string falha = testarGravacao(dir);
            if (falha.empty())
                ok("Configuração", dir + ": gravável");
            else
                erro("Configuração", falha + ": dê permissão de gravação à conta");
            return;
        }
        // Missing: created on first use; its nearest existing parent must take it.
        std::string p = io::pastaAcima(dir);
        while (!p.empty() && !io::existe(p) && io::pastaAcima(p) != p) p = io::pastaAcima(p);
        std::string pai = AcrescentaBarra(p);
        // That ancestor must be a folder that takes a new file, or the missing folder could not be
        // created later.
        std::string falha = io::ehDiretorio(p) ? testarGravacao(pai) : pai + " não é pasta";
        if (falha.empty())
            ok("Configuração", dir + ": ainda não existe; será criada no primeiro uso");
        else
            erro("Configuração", dir + " não existe e não pode ser criada: " + falha);
    }

    std::string ini_;
    std::vector<ItemVerificacao> itens_;
    std::vector<FalhaInicio> falhasConexao_;  // start-up's rules for the database opening
    // Set when start-up refuses IniDovane (step 60); dovane() then skips the folder.
    bool dovaneRecusado_ = false;
    // Tables found missing or malformed by tabelas(), read by utilizavel().
    std::vector<std::string> ausentes_;
    std::unique_ptr<ado::Connection> conexao_;
    // Whether the Firebird target is a local file opened by the embedded engine.
    bool embutido_ = false;
    std::optional<ItemVerificacao> trava_;  // reported after the tables it was taken on
};

}  // namespace

// The comparison is case-insensitive, and any table not in the list counts as opened by a job.
bool TabelaAbertaPelosJobs(const std::string& tabela) {
    // The set names them, but no import selects them.
    static const char* const naoAbertas[] = {"RIARZE", "RIITEM", "RIREG4",
                                             "RIRENU", "RINUME", "RIFRSE"};
    return std::none_of(std::begin(naoAbertas), std::end(naoAbertas),
                        [&](const char* t) { return UCase(tabela) == t; });
}

// Built once on first use. Each entry names a table, its positional column count (0 when the jobs
// write by name) and the columns the jobs use with the kind of value each holds.
const std::vector<TabelaUsada>& TabelasUsadasPelosJobs() {
    static const std::vector<TabelaUsada> t = {
        {"ProcessosAbertos",
         0,
         {{"Registro", T},
          {"DataAbertura", D},
          {"Referencia", T},
          {"Tipo", T},
          {"CodigoCliente", N},
          {"CodFilialCliente", N},
          {"Saldo", N},
          {"FATURADO", N},
          {"complementar", Q}}},
        {"DadosProcesso",
         0,
         {{"Registro", T},
          {"CodTipoServico", N},
          {"CalculoCPMF", N},
          {"CalculoIRF", N},
          {"CalculoISS", N},
          {"CalculoPCC", N},
          {"CalculoINSS", N},
          {"IRFSobreComissao", N},
          {"PCCSOBRECOMISSAO", N},
          {"ISSSOBRECOMISSAO", N},
          {"SUBTRAIISS", N},
          {"CodComissao", N},
          {"ITAPISCOFINSCSLL", N},
          {"AliqItaPisCofinsCSLL", N},
          {"AlteracaoDovane", N},
          {"OBSERVACAO", T},
          {"NR_DI", T},
          {"DATA_DI", D},
          {"VEICULO", T},
          {"Chegada", D},
          {"Mercadoria", T},
          {"CONHECIMENTO", T},
          {"PesoBruto", Q},
          {"Volumes", Q},
          {"Fob_Real", N},
          {"Cif_Real", N},
          {"Fob_Dolar", N},
          {"CIF_Dolar", N},
          {"NR_LI", T},
          {"EXPORTADOR", T},
          {"Procedencia", T},
          {"HOUSE", T},
          {"codfilialfat", N},
          {"CodViatransp", N},
          {"Especie", T},
          {"CI", Q},
          {"TipoPagamento", N},
          {"aliqDesconto", N},
          {"CSRealm", N},
          {"NR_FATURA", N},
          {"DATA_FATURA", D},
          {"NR_DEMONSTRATIVO", N},
          {"DATA_DEMONSTRATIVO", D},
          {"NR_FATCONSOLIDADA", N},
          {"DATA_HORA_ALTERACAO", T},
          {"FLAG_VIGILUX", N}}},
        {"Movimentacao",
         0,
         {{"Codigo", N},
          {"DataMovto", D},
          {"NatOperacao", T},
          {"CodPlanoContas", N},
          {"Registro", T},
          {"DataEmissao", D},
          {"DataVencimento", D},
          {"Valor", N},
          {"CodConta", N},
          {"Usuario", T},
          {"CodClienteForn", N},
          {"CodFilCliente", N},
          {"FLAG_INTEGRACAO", T},
          {"CODFORNECSERVICO", N},
          {"FilialLancto", N},
          {"DataBaixa", D},
          {"NR_AVISO", N},
          {"LANCTERC", N}}},
        {"Lancamentos",
         0,
         {{"Codigo", N},
          {"Registro", T},
          {"Lancamento", N},
          {"CodPlanoContas", N},
          {"Data", D},
          {"Valor", N},
          {"PagtoComissaria", N},
          {"CPMF", N},
          {"NR_DEMONSTRATIVO", N},
          {"NR_FATURA", N},
          {"NR_AVISO", N}}},
        {"DESPFATCANCELADOS",
         0,
         {{"REGISTRO", T},
          {"DATA_HORA_ALTERACAO", T},
          {"NR_FATURA", N},
          {"NR_DEMONSTRATIVO", N},
          {"CODPLANOCONTAS", N},
          {"Valor", N}}},
        {"DocumentosPadrao", 0, {{"CodPlanoContas", N}, {"Nome_Documento", T}}},
        {"DocumentosAnexos",
         0,
         {{"Registro", T}, {"Descricao", T}, {"Lancamento", N}, {"LancSotalu", N}}},
        {"Clientes",
         0,
         {{"CodigoChave", N},
          {"CodFilial", N},
          {"CodigoDos", Q},
          {"Nome", T},
          {"NomeResumido", T},
          {"CGC_CPF", T},
          {"COD_DOVANE", T},
          {"Grupo", N},
          {"Saldo", N},
          {"CODPAIS", N},
          {"PgCliente", N},
          {"CPMFAutomatico", N},
          {"IRFAutomatico", N},
          {"ISSAutomatico", N},
          {"PCCAutomatico", N},
          {"INSSAutomatico", N},
          {"PadraoTipoComissao", N},
          {"DescontoPadrao", N},
          {"TipoPagamento", N},
          {"Atividade_Estadual", T},
          {"Atividade_Federal", T},
          {"Bairro", T},
          {"CEP", T},
          {"Cidade", T},
          {"CodTipoFaturamento", N},
          {"CodTipoPessoa", N},
          {"CodTipoServico", N},
          {"Complemento", T},
          {"Contato", T},
          {"Descricao_NFE_Completa", N},
          {"Inscricao_Estadual", T},
          {"Logradouro", T},
          {"Logradouro_Entrega", T},
          {"Numero", T},
          {"Numero_Nota_Entrada", Q},
          {"Praca_Pagamento", T},
          {"RG", T},
          {"Telefone", T},
          {"UF", T},
          {"Vencto_Procuracao", D},
          {"Zona_Secundaria", T}}},
        {"Fornecedores", 0, {{"Codigo", N}, {"Nome", T}}},
        {"Terceiros", 0, {{"Codigo", N}, {"Nome", T}}},
        {"LancTerceirizados", 0, {{"Codigo", N}, {"CodTerceiro", N}}},
        {"ContasBancarias",
         0,
         {{"Codigo", N},
          {"Saldo", N},
          {"DataSaldo", D},
          {"CodBanco", N},
          {"CodAgencia", N},
          {"Conta", Q}}},
        {"Bancos", 0, {{"Codigo", N}, {"Nome", T}}},
        {"Agencias", 0, {{"CodBanco", N}, {"Codigo", N}, {"Nome", T}}},
        {"PlanoContas",
         0,
         {{"Codigo", N},
          {"Descricao", T},
          {"CodigoOpcional", Q},
          {"Servico", N},
          {"Tributavel", N},
          {"Tipo", T}}},
        {"TipoServico", 0, {{"Codigo", N}, {"Descricao", T}}},
        {"CONFIGMIRABE",
         0,
         {{"Nota", T},
          {"ObsPadrao", T},
          {"AlteracaoDovaneManual", N},
          {"HABILITAIRFCOMISSAO", N},
          {"HABILITAPCCCOMISSAO", N},
          {"HABILITAISSCOMISSAO", N},
          {"TIRARISS", N},
          {"CODCONTA", N},
          {"AliqPcc", N}}},
        {"ConfigSotalu", 0, {{"Baixadireta", N}, {"CONSIGNATARIO", N}}},
        {"PlanoContasConfig", 0, {{"Procedimento", T}, {"Codigo", N}}},
        {"cnpPlanoContasConfig",
         0,
         {{"Procedimento", T}, {"Codigo", N}, {"ConfigCliente", N}, {"pgcliente", N}}},
        {"ConfigOutrasDespesas", 0, {{"CodDovane", T}, {"CodPlanoContas", N}}},
        {"CONFIGINTEGRACAO", 3, {{"INTEGRACAO", T}, {"CAMPO", T}, {"VALOR", T}}},
        {"VINCULOS",
         8,
         {{"COD_FILIAL", N},
          {"COD_CLIENTE", N},
          {"INTEGRACAO", T},
          {"TABELA", T},
          {"COD_RAVIK", T},
          {"COD_AUX", T}}},
        {"HISTINTEGRACAO", 5, {{"INTEGRACAO", T}, {"DESCRICAO", T}, {"REGISTRO", T}}},
        {"LOGINTEGRACAO", 8, {}},
        {"HISTORICO",
         0,
         {{"DATA", D},
          {"HORA", H},
          {"MICRO", T},
          {"USUARIO", T},
          {"DESCRICAO", T},
          {"SISTEMA", T}}},
    };
    return t;
}

std::vector<ItemVerificacao> VerificarInstalacao(const std::string& caminhoIni) {
    // The check shows no box, whatever it meets (a box would wait for a person on a desktop):
    // a recording interface takes them, and what they say is in the report.
    ui::ScriptedGuard semCaixas;
    return Verificacao(caminhoIni).executar();
}

// Any error gives 1 at once; otherwise any warning gives 3. An empty list gives 0.
int StatusVerificacao(const std::vector<ItemVerificacao>& itens) {
    bool aviso = false;
    for (const auto& i : itens) {
        if (i.nivel == NivelVerificacao::Erro) return 1;
        if (i.nivel == NivelVerificacao::Aviso) aviso = true;
    }
    return aviso ? 3 : 0;
}

std::string LinhaVerificacao(const ItemVerificacao& item, bool json) {
    const char* nivel = item.nivel == NivelVerificacao::Ok      ? "OK"
                        : item.nivel == NivelVerificacao::Aviso ? "AVISO"
                                                                : "ERRO";
    // jsonTexto quotes and escapes the item and the text, giving one JSON object per line.
    if (json)
        return "{\"nivel\":\"" + std::string(nivel) + "\",\"item\":" + dbf::jsonTexto(item.item) +
               ",\"texto\":" + dbf::jsonTexto(item.texto) + "}";
    std::string n = nivel;
    // The level is padded to six characters so the item names line up: "OK" becomes "OK    ".
    n.resize(6, ' ');
    return n + item.item + ": " + item.texto;
}

int ExecutarVerificacao(const std::string& argumento, bool json) {
    // The same first element as a job's command line: up to "|", quotes removed.
    std::string ini = argumento.substr(0, argumento.find('|'));
    ini.erase(std::remove(ini.begin(), ini.end(), '"'), ini.end());
    auto itens = VerificarInstalacao(ini);
    for (const auto& i : itens) EscreverSaida(stdout, LinhaVerificacao(i, json) + "\n");
    std::fflush(stdout);
    return StatusVerificacao(itens);
}

}  // namespace tecora
