// Client import of the customs system (RIIMPO into Clientes).
#pragma once

#include <cstdint>
#include <string>

#include "db/execucao.h"

namespace tecora {

// Imports one client (its RIIMPO code) or, with an empty code, every client flagged for
// transfer. A branch code of 0 becomes 1 (the caller sees the change). Runs on the shared work
// area, which the caller has loaded and initialised; on an error the work area is closed.
void ImportarClientes(Execucao& ex, const std::string& codigoCliente, int32_t& codFilial);

}  // namespace tecora
