// A run of the program with its block in the run log and, in batch, a summary line on stderr.
#pragma once

#include <string>
#include <vector>

#include "db/execucao.h"

namespace tecora {

// ExecutarLinhaComando, with every box and answer, the counts of what the job did and the exit
// status appended to the run log (CaminhoRegistro()) as one block. A dry run (`ensaio`) prints
// its report (RelatorioEnsaio) on stdout and puts the same lines in its block.
int ExecutarRegistrando(const std::string& linhaComando, bool instanciaUnica = false,
                        bool ensaio = false);

// What a real run would have done, from a dry run's counts: one "name: value" line each.
std::vector<std::string> RelatorioEnsaio(const Contagem& c);

}  // namespace tecora
