// The accounting interface files for ACON2000: code links, the receivables file
// (ACON2000_FATURAMENTO) and the payables file (ACON2000_LANCAMENTOS).
#pragma once

#include <cstdint>
#include <string>

#include "db/execucao.h"
#include "db/vinculos.h"
#include "platform/vb.h"

namespace tecora {

// ACON2000_FATURAMENTO: receivables changed since the last run.
// ACON2000_LANCAMENTOS: payables pending integration.
// The argument is the family INI file; only its output directory is read.
void GerarArquivo_ACON2000_FATURA(Execucao& ex, const std::string& caminhoIni);
void GerarArquivo_ACON2000_LANCAMENTOS(Execucao& ex, const std::string& caminhoIni);

// The rightmost `Largura` characters of `Largura` zeros followed by the number's text.
std::string PreencheZeros(int16_t Largura, double Valor);

// The output directory of the interface files: INI section "Dados", key "Dados", with the
// separator appended.
std::string DiretorioInterface(const std::string& caminhoIni);

}  // namespace tecora
