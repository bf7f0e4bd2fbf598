#include "import/processos.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "dbf/tabela.h"
#include "import/clientes.h"
#include "import/comum.h"
#include "import/dados_processo.h"
#include "import/existentes.h"
#include "import/grupo.h"
#include "import/tabelas_dovane.h"
#include "platform/estado.h"
#include "platform/ini.h"
#include "platform/io.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

using namespace importacao;

namespace {

const std::string kCrLf = "\r\n";
const char* const kLocal = " modImportDados.ImportarProcessos ";
const char* const kSemProcessos = "Não houveram processos para serem importados";
const char* const kSucesso = "Importação bem sucedida";
const char* const kBloqueado =
    "Registro bloqueado por outro usuário no Dovane; fica para a próxima importação";

struct Rejeicao {
    std::string processo, motivo;
};

// A process left for a later run because another user kept its customs record locked: logged
// with the rejections (which the report counts, so that the exit status tells the caller that
// the run did not do everything), and an error of the run: no closing "success" box.
void adiar(Execucao& ex, std::vector<Rejeicao>& rejeicoes, const std::string& registro) {
    rejeicoes.push_back({registro, kBloqueado});
    ex.relatorio.Erro();
}

// Whether Clientes holds a client key, looked up by key the first time it is asked, so a run
// costs one indexed read per importer it meets and never a pass over every client.
class ChavesClientes {
  public:
    explicit ChavesClientes(Execucao& ex) : ex_(ex) {}
    bool contem(int32_t chave) {
        auto [it, novo] = conhecidas_.try_emplace(chave, false);
        if (novo) {
            RecordsetPtr rs;
            AbrirRs(ex_, rs,
                    "select CodigoChave from Clientes where CodigoChave = " + std::to_string(chave),
                    ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
            it->second = !rs->Eof();
            FecharRs(rs);
        }
        return it->second;
    }
    // After a client import: what was missing may be there now.
    void esquecer() { conhecidas_.clear(); }

  private:
    Execucao& ex_;
    std::unordered_map<int32_t, bool> conhecidas_;
};

std::string divergencia(const std::string& registro, const std::string& cliente,
                        const std::string& codigo) {
    return "Divergência de dados do Dovane no Processo - " + registro + kCrLf +
           "Na Tabela de Processos o Importador é - " + cliente + kCrLf +
           "Na Tabela de Clientes o Importador é - " + codigo + kCrLf + kCrLf +
           "Este Processo não será Importado." + kCrLf +
           "Clique em OK para continuar a Importação dos outros Processos.";
}

// The date limit of a first import of all processes; false when the operator cancels.
bool perguntarData(VbDate& limite) {
    if (ui::MsgBox("Deseja selecionar por data ?", ui::vbYesNo + ui::vbQuestion) != ui::vbYes)
        return true;
    std::string proposta = "01/01/" + VbDate::today().format("yyyy");
    for (;;) {
        std::string resposta = ui::InputBox(
            "Deixe em branco para cancelar a importação de processos, ou"
            " informe a data depois da qual os processos a importar foram criados",
            "Tecora", proposta);
        if (Trim(resposta).empty()) return false;
        if (auto d = parseVbDate(Trim(resposta))) {
            limite = *d;
            return true;
        }
        Aviso("Data invalida");
    }
}

void gravarLog(Execucao& ex, const std::vector<Rejeicao>& rejeicoes) {
    // Beside the program when its folder can be written (an installed program in /usr/bin
    // cannot), else in the state folder; the message names the path used.
    // A dry run leaves the file of the last real run as it is; its report lists the rejections.
    // Every rejection is a process of the run not imported: the report has it (status 3).
    for (const auto& r : rejeicoes) ex.relatorio.Recusado(r.processo, r.motivo);
    if (ex.ensaio) return;
    std::string caminho = CaminhoImportLog();
    if (!ex.lista.logIniciado && ArquivoExiste(caminho)) io::remover(caminho);
    if (ex.lista.ativa) ex.lista.logIniciado = true;
    for (const auto& r : rejeicoes) {
        if (ex.lista.ativa && !ex.lista.linhasLog.insert(r.processo + r.motivo).second) continue;
        int n = AbrirArquivo(caminho, ModoAcrescimo);
        if (std::FILE* f = ArquivoAberto(n)) {
            std::string linha = r.processo + " - " + r.motivo + kCrLf;
            std::fwrite(linha.data(), 1, linha.size(), f);
        }
        FecharArquivo(n);
    }
    if (rejeicoes.empty()) return;
    std::string texto;
    for (size_t i = 0; i < rejeicoes.size() && i < 15; ++i) texto += rejeicoes[i].processo + kCrLf;
    texto += kCrLf + "Verificar " + caminho + kCrLf + kCrLf + "Deseja abrir o arquivo?";
    if (ui::MsgBox(texto, ui::vbYesNo + ui::vbExclamation,
                   "Processos que não puderam ser importados") == ui::vbYes)
        AbrirDocumento(0, caminho);
}

// The staging of the listed processes, fields in this order.
constexpr CampoStaging kCamposProcessos[] = {
    {"CodigoCliente", ado::adVarChar, 6, false}, {"DataAbertura", ado::adDate, 0, true},
    {"Nr_Fatura", ado::adInteger, 0, false},     {"Referencia", ado::adVarChar, 50, true},
    {"Registro", ado::adVarChar, 12, false},     {"Tipo", ado::adVarChar, 50, false},
    {"rrrFla", ado::adVarChar, 1, false},        {"CodFilial", ado::adSingle, 0, false},
};

// What the steps of one run hand on to each other, and the recordsets its error path closes.
struct Rodada {
    Rodada(Execucao& ex, const std::string& processo, Origem origem, ModoExecucao execucao)
        : ex(ex), cProcesso(processo), origem(origem), execucao(execucao) {}

