#include "import/dados_processo.h"

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "dbf/codebase.h"
#include "import/comum.h"
#include "import/existentes.h"
#include "import/grupo.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

using namespace importacao;

namespace {

// Customs transport code (0 to 10) to the finance side's transport mode.
constexpr std::array<int16_t, 11> kViaTransporte = {0, 4, 1, 7, 6, 5, 2, 3, 9, 8, 10};

constexpr CampoStaging kCampos[] = {
    {"Registro", ado::adVarChar, 12, false},
    {"Nr_DI", ado::adVarChar, 12, false},
    // The two dates are declared nullable: a stored text that is no date leaves them empty.
    {"Data_Di", ado::adDate, 0, true},
    {"Veiculo", ado::adVarChar, 30, true},
    {"Chegada", ado::adDate, 0, true},
    {"DescrMerc", ado::adVarChar, 50, true},
    {"Numero", ado::adVarChar, 18, true},
    {"Peso_Bruto", ado::adDouble, 0, false},
    {"Tot_Desc", ado::adInteger, 0, false},
    {"Fob_Real", ado::adDouble, 0, false},
    {"Cif_Real", ado::adDouble, 0, false},
    {"Nr_Li", ado::adVarChar, 12, true},
    {"Export", ado::adVarChar, 50, true},
    {"Procedencia", ado::adVarChar, 30, true},
    {"Via_Transp", ado::adInteger, 0, false},
    {"Fob_Dolar", ado::adDouble, 0, false},
    {"Cif_Dolar", ado::adDouble, 0, false},
    {"House", ado::adVarChar, 15, true},
    {"Especie", ado::adVarChar, 30, true},
    {"RSigla", ado::adVarChar, 2, false},
    {"Dt_Desemb", ado::adVarChar, 15, false},
};

void recriarStaging(RecordsetPtr& rs) {
    if (rs && rs->State() == ado::adStateOpen) {
        if (rs->EditMode() != ado::adEditNone) rs->CancelUpdate();
        rs->Close();
    }
    rs = NovoStaging(kCampos);
}

void fecharStaging(RecordsetPtr& rs) {
    if (!rs || rs->State() != ado::adStateOpen) return;
    if (rs->EditMode() != ado::adEditNone) rs->CancelUpdate();
    rs->Close();
}

Variant dataOuVazio(const std::string& texto) {
    if (auto d = DataDbf(texto)) return Variant(*d);
    return Variant::null();
}

// The registry fields the copy reads, the flag among them: a record that still holds the same
// values once its row is saved is the record that was copied.
constexpr const char* kCamposRegistro[] = {
    "Registro",  "Data",       "Pais_Proc",  "nr_di",    "Data_di",  "Veiculo",   "Chegada",
    "DescrMerc", "Numero",     "Peso_Bruto", "Tot_desc", "Fob_Real", "Cif_Real",  "FOB_US",
    "CIF_US",    "Via_Transp", "House",      "ESPECIE",  "RSIGLA",   "Dt_Desemb", "rrrFla"};

// The registry's fields of kCamposRegistro, found by name once per open table.
struct CamposDoRetrato {
    int32_t dbf = 0;
    struct Campo {
        int32_t handle;
        bool memo;
        size_t largura;
    };
    std::vector<Campo> campos;
};

// The fields' bytes as stored: only sameness counts, so nothing is decoded (a memo, whose
// stored bytes only point at its text, is read whole).
std::string retrato(clsCodeBase& cb, CamposDoRetrato& c) {
    if (c.dbf != cb.DBFAtual || c.campos.empty()) {
        c.campos.clear();
        for (const char* nome : kCamposRegistro) {
            const int32_t h = dbf::d4field(cb.DBFAtual, nome);
            c.campos.push_back({h, h != 0 && dbf::f4type(h) == 'M',
                                h != 0 ? static_cast<size_t>(dbf::f4len_v(h)) : 0});
        }
        c.dbf = cb.DBFAtual;
    }
    std::string r;
    for (size_t i = 0; i < c.campos.size(); ++i) {
        const auto& campo = c.campos[i];
        if (campo.memo)
            r += Campo(cb, kCamposRegistro[i]);
        else if (campo.handle != 0)
            r.append(dbf::f4ptr(campo.handle), campo.largura);
        r += '\x1f';
    }
    return r;
}

// A staged process whose registry record waits for its row to be saved.
struct Copiado {
    std::string chave;    // the key sought
    std::string retrato;  // the record as copied
};

// The flag of a transferred process: "X" and "I" become "F", "T" a blank, others stay.
std::string marcaTransferido(const std::string& flag) {
    if (flag == "X" || flag == "I") return "F";
    if (flag == "T") return " ";
    return flag;
}

// Flags the registry record of a process whose row is saved, under its lock. A record changed
// since it was copied keeps its flag, so the next run copies it again. False when another user
// kept the record locked.
bool marcarTransferido(clsCodeBase& cb, const std::string& tabela, const Copiado& copiado,
                       CamposDoRetrato& campos) {
    SelecionarObrigatoria(cb, tabela, tabela);
    if (!Buscar(cb, copiado.chave, "Registro")) return true;
    if (!BloquearAtual(cb)) return false;
    if (retrato(cb, campos) == copiado.retrato) {
        std::string flag = Campo(cb, "rrrFla");
        std::string nova = marcaTransferido(flag);
        if (nova != flag) cb.DBFAtualizar("rrrFla", nova);
    }
    Desbloquear(cb);
    return true;
}

// What the steps of one call hand on to each other, and the recordsets its error path closes.
struct Copia {
    Copia(Execucao& ex, const std::vector<std::string>& processos, VbDate dataInicial,
          Origem origem, Progresso progresso, std::vector<std::string>* bloqueados)
        : ex(ex),
          processos(processos),
          dataInicial(dataInicial),
          bloqueados(bloqueados),
          tabela(TabelaProcessos(origem)),
          janelaFixa(progresso == Progresso::JanelaFixa) {}

