// Process data import: the DadosProcesso row of each process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora {

// The customs table that holds the processes.
enum class Origem { Riregi, Riregies };

// Where the copy shows its progress: the fixed message window that an unattended run keeps
// open, or the loading-data window of its own.
enum class Progresso { JanelaFixa, Carregando };

// The work area's name of the process table (table and index alike).
std::string TabelaProcessos(Origem origem);

// Makes sure a process just registered has its DadosProcesso row: a new row takes its tax
// switches from the client and ConfigMirabe; an existing one only gets its service type.
void InserirDadosProc(Execucao& ex, const std::string& Registro, int32_t CodigoCliente,
                      int32_t CodFilial);

// Copies the customs data of the processes into DadosProcesso and marks each registry record
// as transferred once its row is saved, so that a run cut short leaves every process it did not
// finish flagged for the next one. DataInicial (serial 0: none) skips processes registered
// before it. Processes whose registry record another user kept locked are left flagged and,
// when `bloqueados` is given, added to it.
void ImportarDadosProcessos(Execucao& ex, const std::vector<std::string>& Processos,
                            VbDate DataInicial, Origem origem, Progresso progresso,
                            std::vector<std::string>* bloqueados = nullptr);

}  // namespace tecora
