// The accounting interface files for ACON2000: receivables and payables.
#pragma once

#include <string>

namespace tecora {

// ACON2000_FATURAMENTO: receivables changed since the last run.
void GerarArquivo_ACON2000_FATURA(const std::string& caminhoIni);
// ACON2000_LANCAMENTOS: payables pending integration.
void GerarArquivo_ACON2000_LANCAMENTOS(const std::string& caminhoIni);

}  // namespace tecora
