#include "import/despesas.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "import/comum.h"
#include "import/grupo.h"
#include "import/lancamento_financeiro.h"
#include "import/processos.h"
#include "import/tabelas_dovane.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

const char* const LocalLanctos = " Sotalu.modImportDados.ImportarLanctos ";

}  // namespace

const std::array<Taxa, 15> Taxas = {{
    {"Capatazias", "Capat_vr"},
    {"Armazenagem", "Armaz_vr"},
    {"Desembaraço", "Comissao"},
    {"II", "TII_rec"},
    {"IPI", "Tipi_Rec"},
    {"ICMS", "Icms_Vr"},
    {"SDA", "SDAS_VR"},
    {"AFRMM", "m_mercante"},
    {"Util.Siscomex", "TxUtiliz"},
    {"PIS", "vr_pis"},
    {"COFINS", "vr_cofins"},
    {"Desconsolidação", "tx_descons"},
    {"Frete Rodoviario", "frt_rodov"},
    {"Expediente", "expediente"},
    {"Anti Dunping", "tatd_rec"},
}};

namespace {

// Regional number format of the installation: thousands with ".", two decimals after ",".
std::string numeroRegional(double v) {
    double r = std::round(std::fabs(v) * 100.0);
    auto centavos = static_cast<long long>(r);
    std::string inteiro = std::to_string(centavos / 100);
    std::string agrupado;
    for (size_t i = 0; i < inteiro.size(); ++i) {
        if (i > 0 && (inteiro.size() - i) % 3 == 0) agrupado += '.';
        agrupado += inteiro[i];
    }
    std::string dec = std::to_string(centavos % 100);
    if (dec.size() < 2) dec = "0" + dec;
    return (v < 0 ? "-" : "") + agrupado + "," + dec;
}

void montarTabelas(Execucao& ex) {
    auto& c = ex;
    c.reiniciarCodeBase();
    clsCodeBase& cb = c.codeBase();
    CarregaTabelasDovane(cb, c.dirDovane);
    cb.Inicializar();
}

// True when another user holds the lock of the current record. The lock is only tried here,
// never kept: the fee import writes nothing into the customs tables.
bool bloqueadoPorOutro(clsCodeBase& cb) {
    try {
        if (!importacao::BloquearAtual(cb)) return true;
        importacao::Desbloquear(cb);
    } catch (const VbError&) {
        // Not a lock held by someone else: the usual reason stands.
    }
    return false;
}

// Thrown after a posting reported its own error: the process's work is undone.
struct LancamentoFalhou {};

// What the fee pass of one process reads before it posts.
struct ProcessoLanctos {
    std::string registro;
    // Why the process is refused; empty while it may go on.
    std::string erro;
    // Still missing on the finance side after the process import ran for it.
    bool naoImportado = false;
    std::string dataMovto;
    int16_t codCliente = 0, codFilial = 0;
    bool pgCliente = false;
};

// Unattended, processes are committed in groups; attended, each process is committed before its
// summary is shown.
importacao::TamanhoGrupo tamanhoGrupo(ExecucaoDespesas execucao) {
    auto t = importacao::TamanhoGrupo::DoAmbiente();
    if (execucao != ExecucaoDespesas::Automatica) t.processos = 1;
    return t;
}

// One call of the fee import: its processes in order, the postings of each inside a savepoint of
// their own, so that a failed posting undoes its process alone; the processes are committed in
// groups. The list of fees not imported grows over the whole call.
class ImportacaoLanctos {
  public:
    ImportacaoLanctos(Execucao& ex, ExecucaoDespesas execucao)
        : ex(ex),
          automatico_(execucao == ExecucaoDespesas::Automatica),
          grupo_(ex, "Processos com taxas confirmados: ", false, tamanhoGrupo(execucao)) {}
    void executar(const std::string& processos);

