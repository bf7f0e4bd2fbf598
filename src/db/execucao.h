// The run: what start-up builds for one job and hands to it (the request's settings, the
// connection, the customs work area, the report). Nothing of a run outlives it: a second run in
// the same process (the tests) starts from a new one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ado/ado.h"

namespace tecora {

class clsCodeBase;

// Exit status of the program.
enum SaidaPrograma {
    SaidaOk = 0,
    SaidaInicio = 1,          // start-up ended the program
    SaidaJobInvalido = 2,     // invalid job name
    SaidaComProblemas = 3,    // the job ran but reported at least one problem
    SaidaOutraInstancia = 4,  // another instance was running
};

// One fee or tax posted: its amount (as booked, negative for a payment) and what it touched.
struct Lancamento {
    std::string registro;
    int32_t codPlanoContas = 0;
    double valor = 0;
    bool movimento = false;   // a Movimentacao row, with the client's and process's balances
    bool lancamento = false;  // a Lancamentos row
    int16_t codCliente = 0, codFilialCliente = 0;
    int16_t codConta = 0;  // the bank account whose balance moved; 0 when none
};

// What the run did, for the run log; counted where the work is done, once it is committed.
struct Contagem {
    std::string conexao;          // the run's connection string, its password hidden
    int processosImportados = 0;  // DadosProcesso rows written by the process import
    int lancamentosGravados = 0;  // fees and taxes posted (counted once committed)
    std::vector<std::pair<std::string, int>> arquivos;    // interface files, record counts
    int clientesNovos = 0, clientesAtualizados = 0;       // Clientes rows saved
    int processosNovos = 0, processosAtualizados = 0;     // ProcessosAbertos rows saved
    int processosConfirmados = 0, gruposConfirmados = 0;  // data rows committed, in groups
    std::vector<Lancamento> lancamentos;                  // committed postings
    std::vector<Lancamento> lancamentosPendentes;         // of the transaction still open
    int movimentosMarcados = 0;                           // payables marked as sent
    int envios = 0;                                       // LOGINTEGRACAO rows of the invoices sent
    int historicoIntegracao = 0;                          // HISTINTEGRACAO rows written
    int historico = 0;                                    // HISTORICO rows written
    int historicoIntegracaoApagado = 0;                   // HISTINTEGRACAO rows of processes sent
    // History rows written inside the open transaction: they stay only if it is committed.
    // The statements of its HISTORICO rows are kept: a rollback must not take an error
    // report with the work it reports, so they are written again after it.
    struct Pendentes {
        int historicoIntegracao = 0, historico = 0;
        std::vector<std::string> insercoesHistorico;
    } pendentes;
    std::vector<std::string> recusados;  // processes asked for and not imported, with the reason
};

// What the run did and what went wrong: the only source of a non-zero status. Start-up ends a
// run with its own status (1, 2, 4); a job that reported any problem (an error box, a
// work-area error, a history row, a process asked for and not imported) ends with 3.
class Relatorio {
  public:
    Contagem contagem;
    // What start-up has to say in the run log beyond its boxes (why it waited for, or gave up
    // on, another workstation's job).
    std::vector<std::string> linhas;

    // An error reported to the operator or to the history (one box or row each).
    void Erro() { ++erros_; }
    // A process the job was asked for and did not import.
    void Recusado(const std::string& processo, const std::string& motivo);
    // Start-up or the job's dispatch ended the run with `status`.
    void Encerrar(int status) { encerramento_ = status; }

    int Erros() const { return erros_; }
    int Status() const;

  private:
    int erros_ = 0;
    int encerramento_ = -1;
};

struct Execucao {
    Execucao();
    ~Execucao();
    Execucao(const Execucao&) = delete;
    Execucao& operator=(const Execucao&) = delete;

    std::string caminhoIni;       // the INI path of the command line
    std::string tipoBanco;        // "ACCESS", "FIREBIRD" or "SQLSERVER"
    std::string dirDovane;        // customs table directory, always ending in "/"
    std::string despesasVigilux;  // fee codes that flag a process for Vigilux (DESP_VIGILUX)
    std::string nota;             // NOTA setting (upper case)
    bool baixaDireta = false;     // direct-settlement switch
    std::string usuario;          // no login in this program: empty
    int16_t codFilial = 0;        // current branch code

    // The one connection and what built it.
    std::unique_ptr<ado::Connection> conexao;
    std::string servidor, usuarioBanco;  // password is never kept here

    // The work-area object for the customs tables (created on first use by the importers); its
    // errors go into the report.
    clsCodeBase& codeBase();
    // The work area if one is open, without creating it; a new, empty one.
    clsCodeBase* codeBaseAberto() { return codeBase_.get(); }
    void reiniciarCodeBase();

    // Procedure-account codes by procedure (see procedimentos.h).
    std::array<int16_t, 34> procedimentos{};

    Relatorio relatorio;

    // A dry run: the job runs against the real data, but nothing it changes stays (one database
    // transaction rolled back at the end, customs writes kept in memory, no INI or Import.log
    // written) and the interface file gets a name the receiver does not take.
    bool ensaio = false;

    // Counts a history row just written (HISTORICO or HISTINTEGRACAO), as pending while a
    // transaction is open; `insercao`, the statement of a HISTORICO row, is then kept with it.
    void contarHistorico(bool integracao, const std::string& insercao = {});

    // Next keys of the tables a run writes, counted up from one read of each table's highest
    // key while the run keeps them (CodigosDaExecucao in dialeto.h).
    bool guardaCodigos = false;
    std::map<std::string, int32_t> proximosCodigos;

    // A job that imports a list of processes one by one (ListaDeProcessos in processos.h):
    // what the list's processes share.
    struct {
        bool ativa = false;
        bool orfaosRemovidos = false;  // the data rows whose process is gone were removed
        std::string campoChave;        // the RIIMPO key field the first process found
        // Import.log was started by an earlier process of the list: a later one adds to it, so
        // the file an earlier box named is still there, with all the list's rejections (each
        // line once: the fee import tries a rejected process again).
        bool logIniciado = false;
        std::set<std::string> linhasLog;
    } lista;

    // Wait between the retries of a next-code lookup that met a lock.
    float segundosEntreTentativas = 2;

  private:
    std::unique_ptr<clsCodeBase> codeBase_;
};

}  // namespace tecora
