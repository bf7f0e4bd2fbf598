// Code links of VINCULOS between internal codes and the codes of an accounting system.
#pragma once

#include <cstdint>
#include <string>

#include "platform/vb.h"

namespace tecora {

// The other code of a link of VINCULOS: COD_AUX when CodRavik is given, else COD_RAVIK
// (trimmed text); the code typed by the user for a missing link (then stored); the integer 0
// when the link is missing and not asked for, or the answer is empty; Empty after an error
// (reported through TrataErro).
Variant ConsultaVinculos(const std::string& Integracao, const std::string& Tabela,
                         const std::string& CodRavik, int16_t CodFilial, int16_t CodCliente,
                         bool IgnorarVinculo, const std::string& CodAux, bool NaoPerguntar);

}  // namespace tecora