  private:
    Execucao& ex;
    void lerCliente(ProcessoLanctos& p);
    void localizarRegistro(ProcessoLanctos& p);
    void recusar(const ProcessoLanctos& p);
    void lerDadosProcesso(ProcessoLanctos& p);
    void iniciarGravacao();
    bool deveLancar(const ProcessoLanctos& p, const std::string& nome, int32_t codPlano,
                    const std::string& valor);
    void lancarTaxas(const ProcessoLanctos& p);
    void lancarOutrasDespesas(const ProcessoLanctos& p);
    void concluir(const ProcessoLanctos& p);
    void fecharTabelas();

    const bool automatico_;
    importacao::GrupoDeProcessos grupo_;
    int32_t linha_ = 0;
    int lancados_ = 0;  // postings of the open process, counted for the run log once committed
    std::string naoImportadas_;
    RecordsetPtr rsCliente_, rsConfig_, rsDuplicado_, rsOutras_;
    bool contasDoGrupo_ = false;  // the accounts read for the group serve the open process
    LeiturasDoGrupo leituras_;  // what the group's postings read alike; forgotten with the accounts
};

// The process's client on the finance side. Unattended, a process the finance side lacks is
// imported first and its client read again.
void ImportacaoLanctos::lerCliente(ProcessoLanctos& p) {
    const std::string& P = p.registro;
    linha_ = 20;
    const std::string consultaCliente =
        "Select ProcessosAbertos.Registro, ProcessosAbertos.CodigoCliente, "
        "ProcessosAbertos.CodFilialCliente, Clientes.PgCliente  from ProcessosAbertos "
        "inner join Clientes on (clientes.CodigoChave = ProcessosAbertos.CodigoCliente and "
        "Clientes.CodFilial = ProcessosAbertos.CodFilialCliente) where "
        "ProcessosAbertos.registro = " +
        Aspas(ex, P);
    AbrirRs(ex, rsCliente_, consultaCliente, ado::adUseClient, ado::adOpenKeyset,
            ado::adLockPessimistic, -1);
    if (rsCliente_->Eof()) {
        linha_ = 30;
        if (automatico_) {
            // The process import commits on its own: the finished processes go first.
            grupo_.Confirmar();
            ImportarProcessos(ex, P, Origem::Riregi, ModoExecucao::Automatica);
            montarTabelas(ex);
            // The fees of a freshly imported process go to its client: read it now.
            AbrirRs(ex, rsCliente_, consultaCliente, ado::adUseClient, ado::adOpenKeyset,
                    ado::adLockPessimistic, -1);
            p.naoImportado = rsCliente_->Eof();
        }
        if (rsCliente_->Eof()) p.erro = "Processo não encontrado no Sotalu";
    }
}

// The process's registry record in RIREGI, where its fees are. A process that is not there,
// whose record another user holds, or (for "KN") that has no import declaration is refused.
void ImportacaoLanctos::localizarRegistro(ProcessoLanctos& p) {
    auto& c = ex;
    const std::string& P = p.registro;
    clsCodeBase& tabelas = c.codeBase();
    linha_ = 40;
    tabelas.DBFSelect("RIREGI");
    tabelas.NtxSelect("RIREGI");
    // An engine failure raises. DBFEof as ever: a table that could not be selected has shown
    // its boxes and leaves it unchanged.
    importacao::Buscar(tabelas, importacao::Preenche(P, 12), "Registro");
    if (tabelas.DBFEof)
        p.erro = "Processo " + P + " não encontrado no Dovane";
    else if (p.naoImportado && bloqueadoPorOutro(tabelas))
        // The process import skips a locked record; the next run takes it.
        p.erro = "Processo " + P + " não importado - Registro bloqueado por outro usuário";
    linha_ = 50;
    if (c.nota == "KN" && p.erro.empty() &&
        Trim(tabelas.FieldGet(tabelas.DBFAtual, "NR_DI")).empty())
        p.erro = "Processo " + P + " sem Numero de DI no Dovane";
}

// Reports a refused process, which is skipped before any transaction: unattended in a critical
// box titled with the customs folder (and counted as a problem of the run), attended as a warning.
void ImportacaoLanctos::recusar(const ProcessoLanctos& p) {
    auto& c = ex;
    if (automatico_) {
        c.relatorio.Erro();
        ui::MsgBox(p.erro, ui::vbCritical, "Local " + c.dirDovane);
    } else {
        Aviso(p.erro);
    }
    FecharRs(rsCliente_, true);
}

// The movement date (the registry date, else today) and the client the postings are charged to.
void ImportacaoLanctos::lerDadosProcesso(ProcessoLanctos& p) {
    clsCodeBase& tabelas = ex.codeBase();
    linha_ = 60;
    p.dataMovto = ConverteDataDbf(tabelas.FieldGet(tabelas.DBFAtual, "Data"));
    if (!Variant(p.dataMovto).isDate()) p.dataMovto = Variant(VbDate::today()).toString();
    p.codCliente = rsCliente_->Fields("CodigoCliente").Value().toInteger();
    p.codFilial = rsCliente_->Fields("CodFilialCliente").Value().toInteger();
    const Variant& pg = rsCliente_->Fields("PgCliente").Value();
    p.pgCliente = !pg.isNull() && pg.toBool();
}

// Opens the process's savepoint in its group's transaction, so that a failed posting leaves
// nothing of the process. The fees' accounts are read with each group's first process, and the
// bank account and expected documents by its first postings: a change to them reaches the next
// group.
void ImportacaoLanctos::iniciarGravacao() {
    linha_ = 70;
    contasDoGrupo_ = grupo_.Aberto() && rsConfig_ && rsConfig_->State() == ado::adStateOpen;
    grupo_.IniciarProcesso();
    lancados_ = 0;
    ex.relatorio.contagem.lancamentosPendentes.clear();
    if (!contasDoGrupo_) {
        leituras_.Esquecer();
        AbrirRs(ex, rsConfig_, "Select * from cnpPlanoContasConfig", ado::adUseClient,
                ado::adOpenKeyset, ado::adLockPessimistic, -1);
    }
    MostraMensagem("Gravando Lançamentos, por favor aguarde.");
}

// The duplicate check and its question; true when the amount is to be posted.
bool ImportacaoLanctos::deveLancar(const ProcessoLanctos& p, const std::string& nome,
                                   int32_t codPlano, const std::string& valor) {
    auto& c = ex;
    const std::string& P = p.registro;
    double v = Variant(Trim(valor)).toDouble();
    // One statement, the same for every fee, with the process, account and amount as values: a
    // movement, or a posting of a fee the client pays (Lancamento 0, no movement).
    std::string mesmoValor;
    if (c.nota != "ROZ") mesmoValor = " and " + AbsSql(ex, "Valor") + " = ?";
    std::vector<Variant> valores;
    for (int consulta = 0; consulta < 2; ++consulta) {
        valores.emplace_back(P);
        valores.emplace_back(codPlano);
        if (!mesmoValor.empty()) valores.emplace_back(v);
    }
    AbrirRs(ex, rsDuplicado_,
            "select Codigo from movimentacao where registro = ? and codplanocontas = ?" +
                mesmoValor +
                " union all select Codigo from Lancamentos where Registro = ? and "
                "CodPlanoContas = ? and Lancamento = 0" +
                mesmoValor,
            valores, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    const bool existe = !rsDuplicado_->Eof();
    FecharRs(rsDuplicado_, true);
    if (!existe) return true;
    if (automatico_) return false;
    std::string pergunta = "Já existe um lançamento de " + nome;
    if (c.nota != "ROZ") pergunta += " com o valor de: " + numeroRegional(v);
    pergunta += "\r\nDeseja incluir este Lançamento mesmo assim ? ";
    FechaMensagem();
    return ui::MsgBox(pergunta, ui::vbYesNo | ui::vbQuestion | 256, "Inclusão de Lançamentos") ==
           ui::vbYes;
}

// The fifteen fees of the registry record, each on the account configured for it; a fee
// without an account or an amount goes into the list of fees not imported instead.
void ImportacaoLanctos::lancarTaxas(const ProcessoLanctos& p) {
    clsCodeBase& tabelas = ex.codeBase();
    for (const Taxa& t : Taxas) {
        linha_ = 80;
        std::string campo = "Procedimento";
        bool achou = DbSeek(ex, *rsConfig_, campo, Variant(t.procedimento), false);
        std::string valor = tabelas.FieldGet(tabelas.DBFAtual, t.campo);
        if (!achou) {
            naoImportadas_ += std::string(t.procedimento) + ": Item não configurado\r\n";
            continue;
        }
        if (Vazio(Variant(valor))) {
            naoImportadas_ += std::string(t.procedimento) + ": Valor não encontrado no Dovane \r\n";
            continue;
        }
        linha_ = 90;
        int32_t codPlano = rsConfig_->Fields("Codigo").Value().toLong();
        if (!deveLancar(p, t.procedimento, codPlano, valor)) continue;
        // The row says who pays, or leaves it to the client's own setting.
        const Variant& cfgCliente = rsConfig_->Fields("ConfigCliente").Value();
        const Variant& pgLinha = rsConfig_->Fields("pgcliente").Value();
        bool pagaCliente = (!cfgCliente.isNull() && cfgCliente.toBool())
                               ? p.pgCliente
                               : (!pgLinha.isNull() && pgLinha.toBool());
        Pagador pagador = pagaCliente ? Pagador::Cliente : Pagador::Comissaria;
        linha_ = 100;
        if (!GravaLancto(ex, codPlano, valor, p.codCliente, p.codFilial, p.registro, pagador,
                         p.dataMovto, &leituras_))
            throw LancamentoFalhou{};
        ++lancados_;
    }
}

// The process's other expenses (RIPREC, several records per process) on the accounts that
// ConfigOutrasDespesas gives their codes; the broker pays them.
void ImportacaoLanctos::lancarOutrasDespesas(const ProcessoLanctos& p) {
    clsCodeBase& tabelas = ex.codeBase();
    const std::string& P = p.registro;
    linha_ = 110;
    if (!contasDoGrupo_ || !rsOutras_ || rsOutras_->State() != ado::adStateOpen)
        AbrirRs(ex, rsOutras_,
                "Select CodDovane, CodPlanoContas , PlanoContas.Descricao from "
                "ConfigOutrasDespesas  inner join PlanoContas on "
                "ConfigOutrasDespesas.CodPlanoContas = PlanoContas.Codigo ",
                ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
    else if (!(rsOutras_->Bof() && rsOutras_->Eof()))
        rsOutras_->MoveFirst();
    if (tabelas.DBFSelect("RIPREC") <= 0) {
        tabelas.Commitall();
        tabelas.Finalizar();
        // The next process gets a fresh table set instead of a released one.
        montarTabelas(ex);
        return;
    }
    const std::string chave = importacao::Preenche(P, 12);
    while (!rsOutras_->Eof()) {
        linha_ = 120;
        std::string codDovane = rsOutras_->Fields("CodDovane").Value().toString();
        int32_t codPlano = rsOutras_->Fields("CodPlanoContas").Value().toLong();
        std::string descricao = TiraNulo(rsOutras_->Fields("Descricao").Value());
        tabelas.NtxSelect("RIPREC");
        importacao::IrTopo(tabelas);
        importacao::Buscar(tabelas, chave, "Registro");
        while (!tabelas.DBFEof &&
               UCase(tabelas.FieldGet(tabelas.DBFAtual, "Registro")) == UCase(chave)) {
            linha_ = 130;
            if (UCase(tabelas.FieldGet(tabelas.DBFAtual, "Cod_Desp")) == UCase(codDovane)) {
                std::string valor = tabelas.FieldGet(tabelas.DBFAtual, "Valor");
                if (deveLancar(p, descricao, codPlano, valor)) {
                    linha_ = 140;
                    if (!GravaLancto(ex, codPlano, valor, p.codCliente, p.codFilial, P,
                                     Pagador::Comissaria, p.dataMovto, &leituras_))
                        throw LancamentoFalhou{};
                    ++lancados_;
                }
            }
            importacao::Pular(tabelas);
        }
        rsOutras_->MoveNext();
    }
}

// The process's postings join its group, which commits when full (attended, at once); they are
// counted for the run log once committed. Attended, the summary lists the fees not imported so
// far in the call.
void ImportacaoLanctos::concluir(const ProcessoLanctos& p) {
    linha_ = 150;
    auto& contagem = ex.relatorio.contagem;
    std::vector<Lancamento> lancamentos = std::move(contagem.lancamentosPendentes);
    contagem.lancamentosPendentes.clear();
    grupo_.ConcluirProcesso(p.registro,
                            [&contagem, n = lancados_, lancamentos = std::move(lancamentos)] {
                                contagem.lancamentosGravados += n;
                                contagem.lancamentos.insert(contagem.lancamentos.end(),
                                                            lancamentos.begin(), lancamentos.end());
                            });
    lancados_ = 0;
    FechaMensagem();
    std::string resumo = "Taxas importadas com sucesso";
    if (!naoImportadas_.empty()) resumo += "\r\n\r\nTaxas não importadas: \r\n" + naoImportadas_;
    if (!automatico_) Aviso(resumo);
    FecharRs(rsCliente_, true);
}

// Each process in turn: its client and registry record, then its postings. A run-time error ends
// the call; the processes finished before stay committed.
void ImportacaoLanctos::executar(const std::string& processos) {
    auto& c = ex;
    try {
        linha_ = 10;
        montarTabelas(ex);
        for (const std::string& registro : Split(processos, ';')) {
            ProcessoLanctos p;
            p.registro = registro;
            lerCliente(p);
            localizarRegistro(p);
            if (!p.erro.empty()) {
                recusar(p);
                continue;
            }
            lerDadosProcesso(p);
            iniciarGravacao();
            lancarTaxas(p);
            lancarOutrasDespesas(p);
            concluir(p);
        }
        grupo_.Confirmar();
        FecharRs(rsConfig_, true);
        FecharRs(rsOutras_, true);
        // The customs tables were only read; the work area is left closed.
        linha_ = 160;
        c.codeBase().Commitall();
        c.codeBase().Finalizar();
    } catch (const LancamentoFalhou&) {
        // The posting reported its error; nothing of this process stays, the finished ones of
        // its group are committed (a server whose link was lost has undone them all already).
        FechaMensagem();
        c.relatorio.contagem.lancamentosPendentes.clear();
        if (EstadoConexao(ex) == ado::adStateOpen) {
            try {
                grupo_.DesfazerProcesso();
                grupo_.Confirmar();
            } catch (...) {
                TrataErro(ex, LocalLanctos, linha_);
            }
        }
        fecharTabelas();
    } catch (...) {
        FechaMensagem();
        c.relatorio.contagem.lancamentosPendentes.clear();
        grupo_.Interromper();
        TrataErro(ex, LocalLanctos, linha_);
        fecharTabelas();
    }
}

// A call ended by an error leaves the work area closed as well: left to the program's end, it
// would be released after the engine that holds it.
void ImportacaoLanctos::fecharTabelas() {
    clsCodeBase* cb = ex.codeBaseAberto();
    if (!cb) return;
    cb->Commitall();
    cb->Finalizar();
}

}  // namespace

void ImportarLanctos(Execucao& ex, const std::string& processos, ExecucaoDespesas execucao) {
    // The run's postings take their keys counted up from one read of each key table.
    CodigosDaExecucao codigos(ex);
    ImportacaoLanctos importacao(ex, execucao);
    importacao.executar(processos);
}

}  // namespace tecora