    Execucao& ex;
    const std::vector<std::string>& processos;
    const VbDate dataInicial;  // serial 0: none
    std::vector<std::string>* const bloqueados;
    clsCodeBase& cb = ex.codeBase();
    RecordsetPtr rsConfig, rsOrfaos, rsDados, rsCliente;
    RecordsetPtr staging;  // the customs records of this call, before they go to DadosProcesso
    std::unordered_map<std::string, Copiado> copiados;  // by staged Registro
    CamposDoRetrato camposDoRetrato;
    const std::string tabela;  // the registry, as the work area names it
    const bool janelaFixa;
    Opcionais opcionais;
    int32_t linha = 0;  // the failing statement, for the error report

    // The client switches of the staged processes, read ahead in blocks, and the place of the
    // process being written among them.
    std::unique_ptr<LinhasPorChave> clientes;
    size_t atual = 0;

    // A process left flagged because another user kept its registry record locked.
    void bloqueado(const std::string& registro) {
        if (bloqueados) bloqueados->push_back(registro);
    }
};

// The configuration for the whole call, and an empty staging table.
void prepararCopia(Copia& r) {
    r.linha = 10;
    AbrirRs(r.ex, r.rsConfig, "select * from ConfigMirabe", ado::adUseClient,
            ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    recriarStaging(r.staging);
    SelecionarObrigatoria(r.cb, r.tabela, r.tabela);
}

// Only processes registered from the date limit on are copied.
bool dentroDoPeriodo(Copia& r) {
    r.linha = 40;
    if (r.dataInicial.serial == 0) return true;
    std::string data = Campo(r.cb, "Data");
    if (Numero(data) == 0) return false;
    return Variant(ConverteDataDbf(data)).toDate().serial >= r.dataInicial.serial;
}

// The staging row's fields read from the registry record.
void registroNoStaging(clsCodeBase& cb, ado::Recordset& st, const std::string& registro) {
    NovaLinhaStaging(st);
    st.Fields("Registro") = Variant(UCase(Trim(registro)));
    st.Fields("NR_DI") = Variant(UCase(Campo(cb, "nr_di")));
    st.Fields("DATA_DI") = dataOuVazio(Campo(cb, "Data_di"));
    st.Fields("VEICULO") = Variant(cortado(st, "VEICULO", UCase(CampoAparado(cb, "Veiculo"))));
    st.Fields("Chegada") = dataOuVazio(Campo(cb, "Chegada"));
    st.Fields("Descrmerc") =
        Variant(cortado(st, "Descrmerc", UCase(CampoAparado(cb, "DescrMerc"))));
    st.Fields("Numero") = Variant(cortado(st, "Numero", CampoAparado(cb, "Numero")));
    st.Fields("Peso_Bruto") = Variant(Numero(Campo(cb, "Peso_Bruto")));
    st.Fields("Tot_Desc") = Variant(Variant(Numero(Campo(cb, "Tot_desc"))).toLong());
    st.Fields("FOB_REAL") = Variant(Numero(Campo(cb, "Fob_Real")));
    st.Fields("CIF_REAL") = Variant(Numero(Campo(cb, "Cif_Real")));
    st.Fields("Fob_Dolar") = Variant(Numero(Campo(cb, "FOB_US")));
    st.Fields("CIF_Dolar") = Variant(Numero(Campo(cb, "CIF_US")));
    double via = Numero(Campo(cb, "Via_Transp"));
    st.Fields("Via_Transp") = Variant(via == 0 ? 1.0 : via);
    st.Fields("HOUSE") = Variant(cortado(st, "HOUSE", CampoAparado(cb, "House")));
    st.Fields("Especie") = Variant(cortado(st, "Especie", CampoAparado(cb, "ESPECIE")));
    st.Fields("rSigla") = Variant(CampoAparado(cb, "RSIGLA"));
    if (auto d = DataDbf(Campo(cb, "Dt_Desemb")))
        st.Fields("Dt_Desemb") = Variant(ConverteDataDbf(Campo(cb, "Dt_Desemb")));
}

// Licence, exporter and origin country from the related tables; a missing record leaves blanks.
void relacionadosNoStaging(Copia& r, ado::Recordset& st, const std::string& registro,
                           const std::string& paisProc) {
    r.linha = 70;
    clsCodeBase& cb = r.cb;
    std::string exportador;
    bool temExportador = false;
    if (r.opcionais.Selecionar(cb, "RIADIC", "RIADIC") && Buscar(cb, registro, "Registro")) {
        st.Fields("NR_LI") = Variant(Campo(cb, "Nr_li"));
        exportador = Campo(cb, "Export");
        temExportador = true;
    }
    if (temExportador && r.opcionais.Selecionar(cb, "RIFABR", "RIFABR") &&
        Buscar(cb, exportador, "Codigo"))
        st.Fields("Export") = Variant(cortado(st, "Export", UCase(CampoAparado(cb, "Nome"))));
    if (r.opcionais.Selecionar(cb, "RIPAIS", "RIPAIS") && Buscar(cb, paisProc, "Codigo"))
        st.Fields("Procedencia") =
            Variant(cortado(st, "Procedencia", CampoAparado(cb, "Descricao")));
}

// Phase 1: one process into the staging, read under its lock; its flag waits for the saved row.
void copiarProcesso(Copia& r, int32_t i, int32_t ultimo) {
    clsCodeBase& cb = r.cb;
    ado::Recordset& st = *r.staging;
    r.linha = 20;
    std::string chave = Preenche(r.processos[static_cast<size_t>(i)], 12);
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    bool achou = Buscar(cb, chave, "Registro");
    // A listed process that the registry does not hold has nothing to copy.
    if (!achou) return;
    std::string registro = Campo(cb, "Registro");

    r.linha = 30;
    if (r.janelaFixa) {
        MostraMensagem("Consultando dados do processo - " + registro);
        AtualizaBarra(i, ultimo);
    } else {
        MostraCarregando(registro, "Consultando dados do processo");
        AtualizaCarregando(i, ultimo);
    }

    if (!dentroDoPeriodo(r)) return;

    r.linha = 50;
    if (!BloquearAtual(cb)) {
        r.bloqueado(Trim(registro));
        return;
    }
    std::string paisProc = Campo(cb, "Pais_Proc");

    r.linha = 60;
    registroNoStaging(cb, st, registro);
    relacionadosNoStaging(r, st, registro, paisProc);

    r.linha = 80;
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    IrTopo(cb);
    achou = Buscar(cb, chave, "Registro");
    st.Update();

    r.linha = 90;
    if (achou) r.copiados[UCase(Trim(registro))] = {chave, retrato(cb, r.camposDoRetrato)};

    r.linha = 100;
    Desbloquear(cb);
    ui::DoEvents();
}

// Phase 2 starts: the processes that still lack a data row are counted, only when the staging
// is empty: with staged rows phase 2 runs whatever the count, which is a pass over all the
// processes.
double contarOrfaos(Copia& r) {
    r.linha = 110;
    if (r.janelaFixa)
        MostraMensagem("Montando consulta de processos");
    else
        MostraCarregando("Montando consulta de processos");
    if (r.staging->RecordCount() > 0) return 0;

    r.linha = 120;
    if (r.ex.tipoBanco == "FIREBIRD") {
        AbrirRs(r.ex, r.rsOrfaos,
                "SELECT count(ProcessosAbertos.REGISTRO) As RegistrosOrfaos From "
                "ProcessosAbertos LEFT OUTER JOIN DADOSPROCESSO ON (PROCESSOSABERTOS.REGISTRO "
                "= DADOSPROCESSO.REGISTRO) Where (DADOSPROCESSO.REGISTRO IS NULL)",
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    } else {
        AbrirRs(r.ex, r.rsOrfaos,
                "Select count(*) as RegistrosOrfaos from processosabertos where registro not "
                "in (select distinct registro from dadosprocesso)",
                ado::adUseServer, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    }
    double orfaos = ValorNumerico(valorAtual(*r.rsOrfaos, "REGISTROSORFAOS"));
    FecharRs(r.rsOrfaos);
    return orfaos;
}

// The data row of a process, as the finance side reads it; looked up unless known to be new.
void abrirDados(Copia& r, const std::string& registro, bool sabidoNovo) {
    r.linha = 140;
    bool jet = r.ex.tipoBanco == "ACCESS";
    const char* const sql =
        "select Registro, CodTipoServico, CalculoCPMF, CalculoPcc, CalculoIRf, "
        "CalculoISS, CalculoINSS, IRFSobreComissao, PCCSOBRECOMISSAO, "
        "ISSSOBRECOMISSAO, SUBTRAIISS, CodComissao, ITAPISCOFINSCSLL, "
        "AliqItaPisCofinsCSLL, AlteracaoDovane, OBSERVACAO, NR_DI, DATA_DI, "
        "VEICULO, Chegada, Mercadoria, CONHECIMENTO, PesoBruto, Volumes, "
        "Fob_Real, Cif_Real, NR_LI, EXPORTADOR, Procedencia, HOUSE, codfilialfat, "
        "CodViatransp, CIF_Dolar, Fob_Dolar, Especie, CI from DadosProcesso where "
        "registro = ? order by registro";
    const int16_t lugar = jet ? ado::adUseServer : ado::adUseClient;
    const int tipo = jet ? ado::adOpenDynamic : ado::adOpenKeyset;
    const int trava = jet ? ado::adLockOptimistic : ado::adLockPessimistic;
    if (sabidoNovo)
        AbrirRsVazio(r.ex, r.rsDados, sql, {Variant(registro)}, lugar, tipo, trava);
    else
        AbrirRs(r.ex, r.rsDados, sql, {Variant(registro)}, lugar, tipo, trava, -1);
}

// The tax switches of a process's client, in this order.
constexpr const char* kSwitches[] = {"PadraoTipoComissao", "CPMFAUTOMATICO", "IRFAUTOMATICO",
                                     "PCCAUTOMATICO",      "ISSAUTOMATICO",  "INSSAUTOMATICO"};
constexpr const char* kColunasSwitches =
    "PadraoTipoComissao, CPMFAUTOMATICO, IRFAUTOMATICO, PCCAUTOMATICO, ISSAUTOMATICO, "
    "INSSAUTOMATICO";
constexpr const char* kClienteDoProcesso =
    "clientes inner join processosabertos on (Clientes.CodigoChave = "
    "ProcessosAbertos.CodigoCliente  and Clientes.CodFilial = "
    "Processosabertos.CodFilialCliente)";

// The same join from the processes' side, for a block of them: the engine starts from the
// block's keys instead of probing the block for every client.
constexpr const char* kProcessoECliente =
    "processosabertos inner join clientes on (Clientes.CodigoChave = "
    "ProcessosAbertos.CodigoCliente and Clientes.CodFilial = ProcessosAbertos.CodFilialCliente)";

// The switches of the process's client: from the block read ahead, else read by themselves;
// none when the process has no client row.
std::optional<std::vector<Variant>> switchesDoCliente(Copia& r, const std::string& registro) {
    if (r.clientes)
        if (const std::vector<Variant>* lida = r.clientes->Linha(r.atual)) return *lida;
    AbrirRs(r.ex, r.rsCliente,
            std::string("Select ") + kColunasSwitches + " from " + kClienteDoProcesso +
                "  Where ProcessosAbertos.Registro = ?",
            {Variant(registro)}, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    std::optional<std::vector<Variant>> valores;
    if (!r.rsCliente->Eof()) {
        valores.emplace();
        for (const char* s : kSwitches) valores->push_back(r.rsCliente->Fields(s).Value());
    }
    FecharRs(r.rsCliente);
    return valores;
}

// A new data row takes its tax switches from the process's client and ConfigMirabe.
void novaLinhaDados(Copia& r, ado::Recordset& d, const std::string& registro) {
    d.AddNew();
    d.Fields("CodTipoServico") = Variant(int32_t{1});
    if (auto c = switchesDoCliente(r, registro)) {
        ado::Recordset& config = *r.rsConfig;
        d.Fields("CalculoCPMF") = (*c)[1];
        d.Fields("CalculoPCC") = (*c)[3];
        d.Fields("CalculoIRf") = (*c)[2];
        d.Fields("CalculoISS") = (*c)[4];
        d.Fields("CalculoInss") = (*c)[5];
        d.Fields("IRFSobreComissao") = valorAtual(config, "HABILITAIRFCOMISSAO");
        d.Fields("PCCSOBRECOMISSAO") = valorAtual(config, "HABILITAPCCCOMISSAO");
        d.Fields("ISSSOBRECOMISSAO") = valorAtual(config, "HABILITAISSCOMISSAO");
        d.Fields("SubtraiIss") = valorAtual(config, "TIRARISS");
        d.Fields("codcomissao") = Variant(ValorNumerico((*c)[0]) + 1);
        if (r.ex.nota == "VEDEVUDE") {
            d.Fields("ITAPISCOFINSCSLL") = Variant(true);
            d.Fields("AliqItaPisCofinsCSLL") = Variant(9.25);
        }
    }
}

// The remarks: the installation's default, or on VOZIRU the process's bills of lading (RIREG3).
void observacao(Copia& r, ado::Recordset& d, const std::string& registro) {
    r.linha = 160;
    clsCodeBase& cb = r.cb;
    Variant obs = valorAtual(*r.rsConfig, "ObsPadrao");
    if (!TiraNulo(obs).empty()) d.Fields("OBSERVACAO") = Variant(UCase(obs.toString()));
    if (r.ex.nota != "VOZIRU") return;
    std::string lista;
    if (Selecionar(cb, "RIREG3", "RIREG3")) {
        IrTopo(cb);
        std::string alvo = UCase(Trim(registro));
        if (Buscar(cb, Preenche(registro, 12), "Registro")) {
            while (!cb.DBFEof && UCase(CampoAparado(cb, "Registro")) == alvo) {
                if (Campo(cb, "TIPO") == "28") {
                    std::string numero = UCase(CampoAparado(cb, "NUMERO"));
                    lista += lista.empty() ? "CONHECIMENTO: " + numero : " - " + numero;
                }
                Pular(cb);
            }
        }
    }
    d.Fields("OBSERVACAO") = Variant(lista);
}

// The staged customs values into the data row.
void copiarValores(Copia& r, ado::Recordset& d, ado::Recordset& st) {
    r.linha = 170;
    d.Fields("Registro") = st.Fields("Registro").Value();
    d.Fields("NR_DI") = Variant(cortado(d, "NR_DI", TiraNulo(st.Fields("NR_DI").Value())));
    d.Fields("DATA_DI") = st.Fields("DATA_DI").Value();
    d.Fields("VEICULO") = Variant(TiraNulo(st.Fields("VEICULO").Value()));
    d.Fields("Chegada") = st.Fields("Chegada").Value();
    d.Fields("Mercadoria") = Variant(TiraNulo(st.Fields("Descrmerc").Value()));
    d.Fields("CONHECIMENTO") = Variant(TiraNulo(st.Fields("Numero").Value()));
    double peso = st.Fields("Peso_Bruto").Value().toDouble();
    d.Fields("pesobruto") =
        Variant(cortado(d, "pesobruto", (peso < 0 ? "" : " ") + NumeroTexto(peso)));
    d.Fields("VOLUMES") = Variant(cortado(d, "VOLUMES", TiraNulo(st.Fields("Tot_Desc").Value())));
    for (const char* c : {"FOB_REAL", "CIF_REAL", "Fob_Dolar", "CIF_Dolar"})
        d.Fields(c) = st.Fields(c).Value();
    d.Fields("NR_LI") = Variant(TiraNulo(st.Fields("NR_LI").Value()));
    d.Fields("EXPORTADOR") = Variant(TiraNulo(st.Fields("Export").Value()));
    d.Fields("Procedencia") = Variant(TiraNulo(st.Fields("Procedencia").Value()));
    d.Fields("HOUSE") = Variant(TiraNulo(st.Fields("HOUSE").Value()));
}

// Billing branch (by branch letters on DUVIDAZ), transport mode and the installations' fields.
void filialETransporte(Copia& r, ado::Recordset& d, ado::Recordset& st) {
    r.linha = 180;
    std::string sigla = UCase(TiraNulo(st.Fields("rSigla").Value()));
    int32_t filialFat = r.ex.codFilial;
    if (r.ex.nota == "DUVIDAZ") {
        if (sigla == "IT") filialFat = 2;
        if (sigla == "SF") filialFat = 3;
        if (sigla == "PR") filialFat = 4;
    }
    d.Fields("codfilialfat") = Variant(filialFat);
    int32_t via = st.Fields("Via_Transp").Value().toLong();
    if (via < 0 || via > 10) raiseVb(vberr::SubscriptOutOfRange);
    d.Fields("CodViatransp") = Variant(kViaTransporte[static_cast<size_t>(via)]);
    d.Fields("Especie") = Variant(TiraNulo(st.Fields("Especie").Value()));
    if (r.ex.nota == "ZOZERE") d.Fields("CI") = Variant(TiraNulo(st.Fields("Dt_Desemb").Value()));
}

// The transfer flag of a process whose row is done; false when this call did not copy it.
bool marcar(Copia& r, const std::string& registro) {
    auto c = r.copiados.find(registro);
    if (c == r.copiados.end()) return false;
    if (!marcarTransferido(r.cb, r.tabela, c->second, r.camposDoRetrato)) r.bloqueado(registro);
    return true;
}

// A process's DadosProcesso row created or refreshed; false when the user protected it (left
// exactly as it is).
bool escreverDados(Copia& r, ado::Recordset& st, const std::string& registro, bool protegido,
                   bool sabidoNovo) {
    abrirDados(r, registro, sabidoNovo);
    ado::Recordset& d = *r.rsDados;

    r.linha = 150;
    if (d.Eof()) {
        novaLinhaDados(r, d, registro);
    } else if (!Verdadeiro(d.Fields("AlteracaoDovane").Value()) && protegido) {
        FecharRs(r.rsDados);
        return false;
    }

    observacao(r, d, registro);
    copiarValores(r, d, st);
    filialETransporte(r, d, st);

    r.linha = 190;
    d.Update();
    PontoDeTeste("dados", registro);

    r.linha = 200;
    FecharRs(r.rsDados);
    return true;
}

// Phase 2: one process's DadosProcesso row created or refreshed unless protected; its flag
// waits for the commit of its group.
void gravarDados(Copia& r, ado::Recordset& st, int32_t posicao, int32_t total, bool protegido,
                 bool sabidoNovo, GrupoDeProcessos& grupo) {
    r.linha = 130;
    std::string registro = TiraNulo(st.Fields("Registro").Value());
    if (r.janelaFixa) {
        MostraMensagem("Importando dados do processo - " + registro);
        AtualizaBarra(posicao, total);
    } else {
        MostraCarregando("Importando dados do processo");
        AtualizaCarregando(posicao, total);
    }

    const bool escrito = EscreverNovoOuBuscado(r.ex, grupo, r.rsDados, sabidoNovo, [&](bool novo) {
        return escreverDados(r, st, registro, protegido, novo);
    });
    if (!escrito) {
        grupo.ConcluirProcesso(registro, [&r, registro] { marcar(r, registro); });
        return;
    }
    grupo.ConcluirProcesso(registro, [&r, registro] {
        ++r.ex.relatorio.contagem.processosImportados;
        r.linha = 195;
        if (marcar(r, registro)) PontoDeTeste("marca", registro);
    });
}

// Phase 2: the staged rows into DadosProcesso.
void gravarStaging(Copia& r) {
    ado::Recordset& st = *r.staging;
    if (!r.janelaFixa) TextoStatus("Atualizando Processos", true);
    if (st.RecordCount() > 0) st.MoveFirst();
    const int32_t total = st.RecordCount();
    int32_t posicao = 0;
    const bool protegido = Verdadeiro(valorAtual(*r.rsConfig, "AlteracaoDovaneManual"));
    GrupoDeProcessos grupo(r.ex, "Dados de processos confirmados: ", true);
    std::vector<std::string> registros;
    for (; !st.Eof(); st.MoveNext()) registros.push_back(TiraNulo(st.Fields("Registro").Value()));
    if (st.RecordCount() > 0) st.MoveFirst();
    Existentes existentes(r.ex, "DadosProcesso", "Registro", registros);
    r.clientes =
        std::make_unique<LinhasPorChave>(r.ex, kColunasSwitches, kProcessoECliente,
                                         "ProcessosAbertos.Registro", std::move(registros));
    while (!st.Eof()) {
        r.atual = static_cast<size_t>(posicao);
        grupo.IniciarProcesso();
        try {
            const bool sabidoNovo = !existentes.TalvezExista(r.atual);
            gravarDados(r, st, ++posicao, total, protegido, sabidoNovo, grupo);
        } catch (...) {
            // The processes of the group before this one stay, flagged; the report names this
            // process's line.
            const int32_t linha = r.linha;
            grupo.Interromper();
            r.linha = linha;
            throw;
        }
        st.MoveNext();
    }
    grupo.Confirmar();
}

// The call's recordsets and the staging table are closed; its own window too.
void encerrarCopia(Copia& r) {
    r.linha = 210;
    FecharRs(r.rsConfig);
    fecharStaging(r.staging);
    if (!r.janelaFixa) {
        FechaCarregando();
        TextoStatus("");
    }
}

}  // namespace

void InserirDadosProc(Execucao& ex, const std::string& Registro, int32_t CodigoCliente,
                      int32_t CodFilial) {
    RecordsetPtr rsCliente, rsConfig, rsTipo;
    int32_t linha = 0;
    try {
        linha = 10;
        int32_t afetados = 0;
        SQLExecute(ex,
                   "Update DadosProcesso Set Registro = Registro Where Registro = " +
                       Aspas(ex, UCase(Registro)),
                   afetados);

        linha = 20;
        AbrirRs(ex, rsCliente,
                "Select CPMFAutomatico,IRFAutomatico,ISSAutomatico,PadraoTipoComissao, "
                "DescontoPadrao, PCCAutomatico, INSSAutomatico, TipoPagamento from Clientes "
                "Where  Clientes.CodigoChave = " +
                    std::to_string(CodigoCliente) + " and CodFilial = " + std::to_string(CodFilial),
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);

        linha = 30;
        AbrirRs(ex, rsConfig, "select * from ConfigMirabe", ado::adUseClient,
                ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        Variant obs = valorAtual(*rsConfig, "ObsPadrao");
        std::string obsPadrao = Vazio(obs) ? std::string() : obs.toString();

        linha = 40;
        AbrirRs(ex, rsTipo,
                "SELECT processosabertos.CODFILIALCLIENTE, TIPOSERVICO.CODIGO From "
                "ProcessosAbertos INNER JOIN TIPOSERVICO ON (" +
                    MaiusculaSql(ex, "PROCESSOSABERTOS.TIPO") + " = " +
                    MaiusculaSql(ex, "TIPOSERVICO.DESCRICAO") +
                    ") Where processosabertos.Registro = " + Aspas(ex, UCase(Registro)),
                ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        Variant codigo = valorAtual(*rsTipo, "CODIGO");
        std::string tipoServico = Vazio(codigo) ? "2" : TiraNulo(codigo);

        linha = 50;
        std::string sql;
        if (afetados > 0) {
            sql = "update dadosprocesso set CodTipoServico = " + tipoServico +
                  " where registro = " + Aspas(ex, Registro);
        } else {
            ado::Recordset& c = *rsCliente;
            bool kn = ex.nota == "KN";
            bool iss = Verdadeiro(c.Fields("ISSAutomatico").Value());
            bool irf = Verdadeiro(c.Fields("IRFAutomatico").Value());
            Variant tipoPagamento = c.Fields("TipoPagamento").Value();
            std::string remark = Aspas(ex, obsPadrao);
            sql =
                "Insert Into DadosProcesso (Registro,CalculoCPMF,CalculoIRF,CalculoISS, "
                "CodFilialFat,CodViaTransp,CodComissao,ISSSobreComissao,IRFSobreComissao, " +
                std::string(kn ? "TipoPagamento, " : "") +
                "aliqDesconto, Observacao, CalculoPCC, CSRealm, CodTipoServico, CalculoInss) "
                "Values ";
            sql += " ( " + Aspas(ex, UCase(Registro)) + ", ";
            sql += std::string(Flag(Verdadeiro(c.Fields("CPMFAutomatico").Value()))) + ", " +
                   Flag(irf) + ", " + Flag(iss) + ", ";
            // Without a service-type row there is no branch of the process to read: the branch
            // passed in stands for it, so the statement stays whole.
            std::string filialFat = TiraNulo(valorAtual(*rsTipo, "CODFILIALCLIENTE"));
            if (filialFat.empty()) filialFat = std::to_string(CodFilial);
            sql += filialFat + ",1,";
            sql += NumeroTexto(ValorNumerico(c.Fields("PadraoTipoComissao").Value()) + 1) + ", ";
            sql +=
                std::string(Flag(Verdadeiro(valorAtual(*rsConfig, "HABILITAISSCOMISSAO")) && iss)) +
                ", " + Flag(Verdadeiro(valorAtual(*rsConfig, "HABILITAIRFCOMISSAO")) && irf);
            if (kn)
                sql += ", " + (tipoPagamento.isNull() || tipoPagamento.isEmpty()
                                   ? std::string("Null")
                                   : NumeroTexto(tipoPagamento.toDouble()));
            sql += ", " + NumeroTexto(ValorNumerico(c.Fields("DescontoPadrao").Value())) + ",";
            sql += remark == "''" ? "' ', " : remark + ", ";
            sql += std::string(Flag(Verdadeiro(c.Fields("PCCAutomatico").Value()))) + ", -1, " +
                   tipoServico + ", " + Flag(Verdadeiro(c.Fields("INSSAutomatico").Value())) +
                   ") ;";
        }

        linha = 60;
        TextoStatus("Atualizando Processo: " + Registro, true);
        FecharRs(rsCliente);
        SQLExecute(ex, sql);
        FecharRs(rsConfig);
        FecharRs(rsTipo);
    } catch (...) {
        TrataErro(ex, " Mirabe.modRotinas.InserirDadosProc ", linha);
        try {
            FecharRs(rsCliente);
            FecharRs(rsConfig);
            FecharRs(rsTipo);
        } catch (...) {
        }
    }
}

std::string TabelaProcessos(Origem origem) {
    return origem == Origem::Riregies ? "RIREGIES" : "RIREGI";
}

void ImportarDadosProcessos(Execucao& ex, const std::vector<std::string>& Processos,
                            VbDate DataInicial, Origem origem, Progresso progresso,
                            std::vector<std::string>* bloqueados) {
    Copia r(ex, Processos, DataInicial, origem, progresso, bloqueados);
    try {
        prepararCopia(r);
        // Phase 1: the customs records into the staging table.
        const int32_t ultimo = static_cast<int32_t>(Processos.size()) - 1;
        for (int32_t i = 0; i <= ultimo; ++i) copiarProcesso(r, i, ultimo);
        // Phase 2: the staged rows into DadosProcesso.
        if (contarOrfaos(r) > 0 || r.staging->RecordCount() > 0) gravarStaging(r);
        encerrarCopia(r);
    } catch (...) {
        TrataErro(ex, "modImportDados.ImportarDadosProcessos", r.linha);
        try {
            FecharRs(r.rsDados);
            FecharRs(r.rsCliente);
            FecharRs(r.rsOrfaos);
            FecharRs(r.rsConfig);
            fecharStaging(r.staging);
        } catch (...) {
        }
    }
}

}  // namespace tecora
