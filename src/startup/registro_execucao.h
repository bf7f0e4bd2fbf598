// A run of the program with its block in the run log and, in batch, a summary line on stderr.
#pragma once

#include <string>

namespace tecora {

// ExecutarLinhaComando, with every box and answer, the counts of what the job did and the exit
// status appended to the run log (CaminhoRegistro()) as one block.
int ExecutarRegistrando(const std::string& linhaComando, bool instanciaUnica = false);

}  // namespace tecora
