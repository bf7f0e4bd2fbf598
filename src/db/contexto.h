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

    // What the run did, for the run log; counted where the work is done, once it is committed.
    struct Contagem {
        int processosImportados = 0;  // DadosProcesso rows written by the process import
        int lancamentosGravados = 0;  // fees and taxes posted (committed per process)
        std::vector<std::pair<std::string, int>> arquivos;  // interface files, record counts
    };
    Contagem contagem;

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
