#include "import/clientes.h"

#include <map>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "db/vinculos.h"
#include "dbf/clsCodeBase.h"
#include "import/comum.h"
#include "platform/janelas.h"

namespace tecora {

using namespace importacao;

namespace {

constexpr CampoStaging kCampos[] = {
    {"Atualiza", ado::adBoolean, 0, false},
    {"CodigoChave", ado::adVarChar, 10, true},
    {"CodChave", ado::adInteger, 0, false},
    {"Atividade_Estadual", ado::adVarChar, 7, true},
    {"Atividade_Federal", ado::adVarChar, 7, true},
    {"Bairro", ado::adVarChar, 20, true},
    {"CEP", ado::adVarChar, 8, true},
    {"CGC_CPF", ado::adVarChar, 14, true},
    {"Cidade", ado::adVarChar, 51, true},
    {"Codigo", ado::adSingle, 0, false},
    {"CodFilial", ado::adInteger, 0, false},
    {"NomeResumido", ado::adVarChar, 50, true},
    {"CodTipoFaturamento", ado::adSmallInt, 0, false},
    {"CodTipoPessoa", ado::adSmallInt, 0, false},
    {"CodTipoServico", ado::adSmallInt, 0, false},
    {"Complemento", ado::adVarChar, 30, true},
    {"Contato", ado::adVarChar, 50, true},
    {"Descricao_NFE_Completa", ado::adBoolean, 0, false},
    {"Inscricao_Estadual", ado::adVarChar, 15, false},
    {"Logradouro", ado::adVarChar, 60, true},
    {"Logradouro_Entrega", ado::adVarChar, 100, true},
    {"Nome", ado::adVarChar, 100, false},
    {"Numero", ado::adVarChar, 10, false},
    {"Numero_Nota_Entrada", ado::adInteger, 0, false},
    {"Praca_Pagamento", ado::adVarChar, 50, true},
    {"RG", ado::adVarChar, 10, true},
    {"Telefone", ado::adVarChar, 50, true},
    {"UF", ado::adVarChar, 50, true},
    // Declared nullable: the date stays empty when the stored text is no date.
    {"Vencto_Procuracao", ado::adDate, 0, true},
    {"Zona_Secundaria", ado::adVarChar, 7, true},
};

const char* const kLocal = "modImportarDados.ImportarClientes";

std::string plano(std::string s) { return TiraAcentos(s); }

Variant numeroOuUm(const std::string& texto) {
    if (Vazio(Variant(texto))) return Variant(int32_t{1});
    return Variant(Numero(texto));
}

void clienteNoStaging(clsCodeBase& cb, ado::Recordset& rs, int32_t codFilial,
                      const std::string& campoChave) {
    NovaLinhaStaging(rs);
    rs.Fields("CodigoChave") = Variant(Campo(cb, "Codigo"));
    rs.Fields("CodFilial") = Variant(codFilial);
    rs.Fields("Nome") = Variant(
        plano(cortado(rs, "Nome", CampoAparado(cb, "Nome1") + " " + CampoAparado(cb, "Nome2"))));
    rs.Fields("NomeResumido") =
        Variant(plano(cortado(rs, "NomeResumido", CampoAparado(cb, "Nome_Res"))));
    rs.Fields("CodTipoPessoa") = numeroOuUm(Campo(cb, "Pessoa"));
    rs.Fields("Logradouro") = Variant(plano(cortado(rs, "Logradouro", CampoAparado(cb, "Ender"))));
    rs.Fields("Numero") = Variant(CampoAparado(cb, "Numero"));
    rs.Fields("Complemento") =
        Variant(plano(cortado(rs, "Complemento", CampoAparado(cb, "Complement"))));
    rs.Fields("Bairro") = Variant(plano(cortado(rs, "Bairro", CampoAparado(cb, "Bairro"))));
    rs.Fields("Cidade") = Variant(plano(cortado(rs, "Cidade", CampoAparado(cb, "Cidade"))));
    rs.Fields("UF") = Variant(CampoAparado(cb, "UF"));
    rs.Fields("CEP") = Variant(cortado(rs, "CEP", CampoAparado(cb, "CEP")));
    rs.Fields("Logradouro_Entrega") = Variant(
        plano(cortado(rs, "Logradouro_Entrega",
                      CampoAparado(cb, "End_Entr1") + " " + CampoAparado(cb, "End_Entr2"))));
    rs.Fields("Zona_Secundaria") =
        Variant(plano(cortado(rs, "Zona_Secundaria", Campo(cb, "Zona_Sec"))));
    rs.Fields("CGC_CPF") = Variant(Campo(cb, "CGCCPF"));
    rs.Fields("Inscricao_Estadual") =
        Variant(cortado(rs, "Inscricao_Estadual", Campo(cb, "Inscr_Est")));
    rs.Fields("RG") = Variant(cortado(rs, "RG", Campo(cb, "RG")));
    for (auto [campo, origem] : {std::pair{"Atividade_Estadual", "Ativ_Est"},
                                 std::pair{"Atividade_Federal", "Ativ_Fed"}}) {
        std::string v = CampoAparado(cb, origem);
        if (v.size() <= 7) rs.Fields(campo) = Variant(v);
    }
    rs.Fields("Contato") = Variant(plano(cortado(rs, "Contato", CampoAparado(cb, "Contato"))));
    rs.Fields("Telefone") = Variant(cortado(rs, "Telefone", CampoAparado(cb, "Telefone")));
    rs.Fields("CodTipoServico") = numeroOuUm(Campo(cb, "Tipo_Serv"));
    rs.Fields("Numero_Nota_Entrada") = Variant(Numero(Campo(cb, "Nota_Entr")));
    rs.Fields("Descricao_NFE_Completa") = Variant(Campo(cb, "DESCRNFE") == "T");
    if (auto d = DataDbf(Campo(cb, "Vcto_Proc"))) rs.Fields("Vencto_Procuracao") = Variant(*d);
    rs.Fields("Praca_Pagamento") =
        Variant(cortado(rs, "Praca_Pagamento", CampoAparado(cb, "Pca_Pgto")));
    rs.Fields("CodTipoFaturamento") = numeroOuUm(Campo(cb, "Tipo_Fat"));
    std::string chave = Campo(cb, campoChave);
    if (!Vazio(Variant(chave))) rs.Fields("CodChave") = Variant(Numero(chave));
    rs.Update();
}

bool ehTextoLargo(int tipo) { return tipo == ado::adVarWChar || tipo == ado::adWChar; }
bool ehTextoSimples(int tipo) { return tipo == ado::adVarChar || tipo == ado::adChar; }

// Column types of Clientes from the schema: a recordset's fields report the connection's
// character set, not whether the column itself holds Unicode text.
std::map<std::string, int> tiposClientes(Execucao& ex) {
    RecordsetPtr rs = std::make_unique<ado::Recordset>();
    ex.conexao->OpenSchema(ado::adSchemaColumns,
                           {Variant(""), Variant(""), Variant("CLIENTES"), Variant("")}, *rs);
    std::map<std::string, int> r;
    while (!rs->Eof()) {
        r[UCase(TiraNulo(rs->Fields("COLUMN_NAME").Value()))] =
            rs->Fields("DATA_TYPE").Value().toLong();
        rs->MoveNext();
    }
    return r;
}

// The staged client being written: its RIIMPO code and the Clientes row it goes to.
struct DestinoCliente {
    std::string codigoChave;  // Codigo of RIIMPO
    int32_t codChave = 0;     // the key RIIMPO already holds; 0 for none
    int32_t chave = 0;        // the key of the Clientes row
    bool novo = true;
    bool achouRiimpo = false;
};

// One run of the client import on the caller's work area: the RIIMPO records staged under their
// locks, then each staged client written to Clientes and its key written back to RIIMPO.
class ImportacaoClientes {
  public:
    ImportacaoClientes(Execucao& ex, const std::string& codigoCliente, int32_t& codFilial)
        : ex(ex), cb_(ex.codeBase()), codigoCliente_(codigoCliente), codFilial_(codFilial) {}
    void executar();

