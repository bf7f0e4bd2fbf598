#include "ado/driver.h"

#include "platform/ambiente.h"

namespace tecora::ado::driver {

void erro(int32_t numero) { throw AdoError(numero, descricaoVb(numero)); }
void erro(int32_t numero, const std::string& descricao) { throw AdoError(numero, descricao); }

bool preparadosLigados() { return VariavelAmbiente("TECORA_PREPARADOS").value_or("1") != "0"; }

}  // namespace tecora::ado::driver
