// The state the system keeps process-wide, in one object so that tests can run jobs
// repeatedly in one process.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ado/ado.h"

namespace tecora {

class clsCodeBase;

struct Contexto {
    Contexto();
    ~Contexto();

    std::string caminhoIni;    // the INI path of the command line
    std::string tipoBanco;     // "ACCESS", "FIREBIRD" or "SQLSERVER"
    std::string dirDovane;     // customs table directory, always ending in "/"
    std::string nota;          // NOTA setting (upper case)
    bool baixaDireta = false;  // direct-settlement switch
    std::string usuario;       // no login in this program: empty
    int16_t codFilial = 0;     // current branch code

    // The one connection and what built it.
    std::unique_ptr<ado::Connection> conexao;
    std::string stringConexao;
    std::string servidor, usuarioBanco;  // password is never kept here
    int32_t registrosAfetados = 0;

    // Shared SQL text left by the next-code lookups and the jobs.
    std::string sqlCompartilhado;

    // The work-area object for the customs tables (created on first use by the importers).
    clsCodeBase& codeBase();
    std::shared_ptr<clsCodeBase> codeBase_;

    // Procedure-account codes by procedure (see procedimentos.h).
    std::array<int16_t, 34> procedimentos{};

    // Problems reported during the run (error boxes, HISTINTEGRACAO rows, processes left for
    // the next run because their customs record was locked): exit status 3.
    int problemasReportados = 0;

    // What start-up has to say in the run log about this run beyond its boxes (why it waited
    // for, or gave up on, another workstation's job).
    std::vector<std::string> linhasRegistro;

    // A dry run: the job runs against the real data, but nothing it changes stays (one database
    // transaction rolled back at the end, customs writes kept in memory, no INI or Import.log
    // written) and the interface file gets a name the receiver does not take.
    bool ensaio = false;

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
        int lancamentosGravados = 0;  // fees and taxes posted (committed per process)
        std::vector<std::pair<std::string, int>> arquivos;    // interface files, record counts
        int clientesNovos = 0, clientesAtualizados = 0;       // Clientes rows saved
        int processosNovos = 0, processosAtualizados = 0;     // ProcessosAbertos rows saved
        int processosConfirmados = 0, gruposConfirmados = 0;  // data rows committed, in groups
        std::vector<Lancamento> lancamentos;                  // committed postings
        std::vector<Lancamento> lancamentosPendentes;         // of the transaction still open
        int movimentosMarcados = 0;                           // payables marked as sent
        int envios = 0;                      // LOGINTEGRACAO rows of the invoices sent
        int historicoIntegracao = 0;         // HISTINTEGRACAO rows written
        int historico = 0;                   // HISTORICO rows written
        int historicoIntegracaoApagado = 0;  // HISTINTEGRACAO rows of processes sent
        // History rows written inside the open transaction: they stay only if it is committed.
        // The statements of its HISTORICO rows are kept: a rollback must not take an error
        // report with the work it reports, so they are written again after it.
        struct {
            int historicoIntegracao = 0, historico = 0;
            std::vector<std::string> insercoesHistorico;
        } pendentes;
        std::vector<std::string> recusados;  // processes the import rejected, with the reason
    };
    Contagem contagem;
    // Counts a history row just written (HISTORICO or HISTINTEGRACAO), as pending while a
    // transaction is open; `insercao`, the statement of a HISTORICO row, is then kept with it.
    void contarHistorico(bool integracao, const std::string& insercao = {});

    // Next keys of the tables a run writes, counted up from one read of each table's highest
    // key while the run keeps them (CodigosDaExecucao in dialeto.h).
    bool guardaCodigos = false;
    std::map<std::string, int32_t> proximosCodigos;

    // Wait between the retries of a next-code lookup that met a lock.
    float segundosEntreTentativas = 2;

    // Clears everything but the connection (tests reuse one process).
    void reiniciar();
};

Contexto& ctx();

}  // namespace tecora
