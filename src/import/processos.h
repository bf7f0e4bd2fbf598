// Process import of the customs system (IMP_PROCESSO).
#pragma once

#include <string>

#include "import/dados_processo.h"

namespace tecora {

// How the import was started: unattended, by a job of the command line, or by an operator.
enum class Execucao { Automatica, Interativa };

// Imports one process (cProcesso) or, with an empty number, every flagged process.
void ImportarProcessos(const std::string& cProcesso, Origem origem, Execucao execucao);

}  // namespace tecora
