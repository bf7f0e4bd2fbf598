/*
 * Shared helpers of the driver layer: how long a connection waits, read from
 * TECORA_ESPERA_CONEXAO_S; whether prepared statements are kept; and the helpers that build an
 * AdoError from an ADO error number and throw it.
 */
#include "ado/driver.h"

#include <cstdlib>

#include "platform/ambiente.h"

namespace tecora::ado::driver {

int EsperaConexaoSegundos() {
    if (auto v = VariavelAmbiente("TECORA_ESPERA_CONEXAO_S")) {
        char* fim = nullptr;
        long n = std::strtol(v->c_str(), &fim, 10);
        // Only a whole decimal number from 1 to 3600 counts: "30" gives 30, while "30s" or "0"
        // fall back to 15.
        if (fim && fim != v->c_str() && *fim == '\0' && n > 0 && n <= 3600)
            return static_cast<int>(n);
    }
    return 15;
}

void erroSemResposta(const std::string& endereco, const std::string& detalhe, int64_t nativo) {
    throw AdoError(adErrConnection,
                   "o servidor não responde: " + endereco + " (sem resposta em " +
                       std::to_string(EsperaConexaoSegundos()) + " s; TECORA_ESPERA_CONEXAO_S) - " +
                       detalhe,
                   nativo, CausaConexao::SemResposta);
}

void erro(int32_t numero) { throw AdoError(numero, descricaoVb(numero)); }
void erro(int32_t numero, const std::string& descricao) { throw AdoError(numero, descricao); }

bool preparadosLigados() { return VariavelAmbiente("TECORA_PREPARADOS").value_or("1") != "0"; }

}  // namespace tecora::ado::driver
