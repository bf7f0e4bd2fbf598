#include "ado/driver.h"

namespace tecora::ado::driver {

void erro(int32_t numero) { throw AdoError(numero, descricaoVb(numero)); }
void erro(int32_t numero, const std::string& descricao) { throw AdoError(numero, descricao); }

}  // namespace tecora::ado::driver
