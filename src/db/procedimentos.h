// The procedure-account table: 34 chart-of-accounts codes by procedure name.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tecora {

extern const std::array<const char*, 34> NomesProcedimentos;

void VerConfigPlanoContas();
// The code of a procedure by its name (one of the 34); 0 when not configured or unknown.
int16_t CodigoProcedimento(const std::string& nome);

}  // namespace tecora
