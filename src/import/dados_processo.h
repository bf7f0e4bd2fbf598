// Process data import: the DadosProcesso row of each process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/vb.h"

namespace tecora {

// Makes sure a process just registered has its DadosProcesso row: a new row takes its tax
// switches from the client and ConfigMirabe; an existing one only gets its service type.
void InserirDadosProc(const std::string& Registro, int32_t CodigoCliente, int32_t CodFilial);

// Copies the customs data of the processes into DadosProcesso and marks each registry record
// as transferred. DataInicial (serial 0: none) skips processes registered before it.
void ImportarDadosProcessos(const std::vector<std::string>& Processos, VbDate DataInicial,
                            bool UsarRiregies, bool JanelaFixa);

}  // namespace tecora
