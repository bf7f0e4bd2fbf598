// Code links of VINCULOS between internal codes and the codes of an accounting system.
#pragma once

#include <cstdint>
#include <string>

#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora {

// Whether ConsultaVinculos looks the link up at all: Ignorar hands CodRavik back untouched.
enum class Vinculo { Consultar, Ignorar };
// A link that VINCULOS lacks: asked for with an input box and stored, or answered with 0 at once
// (the interface files, which report it instead).
enum class VinculoAusente { Perguntar, NaoPerguntar };

// The other code of a link of VINCULOS: COD_AUX when CodRavik is given, else COD_RAVIK
// (trimmed text); the code typed by the user for a missing link (then stored); the integer 0
// when the link is missing and not asked for, or the answer is empty; Empty after an error
// (reported through TrataErro).
Variant ConsultaVinculos(Execucao& ex, const std::string& Integracao, const std::string& Tabela,
                         const std::string& CodRavik, int16_t CodFilial, int16_t CodCliente,
                         Vinculo IgnorarVinculo, const std::string& CodAux,
                         VinculoAusente NaoPerguntar);

}  // namespace tecora
