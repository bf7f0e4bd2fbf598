/*
 * Runs one job and keeps a log of it. ExecutarRegistrando parses the command line, appends an
 * opening line to the log before the run and an end block after it, and records each box the user
 * interface shows while Executar works. A dry run gets its counts from RelatorioEnsaio, whose
 * "label: value" lines go into the log and to standard output. Batch runs with no interactive
 * interface also print a one-line summary to standard error.
 */
#include "startup/registro_execucao.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <utility>

#include "db/banco.h"
#include "db/execucao.h"
#include "platform/console.h"
#include "platform/ini.h"
#include "platform/interrupcao.h"
#include "platform/registro.h"
#include "platform/ui.h"
#include "startup/pedido.h"
#include "startup/sub_main.h"

namespace tecora {

namespace {

// Words for an exit status in the stderr summary; any code not listed reads as "?".
const char* textoStatus(int status) {
    switch (status) {
        case SaidaOk:
            return "ok";
        case SaidaInicio:
            return "encerrado no início";
        case SaidaJobInvalido:
            return "job inválido";
        case SaidaComProblemas:
            return "com problemas";
        case SaidaOutraInstancia:
            return "outra instância em execução";
        default:
            return "?";
    }
}

// A job element of the summary line: a list of thousands of processes is cut.
std::string resumido(const std::string& job) {
    // Example: "J:P001:...:P040" is 201 characters. The last ':' at or before index 100 is at 96,
    // so "J:P001:...:P019" is kept, and the 20 colons after it plus one give "(mais 21
    // processos)", P020 to P040.
    if (job.size() <= 120) return job;
    size_t n = job.rfind(':', 100);
    // With no ':' in the first 101 characters, or only one at index 0 that would keep nothing, the
    // cut falls at 100 and the count includes the element it splits.
    if (n == std::string::npos || n == 0) n = 100;
    size_t resto = std::count(job.begin() + static_cast<std::ptrdiff_t>(n) + 1, job.end(), ':') + 1;
    return job.substr(0, n) + ":... (mais " + std::to_string(resto) + " processos)";
}

// An amount in plain invariant form with two decimals.
std::string valor(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

}  // namespace

// Every line keeps a ": " after its label, since ExecutarRegistrando splits each line at the first
// one into a count's name and value.
std::vector<std::string> RelatorioEnsaio(const Contagem& c) {
    std::vector<std::string> r;
    auto n = [](int x) { return std::to_string(x); };
    r.push_back("processos importados: " + n(c.processosImportados));
    r.push_back("processos em ProcessosAbertos: " + n(c.processosNovos) + " novos, " +
                n(c.processosAtualizados) + " atualizados");
    r.push_back("clientes: " + n(c.clientesNovos) + " novos, " + n(c.clientesAtualizados) +
                " atualizados");
    int movimentos = 0, lancamentos = 0;
    double total = 0;
    std::map<std::pair<int, int>, double> clientes;
    std::map<std::string, double> processos;
    std::map<int, double> contas;
    for (const auto& l : c.lancamentos) {
        // The flags are added as 0 or 1, so one entry can count in both Movimentacao and
        // Lancamentos.
        movimentos += l.movimento;
        lancamentos += l.lancamento;
        total += l.valor;
        // Client and process balances add only Movimentacao entries, bank-account balances add any
        // entry with a nonzero account, and the total adds every entry. The maps list them sorted
        // by key, client code before branch.
        if (l.movimento) {
            clientes[{l.codCliente, l.codFilialCliente}] += l.valor;
            processos[l.registro] += l.valor;
        }
        if (l.codConta != 0) contas[l.codConta] += l.valor;
    }
    r.push_back("lançamentos gravados: " + n(c.lancamentosGravados) + " (Movimentacao " +
                n(movimentos) + ", Lancamentos " + n(lancamentos) + "), total " + valor(total));
    for (const auto& l : c.lancamentos)
        r.push_back("lançamento: processo " + l.registro + ", plano de contas " +
                    std::to_string(l.codPlanoContas) + ", valor " + valor(l.valor) +
                    (l.movimento ? ", Movimentacao" : "") + (l.lancamento ? ", Lancamentos" : ""));
    for (const auto& [chave, v] : clientes)
        r.push_back("saldo do cliente " + std::to_string(chave.first) + " (filial " +
                    std::to_string(chave.second) + "): " + valor(v));
    for (const auto& [registro, v] : processos)
        r.push_back("saldo do processo " + registro + ": " + valor(v));
    for (const auto& [conta, v] : contas)
        r.push_back("saldo da conta bancária " + std::to_string(conta) + ": " + valor(v));
    for (const auto& [arquivo, registros] : c.arquivos)
        r.push_back("arquivo de prévia: " + arquivo + " (" + n(registros) + " registros)");
    r.push_back("movimentos marcados como enviados: " + n(c.movimentosMarcados));
    r.push_back("linhas em LOGINTEGRACAO: " + n(c.envios));
    r.push_back("linhas em HISTINTEGRACAO: " + n(c.historicoIntegracao) + " gravadas, " +
                n(c.historicoIntegracaoApagado) + " apagadas");
    r.push_back("linhas em HISTORICO: " + n(c.historico));
    r.push_back("processos recusados: " + n(static_cast<int>(c.recusados.size())));
    for (const auto& x : c.recusados) r.push_back("recusado: " + x);
    return r;
}

// Returns Executar's status unchanged; a log that fails to be written never changes it and only
// shows on stderr.
int ExecutarRegistrando(const std::string& linhaComando, bool instanciaUnica, bool ensaio) {
    RegistroExecucao registro(linhaComando, ensaio ? "ensaio" : "execução");
    const Pedido pedido = LerPedido(linhaComando);
    const std::string& job = pedido.textoJob;
    if (!pedido.caminhoIni.empty()) registro.linha("INI: " + pedido.caminhoIni);
    if (!job.empty()) {
        // The job name alone, up to the first ':' (the whole element when there is none); the
        // processes follow on their own line.
        registro.linha("job: " + job.substr(0, job.find(':')));
        std::string processos;
        for (const auto& p : pedido.processos) processos += (processos.empty() ? "" : ", ") + p;
        // Logged even when the list names no process, so an empty line shows that a ':' was given.
        if (pedido.comLista) registro.linha("processos: " + processos);
    }

    // A run killed on the way leaves at least this line; one ended by a signal, its end too.
    std::string caminho = CaminhoRegistro(), erro;
    AcrescentarRegistro(caminho, registro.abertura(), 1024 * 1024, 3);
    // Gives the interruption handling this log's path, so a run ended by a signal can write its
    // end here; the empty path after the run takes it back.
    RegistroDaInterrupcao(caminho);

    // Each box shown during the run is logged with its answer. The observer refers to registro, so
    // it is removed as soon as Executar returns.
    ui::Observar([&registro](const std::string& tipo, const std::string& titulo,
                             const std::string& texto, const std::string& resposta) {
        registro.caixa(tipo, titulo, texto, resposta);
    });
    Execucao ex;
    ex.ensaio = ensaio;
    int status = Executar(ex, pedido, instanciaUnica);
    ui::Observar(nullptr);

    for (const auto& l : ex.relatorio.linhas) registro.linha(l);
    const Contagem& c = ex.relatorio.contagem;
    // Where the run went; its password was hidden when the string was made.
    if (!c.conexao.empty()) registro.contagem("conexão", c.conexao);
    // A dry run that start-up stopped (another run held the installation, a missing INI, ...)
    // did nothing: a report of zeros would read as "a real run would do nothing".
    bool jobRodou = status == SaidaOk || status == SaidaComProblemas;
    // Only ok and com problemas count as the job having run.
    if (ensaio && !jobRodou) {
        registro.linha("ensaio: o job não foi executado");
    } else if (ensaio) {
        // Up to where the job went: a job that failed halfway reports what came before.
        std::string relatorio =
            "Ensaio: nada foi gravado; uma execução real teria feito o seguinte.\n";
        for (const auto& l : RelatorioEnsaio(c)) {
            relatorio += l + "\n";
            size_t p = l.find(": ");
            registro.contagem(l.substr(0, p), l.substr(p + 2));
        }
        // A run that another instance kept from its job has nothing to report.
        if (status != SaidaOutraInstancia) {
            EscreverSaida(stdout, relatorio);
            std::fflush(stdout);
        }
    } else {
        registro.contagem("processos importados", std::to_string(c.processosImportados));
        // Confirmed processes appear only when at least one group was confirmed.
        if (c.gruposConfirmados > 0)
            registro.contagem("processos confirmados",
                              std::to_string(c.processosConfirmados) + " em " +
                                  std::to_string(c.gruposConfirmados) + " grupos");
        registro.contagem("lançamentos gravados", std::to_string(c.lancamentosGravados));
        for (const auto& [arquivo, registros] : c.arquivos)
            registro.contagem("arquivo gravado",
                              arquivo + " (" + std::to_string(registros) + " registros)");
        // What made the status 3 besides the boxes above: the processes not imported.
        if (!c.recusados.empty()) {
            registro.contagem("processos recusados", std::to_string(c.recusados.size()));
            for (const auto& r : c.recusados) registro.contagem("recusado", r);
        }
    }

    // The end block with the status; on failure erro receives the reason, which the messages below
    // use.
    bool gravado = AcrescentarRegistro(caminho, registro.bloco(status), 1024 * 1024, 3, &erro);
    RegistroDaInterrupcao("");

    // Another instance of this machine ends silently; every other batch run, one that gave up
    // on another workstation's job included, says in one line what it did.
    const bool silenciosa = status == SaidaOutraInstancia && ex.relatorio.linhas.empty();
    // Interactive runs stay silent here unless the log could not be written. Batch runs print the
    // summary, except another instance of this machine that produced no report lines.
    if (!silenciosa && !ui::atual().interativo()) {
        std::string resumo = "Tecora: " + std::string(ensaio ? "ensaio " : "") +
                             (job.empty() ? std::string("(sem job)") : resumido(job)) + " status " +
                             std::to_string(status) + " (" + textoStatus(status) +
                             "); processos importados " + std::to_string(c.processosImportados) +
                             ", lançamentos gravados " + std::to_string(c.lancamentosGravados) +
                             ", arquivos gravados " + std::to_string(c.arquivos.size()) + "; ";
        // The summary ends with where the log went or why it was not written.
        resumo += gravado ? "registro em " + caminho : "registro não gravado: " + erro;
        EscreverSaida(stderr, resumo + "\n");
    } else if (!gravado) {
        EscreverSaida(stderr, "Tecora: registro não gravado: " + erro + "\n");
    }
    return status;
}

}  // namespace tecora
