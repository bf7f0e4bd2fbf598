// Financial posting of one fee: the movement, the balances, the statement of charges, the
// expected documents and, for the "KN" installation, settlement and bank balance.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/vb.h"

namespace tecora {

// Posts one amount. `Valor` (the customs text, positive) is replaced by the negated amount.
// Returns false when an error was reported (nothing more of this call runs); the caller
// decides what happens to its transaction.
bool GravaLancto(int32_t CodPlanoContas, std::string& Valor, int16_t CodigoCliente,
                 int16_t CodFilialCliente, const std::string& Registro, bool PagoPeloCliente,
                 const std::string& DataLancto);
void GravaDocumentosAnexos(int32_t Codigo, bool LancamentoFinanceiro, int32_t CodPlanoContas,
                           const std::string& Registro);
void AtualizaSaldoConta(int16_t CodConta, double Valor,
                        const std::optional<VbDate>& DataBaixa = std::nullopt);

// Attempts of a posting that meets a key collision with another writer.
constexpr int TentativasColisao = 5;

}  // namespace tecora