  private:
    Execucao& ex;
    void iniciar();
    bool selecionarRiimpo();
    void registrosNoStaging();
    void atualNoStaging();
    void gravarStaging();
    void gravarLinhaStaging(ado::Recordset& st);
    void localizarDestino(ado::Recordset& st, DestinoCliente& d);
    bool temVinculo(const DestinoCliente& d);
    void criarSeNovo(const DestinoCliente& d);
    void copiarCampos(ado::Recordset& st);
    bool bloquearRiimpo(DestinoCliente& d);
    void salvar(const DestinoCliente& d);
    void devolverChave(const DestinoCliente& d);
    void concluir();

    clsCodeBase& cb_;
    const std::string& codigoCliente_;
    int32_t& codFilial_;
    int32_t linha_ = 0;
    std::string campoChave_;
    std::map<std::string, int> tipos_;
    int32_t total_ = 0, posicao_ = 0;
    RecordsetPtr rsImportClientes_, rsClientes_;
};

// An empty staging recordset; a branch code of 0 becomes 1, and the caller sees the change.
void ImportacaoClientes::iniciar() {
    linha_ = 10;
    MostraMensagem("Montando consulta de clientes");
    rsImportClientes_ = NovoStaging(kCampos);
    if (codFilial_ == 0) codFilial_ = 1;
}

// RIIMPO in the work area; without it (or without an open work area) the engine is flushed and
// closed and nothing is imported.
bool ImportacaoClientes::selecionarRiimpo() {
    linha_ = 20;
    if (cb_.CBNumero == 0 || cb_.DBFSelect("RIIMPO") == -1) {
        cb_.Commitall();
        cb_.Finalizar();
        FechaMensagem();
        return false;
    }
    return true;
}

// Pass 1: the one client asked for, or every RIIMPO record, into the staging recordset.
void ImportacaoClientes::registrosNoStaging() {
    linha_ = 30;
    campoChave_ = campoChaveRiimpo(ex);

    linha_ = 40;
    SelecionarObrigatoria(cb_, "RIIMPO", "RIIMPO");
    IrTopo(cb_);
    if (!codigoCliente_.empty() && !Buscar(cb_, codigoCliente_, "Codigo")) cb_.DBFEof = true;
    MostraMensagem("Consultando dados dos clientes");
    total_ = cb_.RecordCount();
    posicao_ = 0;
    while (!cb_.DBFEof) {
        atualNoStaging();
        if (!codigoCliente_.empty()) break;
        Pular(cb_);
    }
}

// Stages the current record when it was asked for, or is flagged for transfer and has a name;
// it is read under its lock, and a record another user holds is left for the next run.
void ImportacaoClientes::atualNoStaging() {
    linha_ = 50;
    MostraMensagem("Consultando Clientes - " + Campo(cb_, "Codigo"));
    AtualizaBarra(++posicao_, total_);
    bool comNome = !Trim(CampoAparado(cb_, "Nome1") + CampoAparado(cb_, "Nome2")).empty() ||
                   !Campo(cb_, "Nome_Res").empty();
    bool tomar = !codigoCliente_.empty() || (Campo(cb_, "Atualiza") == "T" && comNome);
    if (tomar) {
        linha_ = 60;
        if (BloquearAtual(cb_)) clienteNoStaging(cb_, *rsImportClientes_, codFilial_, campoChave_);
    }
    linha_ = 70;
    Desbloquear(cb_);
}

// Pass 2: the staged rows into Clientes, whose column types decide how each value is copied.
void ImportacaoClientes::gravarStaging() {
    linha_ = 80;
    tipos_ = tiposClientes(ex);
    AbrirRs(ex, rsClientes_, "select * from Clientes", ado::adUseClient, ado::adOpenKeyset,
            ado::adLockPessimistic, -1);
    if (rsImportClientes_->RecordCount() > 0) rsImportClientes_->MoveFirst();
    total_ = rsImportClientes_->RecordCount();
    posicao_ = 0;
    while (!rsImportClientes_->Eof()) {
        gravarLinhaStaging(*rsImportClientes_);
        rsImportClientes_->MoveNext();
    }
}

// One staged client into Clientes and its key back into RIIMPO. A client without a name, one
// whose link is missing ("KN") and one whose RIIMPO record is locked are left out.
void ImportacaoClientes::gravarLinhaStaging(ado::Recordset& st) {
    DestinoCliente d;
    linha_ = 90;
    d.codigoChave = TiraNulo(st.Fields("CodigoChave").Value());
    MostraMensagem("Importando Clientes - " + d.codigoChave);
    AtualizaBarra(++posicao_, total_);
    if (Vazio(st.Fields("Nome").Value())) return;
    localizarDestino(st, d);
    if (!temVinculo(d)) return;
    criarSeNovo(d);
    copiarCampos(st);
    if (!bloquearRiimpo(d)) return;
    salvar(d);
    devolverChave(d);
}

// The Clientes row of the key RIIMPO already holds; a client without one, or whose key is not in
// Clientes, is a new row (a new key, or the one RIIMPO holds).
void ImportacaoClientes::localizarDestino(ado::Recordset& st, DestinoCliente& d) {
    linha_ = 100;
    d.codChave = st.Fields("CodChave").Value().toLong();
    bool vazia = rsClientes_->Bof() && rsClientes_->Eof();
    if (vazia || d.codChave <= 0) {
        d.chave = UltimoCodigo(ex, "Clientes", false, "CodigoChave");
    } else {
        rsClientes_->MoveFirst();
        rsClientes_->Find("CodigoChave = " + std::to_string(d.codChave));
        d.novo = rsClientes_->Eof();
        d.chave = d.codChave;
    }
}

// "KN" sends its clients to the accounting system: a client goes in only with its link, asked
// for when missing.
bool ImportacaoClientes::temVinculo(const DestinoCliente& d) {
    linha_ = 110;
    if (ex.nota != "KN") return true;
    Variant vinculo = ConsultaVinculos(
        ex, "ACON2000", "CLIENTES", std::to_string(d.chave), static_cast<int16_t>(codFilial_),
        Variant(d.chave).toInteger(), Vinculo::Consultar, "", VinculoAusente::Perguntar);
    return !Vazio(vinculo);
}

// A new client's row, with the defaults an existing one keeps.
void ImportacaoClientes::criarSeNovo(const DestinoCliente& d) {
    linha_ = 120;
    if (!d.novo) return;
    rsClientes_->AddNew();
    rsClientes_->Fields("codigochave") = Variant(Variant(d.chave).toInteger());
    rsClientes_->Fields("CodFilial") = Variant(codFilial_);
    rsClientes_->Fields("Grupo") = Variant(int32_t{0});
    rsClientes_->Fields("IRFAUTOMATICO") = Variant(true);
    rsClientes_->Fields("PCCAUTOMATICO") = Variant(true);
}

// The staged fields into the columns of the same name: Unicode text in proper case, single-byte
// text trimmed, anything else as staged.
void ImportacaoClientes::copiarCampos(ado::Recordset& st) {
    linha_ = 130;
    for (size_t i = 0; i < st.FieldCount(); ++i) {
        const std::string& nome = st.Fields(i).Name();
        if (nome == "Codigo" || nome == "CodigoChave" || nome == "Atualiza" || nome == "CodChave")
            continue;
        ado::Field& destino = rsClientes_->Fields(nome);
        const Variant& valor = st.Fields(i).Value();
        auto t = tipos_.find(UCase(nome));
        int tipo = t == tipos_.end() ? destino.Type() : t->second;
        if (ehTextoLargo(tipo)) {
            std::string t = NomeProprio(Variant(TiraNulo(valor)));
            destino = Variant(Vazio(Variant(t)) ? std::string("  ") : t);
        } else if (ehTextoSimples(tipo)) {
            destino = Variant(TiraNulo(valor));
        } else {
            destino = valor;
        }
    }
    if (Vazio(rsClientes_->Fields("Saldo").Value()))
        rsClientes_->Fields("Saldo") = Variant(int32_t{0});
}

// The key goes back to RIIMPO under the record's lock, taken before the client is saved: the
// customs system may be editing the same client, and a client whose record cannot be locked is
// left for the next run rather than half transferred.
bool ImportacaoClientes::bloquearRiimpo(DestinoCliente& d) {
    linha_ = 140;
    SelecionarObrigatoria(cb_, "RIIMPO", "RIIMPO");
    d.achouRiimpo = Buscar(cb_, d.codigoChave, "Codigo");
    if (d.achouRiimpo && !BloquearAtual(cb_)) {
        rsClientes_->CancelUpdate();
        return false;
    }
    return true;
}

// Saves the client, with the country code it must have and its RIIMPO code.
void ImportacaoClientes::salvar(const DestinoCliente& d) {
    linha_ = 150;
    if (Vazio(rsClientes_->Fields("CODPAIS").Value()))
        rsClientes_->Fields("CODPAIS") = Variant(int32_t{0});
    rsClientes_->Fields("COD_DOVANE") = Variant(d.codigoChave);
    rsClientes_->Update();
    ++(d.novo ? ex.relatorio.contagem.clientesNovos : ex.relatorio.contagem.clientesAtualizados);
}

// Only a saved client is marked as transferred: the key RIIMPO lacked, and the flag cleared.
void ImportacaoClientes::devolverChave(const DestinoCliente& d) {
    linha_ = 160;
    if (!d.achouRiimpo) return;
    if (d.codChave == 0) cb_.DBFAtualizar("CodChave", std::to_string(d.chave));
    cb_.DBFAtualizar("Atualiza", std::string("F"));
    Desbloquear(cb_);
}

// The RIIMPO writes reach the file; the work area stays open for the caller.
void ImportacaoClientes::concluir() {
    linha_ = 170;
    cb_.Commitall();
    FecharRs(rsImportClientes_);
    FecharRs(rsClientes_);
    FechaMensagem();
}

// Any error is reported and closes the work area, which the caller then finds closed.
void ImportacaoClientes::executar() {
    try {
        iniciar();
        if (!selecionarRiimpo()) return;
        registrosNoStaging();
        gravarStaging();
        concluir();
    } catch (...) {
        TrataErro(ex, kLocal, linha_);
        cb_.Commitall();
        cb_.Finalizar();
        try {
            FecharRs(rsImportClientes_);
            FecharRs(rsClientes_);
        } catch (...) {
        }
    }
}

}  // namespace

void ImportarClientes(Execucao& ex, const std::string& codigoCliente, int32_t& codFilial) {
    ImportacaoClientes importacao(ex, codigoCliente, codFilial);
    importacao.executar();
}

}  // namespace tecora