    Execucao& ex;
    const std::string& cProcesso;  // one process, or empty for every flagged one
    const Origem origem;
    const ModoExecucao execucao;
    clsCodeBase& cb = ex.codeBase();
    // Success is claimed only by a run that reported no error (processes it rejected are in
    // its log, which the closing box then follows).
    const int problemasAntes = ex.relatorio.Erros();
    int32_t linha = 0;  // the failing statement, for the error report

    RecordsetPtr rsConfig, rsProcessos, rsDados, rsVazia, rsConsig;
    std::string tabela;      // the process table, as the work area names it
    bool protegido = false;  // AlteracaoDovaneManual: a row changes only where it allows
    VbDate limite{0};        // the date limit of a first import (0: none)
    int32_t filial = 1;      // the branch of the last scanned process serves them all
    bool tabelaVazia = false;
    std::string campoChave;  // the RIIMPO key field
    ChavesClientes chaves{ex};
    Opcionais opcionais;
    std::vector<std::string> lista;  // the processes the scan found
    bool consignatario = false;      // the client of a process is its consignee
    std::unique_ptr<ado::Recordset> staging;
    std::string mensagemFinal;
    std::vector<std::string> paraDados;  // written and not invoiced: their data rows follow
    std::vector<Rejeicao> rejeicoes;
};

// Start: branch 1, the process table and the configuration, read once for the whole run.
void lerConfiguracao(Rodada& r) {
    r.linha = 10;
    r.ex.codFilial = 1;
    r.tabela = TabelaProcessos(r.origem);
    AbrirRs(r.ex, r.rsConfig, "select * from ConfigMirabe", ado::adUseClient,
            ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    r.protegido = Verdadeiro(valorAtual(*r.rsConfig, "AlteracaoDovaneManual"));
}

// A first import of all processes may start at a date; false when the operator cancels it.
bool lerLimite(Rodada& r) {
    r.linha = 20;
    if (!Trim(r.cProcesso).empty()) return true;
    AbrirRs(r.ex, r.rsVazia, "select registro from processosabertos order by registro",
            ado::adUseServer, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    bool vazia = r.rsVazia->Eof();
    FecharRs(r.rsVazia);
    if (vazia && !perguntarData(r.limite)) {
        FecharRs(r.rsConfig);
        return false;
    }
    return true;
}

// The customs tables of the run, in the work area the client import shares.
void abrirTabelas(Rodada& r) {
    r.linha = 30;
    CarregaTabelasDovane(r.cb, r.ex.dirDovane);
    r.cb.Inicializar();
    MostraMensagem("Montando consulta de Processos");
}

// The scanned process's branch from FTFILI; false (the scan ends) when FTFILI leaves it unset.
bool lerFilial(Rodada& r) {
    r.linha = 60;
    clsCodeBase& cb = r.cb;
    std::string sigla = CampoAparado(cb, "RSIGLA");
    if (sigla.empty()) return true;
    if (r.opcionais.Selecionar(cb, "FTFILI", "FTFILI") && Buscar(cb, sigla, "FFILIAL")) {
        double sgf = Numero(Campo(cb, "FILIAL_SGF"));
        if (sgf == 0) {
            FechaMensagem();
            ui::MsgBox("Campo FILIAL_SGF no FTFILI não preenchido no Dovane", ui::vbExclamation);
            return false;
        }
        r.filial = Variant(sgf).toLong();
        r.ex.codFilial = Variant(sgf).toInteger();
    }
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    return true;
}

// Scan: the process asked for, or every process flagged for transfer, into the list to check.
void listarProcessos(Rodada& r) {
    r.linha = 40;
    clsCodeBase& cb = r.cb;
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    IrTopo(cb);
    r.tabelaVazia = cb.DBFEof;
    if (!r.ex.lista.ativa || r.ex.lista.campoChave.empty())
        r.campoChave = campoChaveRiimpo(r.ex);
    else
        r.campoChave = r.ex.lista.campoChave;
    if (r.ex.lista.ativa) r.ex.lista.campoChave = r.campoChave;

    const int32_t total = cb.RecordCount();
    int32_t posicao = 0;
    while (!cb.DBFEof) {
        r.linha = 50;
        if (!r.cProcesso.empty() && !Buscar(cb, Preenche(r.cProcesso, 12), "Registro")) {
            FechaMensagem();
            ui::MsgBox("Processo não existe no Dovane", ui::vbExclamation,
                       "Local " + r.ex.dirDovane);
            r.ex.relatorio.Recusado(Trim(r.cProcesso), "Processo não existe no Dovane");
            break;
        }
        if (!lerFilial(r)) break;

        r.linha = 70;
        std::string registro = AteNulo(Campo(cb, "Registro"));
        MostraMensagem("Consultando Processos - " + registro);
        AtualizaBarra(++posicao, total);
        std::string flag = Campo(cb, "rrrFla");
        if (!r.cProcesso.empty() || flag == "I" || flag == "T" || flag == "X")
            r.lista.push_back(Trim(registro));
        if (!r.cProcesso.empty()) break;
        Pular(cb);
    }
}

// The staging of the listed processes, written to ProcessosAbertos once all are checked.
void criarStaging(Rodada& r) {
    r.linha = 80;
    r.staging = NovoStaging(kCamposProcessos);
    r.mensagemFinal = r.tabelaVazia ? kSemProcessos : kSucesso;
}

// The finance key of the process's client, imported when missing; none when it cannot be used.
// The client import is tried twice at most for each process: a client it cannot bring over is
// refused for this process, and every other process, whichever its client, gets its own attempts
// (a count kept for the whole run would refuse every new importer after the first two).
std::optional<int32_t> chaveDoCliente(Rodada& r, const std::string& registro,
                                      const std::string& cliente, const std::string& importador) {
    clsCodeBase& cb = r.cb;
    int tentativas = 0;  // client imports for this process
    for (;;) {
        r.linha = 120;
        SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
        if (!Buscar(cb, cliente, "Codigo")) {
            r.rejeicoes.push_back(
                {registro, "Cliente : " + Trim(cliente) + " nao foi encontrado no dovane"});
            return std::nullopt;
        }
        std::string codigo = CampoAparado(cb, "Codigo");
        if (codigo != Trim(cliente)) {
            FechaMensagem();
            ui::MsgBox(divergencia(registro, Trim(cliente), codigo), ui::vbExclamation);
            r.ex.relatorio.Recusado(registro, "Divergência de importador no Dovane");
            return std::nullopt;
        }
        r.linha = 130;
        int32_t chave = Variant(Numero(Campo(cb, r.campoChave))).toLong();
        if (chave != 0 && r.chaves.contem(chave)) return chave;
        if (tentativas > 1) {
            FechaMensagem();
            ui::MsgBox("Não foi possivel importar o cliente " + importador, ui::vbCritical);
            r.ex.relatorio.Erro();
            r.ex.relatorio.Recusado(registro, "Não foi possivel importar o cliente " + importador);
            return std::nullopt;
        }
        r.linha = 140;
        ImportarClientes(r.ex, importador, r.filial);
        r.ex.codFilial = Variant(r.filial).toInteger();
        ++tentativas;
        if (cb.CBNumero == 0) throw AreaFechada();
        r.chaves.esquecer();
    }
}

// A process outside the date limit is rejected and unflagged, so later runs leave it out too.
bool dentroDoPeriodo(Rodada& r, const std::string& registro) {
    if (r.limite.serial == 0) return true;
    std::string data = Campo(r.cb, "Data");
    std::string motivo;
    if (Numero(data) == 0) {
        motivo = "Data em branco";
    } else {
        VbDate dataProcesso = Variant(ConverteDataDbf(data)).toDate();
        if (dataProcesso.serial < r.limite.serial)
            motivo = "Fora do período " + r.limite.format("dd/mm/yyyy") + " / " +
                     dataProcesso.format("dd/mm/yyyy");
    }
    if (motivo.empty()) return true;
    r.rejeicoes.push_back({registro, motivo});
    r.cb.DBFAtualizar("rrrFla", std::string(" "));
    return false;
}

// The staging row of an accepted process, from its registry record.
void incluirNoStaging(Rodada& r, const std::string& registro, int32_t chave) {
    r.linha = 160;
    clsCodeBase& cb = r.cb;
    ado::Recordset& st = *r.staging;
    NovaLinhaStaging(st);
    st.Fields("Registro") = Variant(UCase(registro));
    st.Fields("CodigoCliente") = Variant(std::to_string(chave));
    std::string referencia;
    for (char ch : CampoAparado(cb, "Referencia"))
        if (ch != '\'') referencia += ch;
    st.Fields("Referencia") = Variant(Corta(UCase(Trim(referencia)), 50));
    if (auto d = DataDbf(Campo(cb, "DataAbert"))) st.Fields("DataAbertura") = Variant(*d);
    st.Fields("rrrFla") = Variant(Campo(cb, "rrrFla"));
    st.Fields("CodFilial") = Variant(r.filial);
    st.Update();
}

// One listed process checked under its lock and staged; false when not found or locked.
bool verificarProcesso(Rodada& r, const std::string& numero) {
    clsCodeBase& cb = r.cb;
    r.linha = 100;
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    if (!Buscar(cb, Preenche(numero, 12), "Registro")) return false;
    std::string registro = Trim(AteNulo(Campo(cb, "Registro")));
    MostraMensagem("Verificando Processos encontrados para Importação - " + registro);

    r.linha = 110;
    if (!BloquearAtual(cb)) {
        adiar(r.ex, r.rejeicoes, registro);
        return false;
    }
    std::string cliente = Campo(cb, r.consignatario ? "CONSIG" : "Importador");
    std::string importador = CampoAparado(cb, "IMPORTADOR");
    std::optional<int32_t> chave = chaveDoCliente(r, registro, cliente, importador);

    r.linha = 150;
    SelecionarObrigatoria(cb, r.tabela, r.tabela);
    if (chave && dentroDoPeriodo(r, registro)) incluirNoStaging(r, registro, *chave);

    r.linha = 170;
    Desbloquear(cb);
    return true;
}

// Checking each listed process: only those that pass reach the staging.
void verificarListados(Rodada& r) {
    r.linha = 90;
    AbrirRs(r.ex, r.rsConsig, "SELECT CONSIGNATARIO FROM CONFIGSOTALU", ado::adUseClient,
            ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    r.consignatario = Verdadeiro(valorAtual(*r.rsConsig, "CONSIGNATARIO"));
    FecharRs(r.rsConsig);
    for (const auto& numero : r.lista) {
        if (Trim(numero).empty()) continue;
        if (verificarProcesso(r, numero) && !r.cProcesso.empty()) break;
    }
}

// Why an export process's client cannot be used (empty when it can; `caixa` after the box).
std::string clienteExportacao(Rodada& r, const std::string& registro, const std::string& cliente,
                              int32_t& chave, bool& caixa) {
    clsCodeBase& cb = r.cb;
    SelecionarObrigatoria(cb, "RIIMPO", "RIIMPO");
    if (!Buscar(cb, cliente, "Codigo"))
        return "Cliente : " + Trim(cliente) + " nao foi encontrado no dovane";
    if (CampoAparado(cb, "Codigo") != Trim(cliente)) {
        FechaMensagem();
        ui::MsgBox(divergencia(registro, Trim(cliente), CampoAparado(cb, "Codigo")),
                   ui::vbExclamation);
        r.ex.relatorio.Recusado(registro, "Divergência de importador no Dovane");
        caixa = true;
        return "";
    }
    chave = Variant(Numero(Campo(cb, r.campoChave))).toLong();
    if (chave == 0)
        return "Cliente : " + Trim(cliente) +
               " nao foi enviado para o Sotalu/Mirabe (Riimpo->CodChave =0)";
    if (!r.chaves.contem(chave))
        return "Cliente : " + Trim(cliente) +
               " nao existe no Sotalu/Mirabe com o codigo: " + std::to_string(chave);
    return "";
}

// An export process and its data row, typed by the number's ending; other endings stay out.
void inserirExportacao(Rodada& r, const std::string& registro, const std::string& referencia,
                       int32_t chave) {
    r.linha = 220;
    std::string fim = registro.size() >= 3 ? registro.substr(registro.size() - 3) : registro;
    std::string tipo = fim == "BFE"   ? "Exportação"
                       : fim == "BFC" ? "Pré-Custo"
                       : fim == "BFN" ? "Nvocc"
                                      : "";
    if (tipo.empty()) return;
    // The process and its data row together: a run cut short between the two would leave a
    // process that later runs skip as known, without its data row.
    BeginTrans(r.ex);
    SQLExecute(r.ex,
               "INSERT INTO PROCESSOSABERTOS (REGISTRO, DATAABERTURA, REFERENCIA, TIPO, "
               "CODFILIALCLIENTE, CODIGOCLIENTE, SALDO) VALUES(" +
                   Aspas(r.ex, registro) + ", " + DataSql(r.ex, Variant(VbDate::today())) + ", " +
                   Aspas(r.ex, referencia) + ", " + Aspas(r.ex, tipo) + ", " +
                   std::to_string(r.filial) + ", " + std::to_string(chave) + ", 0)");
    PontoDeTeste("exportacao", registro);
    const int erros = r.ex.relatorio.Erros();
    InserirDadosProc(r.ex, registro, chave, r.filial);
    // A data row that could not be written takes its process back with it (the report is
    // already shown): the next run finds the process new again, not known without its data.
    if (r.ex.relatorio.Erros() != erros) {
        RollbackTrans(r.ex);
        return;
    }
    CommitTrans(r.ex);
    ++r.ex.relatorio.contagem.processosNovos;
}

// One FTREGI record: a process new to both sides is written; a locked one waits a later run.
void verificarExportacao(Rodada& r) {
    clsCodeBase& cb = r.cb;
    r.linha = 190;
    std::string registro = UCase(Trim(AteNulo(Campo(cb, "Registro"))));
    MostraMensagem("Consultando Processos de Exportação - " + registro);
    bool bloqueado = BloquearAtual(cb);

    r.linha = 200;
    RecordsetPtr rsExiste;
    AbrirRs(r.ex, rsExiste,
            "select Registro from ProcessosAbertos where Registro = " + Aspas(r.ex, registro),
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    bool conhecido = !rsExiste->Eof();
    FecharRs(rsExiste);
    if (!conhecido) {
        SelecionarObrigatoria(cb, r.tabela, r.tabela);
        conhecido = Buscar(cb, Preenche(registro, 12), "REGISTRO");
        SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
    }
    // A known process has nothing left to do, locked or not.
    if (conhecido) return;
    if (!bloqueado) {
        adiar(r.ex, r.rejeicoes, registro);
        return;
    }

    r.linha = 210;
    std::string cliente = Campo(cb, "cliente");
    std::string referencia = UCase(CampoAparado(cb, "Referencia"));
    int32_t chave = 0;
    bool caixa = false;
    std::string motivo = clienteExportacao(r, registro, cliente, chave, caixa);
    SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
    if (!motivo.empty())
        r.rejeicoes.push_back({registro, motivo});
    else if (!caixa)
        inserirExportacao(r, registro, referencia, chave);
}

// Export processes of a ZARAZOD installation: FTREGI, written straight to the finance side.
void importarExportacao(Rodada& r) {
    clsCodeBase& cb = r.cb;
    r.linha = 180;
    if (r.ex.nota != "ZARAZOD" || dbf::achaArquivo(r.ex.dirDovane, "FTREGI.DBF").empty()) return;
    SelecionarObrigatoria(cb, "FTREGI", "FTREGI");
    IrTopo(cb);
    // With a process number, the export record of that number.
    if (!r.cProcesso.empty() && !Buscar(cb, Preenche(r.cProcesso, 12), "REGISTRO"))
        cb.DBFEof = true;
    while (!cb.DBFEof) {
        verificarExportacao(r);
        r.linha = 230;
        Desbloquear(cb);
        if (!r.cProcesso.empty()) break;
        Pular(cb);
    }
}

// Whether a process's client data may change: always, unless the user protected its data row.
bool podeAtualizar(Rodada& r, const std::string& numero) {
    r.linha = 270;
    if (!r.protegido) return true;
    AbrirRs(r.ex, r.rsDados, "Select AlteracaoDovane from DadosProcesso Where Registro = ?",
            {Variant(numero)}, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    bool atualizar = Verdadeiro(valorAtual(*r.rsDados, "AlteracaoDovane"));
    FecharRs(r.rsDados);
    return atualizar;
}

struct Escrito {
    bool novo = false, faturado = false;
};

// A staged process's row of ProcessosAbertos, looked up first unless it is known to be new.
Escrito escreverProcesso(Rodada& r, ado::Recordset& st, const std::string& numero,
                         bool sabidoNovo) {
    r.linha = 260;
    const char* const sql = "select * from ProcessosAbertos where Registro = ?";
    if (sabidoNovo)
        AbrirRsVazio(r.ex, r.rsProcessos, sql, {Variant(numero)}, ado::adUseClient,
                     ado::adOpenKeyset, ado::adLockPessimistic);
    else
        AbrirRs(r.ex, r.rsProcessos, sql, {Variant(numero)}, ado::adUseClient, ado::adOpenKeyset,
                ado::adLockPessimistic, -1);
    ado::Recordset& p = *r.rsProcessos;
    bool novo = p.Eof();
    if (novo) {
        p.AddNew();
        p.Fields("Registro") = Variant(numero);
        p.Fields("FATURADO") = Variant(false);
    }
    const Variant& abertura = st.Fields("DataAbertura").Value();
    if (!abertura.isNull()) p.Fields("DataAbertura") = abertura;
    if (Vazio(p.Fields("Saldo").Value())) p.Fields("Saldo") = Variant(int32_t{0});

    bool atualizar = podeAtualizar(r, numero);
    bool faturado = Verdadeiro(p.Fields("FATURADO").Value());

    r.linha = 280;
    std::string codigoCliente = TiraNulo(st.Fields("CodigoCliente").Value());
    std::string codFilial = NumeroTexto(st.Fields("CodFilial").Value().toDouble());
    if (atualizar && !faturado) {
        p.Fields("CodigoCliente") = Variant(codigoCliente);
        p.Fields("CodFilialCliente") = st.Fields("CodFilial").Value();
        p.Fields("Referencia") = Variant(TiraNulo(st.Fields("Referencia").Value()));
        p.Fields("Tipo") = Variant(std::string("Importação"));
        p.Update();
        SQLExecute(
            r.ex,
            "Update Movimentacao Set CodClienteForn = ? , CodFilCliente = ? Where Registro = ?",
            {NumeroParametro(codigoCliente), NumeroParametro(codFilial), Variant(numero)});
    }
    // Saved here, also when no client data changed.
    r.linha = 290;
    if (p.EditMode() != ado::adEditNone) p.Update();
    PontoDeTeste("processo", numero);
    FecharRs(r.rsProcessos);
    return {novo, faturado};
}

// A staged process into ProcessosAbertos; an invoiced one keeps its client and gets no data.
void gravarProcesso(Rodada& r, ado::Recordset& st, const std::string& numero, bool sabidoNovo,
                    GrupoDeProcessos& grupo) {
    const Escrito e = EscreverNovoOuBuscado(r.ex, grupo, r.rsProcessos, sabidoNovo, [&](bool novo) {
        return escreverProcesso(r, st, numero, novo);
    });
    if (!e.faturado) r.paraDados.push_back(numero);
    grupo.ConcluirProcesso(numero, [&contagem = r.ex.relatorio.contagem, novo = e.novo] {
        ++(novo ? contagem.processosNovos : contagem.processosAtualizados);
    });
}

// The staged processes that gravarStaging writes, in its order; the staging is left at its start.
std::vector<std::string> aGravar(ado::Recordset& st) {
    std::vector<std::string> numeros;
    if (st.RecordCount() == 0) return numeros;
    for (st.MoveFirst(); !st.Eof(); st.MoveNext())
        if (st.Fields("rrrFla").Value().toString() != " ")
            numeros.push_back(AteNulo(TiraNulo(st.Fields("Registro").Value())));
    st.MoveFirst();
    return numeros;
}

// The staged processes written, each saved before the next; a blank flag was examined only.
void gravarStaging(Rodada& r) {
    r.linha = 240;
    ado::Recordset& st = *r.staging;
    r.mensagemFinal = st.RecordCount() == 0 ? kSemProcessos : kSucesso;
    if (st.RecordCount() > 0) st.MoveFirst();
    const int32_t total = st.RecordCount();
    int32_t n = 0;
    GrupoDeProcessos grupo(r.ex, "Processos confirmados: ", false);
    Existentes existentes(r.ex, "ProcessosAbertos", "Registro", aGravar(st));
    size_t k = 0;  // the process's place among those to write
    while (!st.Eof()) {
        r.linha = 250;
        std::string numero = AteNulo(TiraNulo(st.Fields("Registro").Value()));
        MostraMensagem("Importando Processos - " + numero);
        AtualizaBarra(++n, total);
        if (st.Fields("rrrFla").Value().toString() != " ") {
            grupo.IniciarProcesso();
            try {
                const bool sabidoNovo = !existentes.TalvezExista(k++);
                gravarProcesso(r, st, numero, sabidoNovo, grupo);
            } catch (...) {
                // The processes of the group before this one stay; the report names this line.
                const int32_t linha = r.linha;
                grupo.Interromper();
                r.linha = linha;
                throw;
            }
        }
        st.MoveNext();
    }
    r.linha = 255;
    grupo.Confirmar();
}

// The data rows of the written processes; then the customs tables are flushed and closed.
void importarDados(Rodada& r) {
    r.linha = 300;
    FecharRs(r.rsConfig);
    if (!r.paraDados.empty()) {
        // An unattended run keeps its fixed message window open: the copy shows its progress
        // there.
        const Progresso progresso =
            r.execucao == ModoExecucao::Automatica ? Progresso::JanelaFixa : Progresso::Carregando;
        std::vector<std::string> bloqueados;
        ImportarDadosProcessos(r.ex, r.paraDados, r.limite, r.origem, progresso, &bloqueados);
        for (const auto& registro : bloqueados) adiar(r.ex, r.rejeicoes, registro);
    }
    r.cb.Commitall();
    r.cb.Finalizar();
}

// Rows left without a process: blank numbers, and data rows whose process is gone.
void limpar(Rodada& r) {
    r.linha = 310;
    SQLExecute(r.ex, "Delete from processosabertos where registro = ''");
    SQLExecute(r.ex, "Delete from DadosProcesso where registro = ''");
    if (r.ex.lista.ativa && r.ex.lista.orfaosRemovidos) return;
    if (r.ex.tipoBanco == "ACCESS")
        SQLExecute(r.ex,
                   "Delete from DadosProcesso Where Registro not in(Select registro from "
                   "ProcessosAbertos)");
    else
        SQLExecute(r.ex,
                   "Delete from DadosProcesso Where not exists (Select registro from "
                   "ProcessosAbertos where ProcessosAbertos.Registro = DadosProcesso.Registro)");
    if (r.ex.lista.ativa) r.ex.lista.orfaosRemovidos = true;
}

// The log of the rejected processes, and the closing message of a run of all processes.
void concluir(Rodada& r) {
    r.linha = 320;
    FechaMensagem();
    gravarLog(r.ex, r.rejeicoes);
    if (r.cProcesso.empty() && r.ex.relatorio.Erros() == r.problemasAntes)
        ui::MsgBox(r.mensagemFinal, ui::vbExclamation, "Importar Processos");
}

// The recordsets an ended run may have left open.
void fecharRecordsets(Rodada& r) {
    try {
        FecharRs(r.rsProcessos);
        FecharRs(r.rsDados);
        FecharRs(r.rsConfig);
    } catch (...) {
    }
}

}  // namespace

ListaDeProcessos::ListaDeProcessos(Execucao& ex) : ex_(ex), anterior_(ex.lista.ativa) {
    ex.lista.ativa = true;
}

ListaDeProcessos::~ListaDeProcessos() {
    ex_.lista.ativa = anterior_;
    if (!anterior_) ex_.lista = {};
}

void ImportarProcessos(Execucao& ex, const std::string& cProcesso, Origem origem,
                       ModoExecucao execucao) {
    Rodada r(ex, cProcesso, origem, execucao);
    try {
        lerConfiguracao(r);
        if (!lerLimite(r)) return;
        abrirTabelas(r);
        listarProcessos(r);
        criarStaging(r);
        if (!r.lista.empty()) {
            verificarListados(r);
            importarExportacao(r);
            gravarStaging(r);
        }
        importarDados(r);
        limpar(r);
        concluir(r);
    } catch (const AreaFechada&) {
        // The client import has reported its error and closed the work area: nothing more
        // can be read or flagged in this run.
        FechaMensagem();
        fecharRecordsets(r);
    } catch (...) {
        // An export process half written goes back; the error report is not part of it.
        try {
            if (ex.conexao && ex.conexao->InTransaction()) RollbackTrans(ex);
        } catch (...) {
        }
        TrataErro(ex, kLocal, r.linha);
        r.cb.Commitall();
        r.cb.Finalizar();
        FechaMensagem();
        fecharRecordsets(r);
    }
}

}  // namespace tecora
