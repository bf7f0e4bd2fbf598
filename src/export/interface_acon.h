// The accounting interface files for ACON2000: code links, the receivables file
// (ACON2000_FATURAMENTO) and the payables file (ACON2000_LANCAMENTOS).
#pragma once

#include <cstdint>
#include <string>

#include "platform/vb.h"

namespace tecora {

// ACON2000_FATURAMENTO: receivables changed since the last run.
// ACON2000_LANCAMENTOS: payables pending integration.
// The argument is the family INI file; only its output directory is read.
void GerarArquivo_ACON2000_FATURA(const std::string& caminhoIni);
void GerarArquivo_ACON2000_LANCAMENTOS(const std::string& caminhoIni);

// The other code of a link of VINCULOS: COD_AUX when CodRavik is given, else COD_RAVIK
// (trimmed text); the code typed by the user for a missing link (then stored); the integer 0
// when the link is missing and not asked for, or the answer is empty; Empty after an error
// (reported through TrataErro).
Variant ConsultaVinculos(const std::string& Integracao, const std::string& Tabela,
                         const std::string& CodRavik, int16_t CodFilial, int16_t CodCliente,
                         bool IgnorarVinculo, const std::string& CodAux, bool NaoPerguntar);

// The rightmost `Largura` characters of `Largura` zeros followed by the number's text.
std::string PreencheZeros(int16_t Largura, double Valor);

// The output directory of the interface files: INI section "Dados", key "Dados", with the
// separator appended.
std::string DiretorioInterface(const std::string& caminhoIni);

}  // namespace tecora
