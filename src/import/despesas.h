// Fee and tax import of the customs system (IMP_DESPESAS).
#pragma once

#include <string>

namespace tecora {

// Imports the fees of the processes (numbers separated by ";").
void ImportarLanctos(const std::string& processos, bool automatico);

}  // namespace tecora
