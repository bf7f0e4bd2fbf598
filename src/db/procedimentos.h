// The procedure-account table: 34 chart-of-accounts codes by procedure name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "db/execucao.h"

namespace tecora {

extern const std::array<const char*, 34> NomesProcedimentos;

void VerConfigPlanoContas(Execucao& ex);
// The code of a procedure by its name (one of the 34); 0 when not configured or unknown.
int16_t CodigoProcedimento(Execucao& ex, const std::string& nome);

}  // namespace tecora
