// Process import of the customs system (IMP_PROCESSO).
#pragma once

#include <string>

namespace tecora {

// Imports one process (cProcesso) or, with an empty number, every flagged process.
void ImportarProcessos(const std::string& cProcesso, bool usarRiregies, bool automatico);

}  // namespace tecora
