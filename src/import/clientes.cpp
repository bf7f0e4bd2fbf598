#include "import/clientes.h"

#include <map>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/dialeto.h"
#include "db/erros.h"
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

// Staging value of a text field: cut to its size.
std::string cortado(ado::Recordset& rs, const std::string& campo, const std::string& s) {
    return Corta(s, static_cast<size_t>(rs.Fields(campo).DefinedSize()));
}

Variant numeroOuUm(const std::string& texto) {
    if (Vazio(Variant(texto))) return Variant(int32_t{1});
    return Variant(Numero(texto));
}

void estagiar(clsCodeBase& cb, ado::Recordset& rs, int32_t codFilial,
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
std::map<std::string, int> tiposClientes() {
    RecordsetPtr rs = std::make_unique<ado::Recordset>();
    ctx().conexao->OpenSchema(ado::adSchemaColumns,
                              {Variant(""), Variant(""), Variant("CLIENTES"), Variant("")}, *rs);
    std::map<std::string, int> r;
    while (!rs->Eof()) {
        r[UCase(TiraNulo(rs->Fields("COLUMN_NAME").Value()))] =
            rs->Fields("DATA_TYPE").Value().toLong();
        rs->MoveNext();
    }
    return r;
}

}  // namespace

void ImportarClientes(const std::string& codigoCliente, int32_t& codFilial) {
    clsCodeBase& cb = ctx().codeBase();
    RecordsetPtr rsImportClientes, rsClientes;
    int32_t linha = 0;
    try {
        // Pass 1: the RIIMPO records into the staging recordset, each read under its lock.
        linha = 10;
        MostraMensagem("Montando consulta de clientes");
        rsImportClientes = NovoStaging(kCampos);
        if (codFilial == 0) codFilial = 1;

        linha = 20;
        if (cb.CBNumero == 0 || cb.DBFSelect("RIIMPO") == -1) {
            cb.Commitall();
            cb.Finalizar();
            FechaMensagem();
            return;
        }
        linha = 30;
        std::string campoChave = campoChaveRiimpo();

        linha = 40;
        SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
        cb.DBFGotop();
        if (!codigoCliente.empty() && cb.DBFSeek(codigoCliente, "Codigo") == 0) cb.DBFEof = true;
        MostraMensagem("Consultando dados dos clientes");
        int32_t total = cb.RecordCount(), posicao = 0;
        while (!cb.DBFEof) {
            linha = 50;
            MostraMensagem("Consultando Clientes - " + Campo(cb, "Codigo"));
            AtualizaBarra(++posicao, total);
            bool comNome = !Trim(CampoAparado(cb, "Nome1") + CampoAparado(cb, "Nome2")).empty() ||
                           !Campo(cb, "Nome_Res").empty();
            bool tomar = !codigoCliente.empty() || (Campo(cb, "Atualiza") == "T" && comNome);
            if (tomar) {
                linha = 60;
                if (BloquearAtual(cb)) estagiar(cb, *rsImportClientes, codFilial, campoChave);
            }
            linha = 70;
            Desbloquear(cb);
            if (!codigoCliente.empty()) break;
            cb.DBFSkip();
        }

        // Pass 2: the staged rows into Clientes, and the key back into RIIMPO.
        linha = 80;
        const std::map<std::string, int> tipos = tiposClientes();
        AbrirRs(rsClientes, "select * from Clientes", ado::adUseClient, ado::adOpenKeyset,
                ado::adLockPessimistic, -1);
        if (rsImportClientes->RecordCount() > 0) rsImportClientes->MoveFirst();
        total = rsImportClientes->RecordCount();
        posicao = 0;
        while (!rsImportClientes->Eof()) {
            linha = 90;
            ado::Recordset& st = *rsImportClientes;
            std::string codigoChave = TiraNulo(st.Fields("CodigoChave").Value());
            MostraMensagem("Importando Clientes - " + codigoChave);
            AtualizaBarra(++posicao, total);
            if (Vazio(st.Fields("Nome").Value())) {
                st.MoveNext();
                continue;
            }

            linha = 100;
            int32_t codChave = st.Fields("CodChave").Value().toLong();
            bool vazia = rsClientes->Bof() && rsClientes->Eof();
            int32_t chave = 0;
            bool novo = true;
            if (vazia || codChave <= 0) {
                chave = UltimoCodigo("Clientes", false, "CodigoChave");
            } else {
                rsClientes->MoveFirst();
                rsClientes->Find("CodigoChave = " + std::to_string(codChave));
                novo = rsClientes->Eof();
                chave = codChave;
            }

            linha = 110;
            if (ctx().nota == "KN") {
                Variant vinculo = ConsultaVinculos(
                    "ACON2000", "CLIENTES", std::to_string(chave), static_cast<int16_t>(codFilial),
                    Variant(chave).toInteger(), Vinculo::Consultar, "", VinculoAusente::Perguntar);
                if (Vazio(vinculo)) {
                    st.MoveNext();
                    continue;
                }
            }

            linha = 120;
            if (novo) {
                rsClientes->AddNew();
                rsClientes->Fields("codigochave") = Variant(Variant(chave).toInteger());
                rsClientes->Fields("CodFilial") = Variant(codFilial);
                rsClientes->Fields("Grupo") = Variant(int32_t{0});
                rsClientes->Fields("IRFAUTOMATICO") = Variant(true);
                rsClientes->Fields("PCCAUTOMATICO") = Variant(true);
            }

            linha = 130;
            for (size_t i = 0; i < st.FieldCount(); ++i) {
                const std::string& nome = st.Fields(i).Name();
                if (nome == "Codigo" || nome == "CodigoChave" || nome == "Atualiza" ||
                    nome == "CodChave")
                    continue;
                ado::Field& destino = rsClientes->Fields(nome);
                const Variant& valor = st.Fields(i).Value();
                auto t = tipos.find(UCase(nome));
                int tipo = t == tipos.end() ? destino.Type() : t->second;
                if (ehTextoLargo(tipo)) {
                    std::string t = NomeProprio(Variant(TiraNulo(valor)));
                    destino = Variant(Vazio(Variant(t)) ? std::string("  ") : t);
                } else if (ehTextoSimples(tipo)) {
                    destino = Variant(TiraNulo(valor));
                } else {
                    destino = valor;
                }
            }
            if (Vazio(rsClientes->Fields("Saldo").Value()))
                rsClientes->Fields("Saldo") = Variant(int32_t{0});

            // The key goes back to RIIMPO under the record's lock, taken before the client is
            // saved: the customs system may be editing the same client, and a client whose
            // record cannot be locked is left for the next run rather than half transferred.
            linha = 140;
            SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
            bool achouRiimpo = cb.DBFSeek(codigoChave, "Codigo") != 0;
            if (achouRiimpo && !BloquearAtual(cb)) {
                rsClientes->CancelUpdate();
                st.MoveNext();
                continue;
            }

            linha = 150;
            if (Vazio(rsClientes->Fields("CODPAIS").Value()))
                rsClientes->Fields("CODPAIS") = Variant(int32_t{0});
            rsClientes->Fields("COD_DOVANE") = Variant(codigoChave);
            rsClientes->Update();

            // Only a saved client is marked as transferred.
            linha = 160;
            if (achouRiimpo) {
                if (codChave == 0) cb.DBFAtualizar("CodChave", std::to_string(chave));
                cb.DBFAtualizar("Atualiza", std::string("F"));
                Desbloquear(cb);
            }
            st.MoveNext();
        }

        linha = 170;
        cb.Commitall();
        FecharRs(rsImportClientes);
        FecharRs(rsClientes);
        FechaMensagem();
    } catch (...) {
        TrataErro(kLocal, linha);
        cb.Commitall();
        cb.Finalizar();
        try {
            FecharRs(rsImportClientes);
            FecharRs(rsClientes);
        } catch (...) {
        }
    }
}

}  // namespace tecora
