// Financial posting of one fee: the movement, the balances, the statement of charges, the
// expected documents and, for the "KN" installation, settlement and bank balance.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/execucao.h"
#include "platform/vb.h"

namespace tecora {

// Who pays a fee: the broker (a movement charged to the client's and the process's balances)
// or the client directly (only a posting in the process's statement of charges).
enum class Pagador { Comissaria, Cliente };
// The table of the code whose expected documents are recorded: a movement of Movimentacao
// (kept in LancSotalu) or a posting of Lancamentos (kept in Lancamento).
enum class OrigemCodigo { Movimentacao, Lancamentos };

// What every posting of a group of processes reads alike: the bank account the payments go out
// of and the expected documents of each account. Read by the first posting that needs them and
// reused by the others, one round trip each instead of one per posting; the caller forgets them
// when a group begins, so that a change made meanwhile reaches the next group.
struct LeiturasDoGrupo {
    std::optional<int16_t> codConta;  // CONFIGMIRABE.CODCONTA, 1 when empty or 0
    // DocumentosPadrao's names by CodPlanoContas, as DocumentosAnexos stores them.
    std::map<int32_t, std::vector<std::string>> documentos;

    void Esquecer() {
        codConta.reset();
        documentos.clear();
    }
};

// Posts one amount, `Valor` (the customs text, positive) negated. Returns false when an error
// was reported (nothing more of this call runs); the caller decides what happens to its
// transaction. Without `leituras` the bank account and the expected documents are read anew.
bool GravaLancto(Execucao& ex, int32_t CodPlanoContas, const std::string& Valor,
                 int16_t CodigoCliente, int16_t CodFilialCliente, const std::string& Registro,
                 Pagador PagoPor, const std::string& DataLancto,
                 LeiturasDoGrupo* leituras = nullptr);
void GravaDocumentosAnexos(Execucao& ex, int32_t Codigo, OrigemCodigo Origem,
                           int32_t CodPlanoContas, const std::string& Registro,
                           LeiturasDoGrupo* leituras = nullptr);
void AtualizaSaldoConta(Execucao& ex, int16_t CodConta, double Valor,
                        const std::optional<VbDate>& DataBaixa = std::nullopt);

// Attempts of a posting that meets a key collision with another writer.
constexpr int TentativasColisao = 5;

}  // namespace tecora
