// Entry routines of the import jobs that this build does not offer yet: each reports through
// the error report that it is not available, and returns.
#include "db/erros.h"
#include "import/processos.h"
#include "platform/vb.h"

namespace tecora {

namespace {
constexpr int32_t ErroNaoDisponivel = 445;  // VB: object does not support this action
}

void ImportarProcessos(const std::string&, bool, bool) {
    try {
        throw VbError(ErroNaoDisponivel, "A importação de processos ainda não está disponível");
    } catch (...) {
        TrataErro(" modImportDados.ImportarProcessos ", 10);
    }
}


}  // namespace tecora
