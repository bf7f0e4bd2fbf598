/*
 * Gives Contexto one shared code-base object, made the first time it is asked for.
 */
#include "db/contexto.h"
#include "dbf/clsCodeBase.h"

namespace tecora {

clsCodeBase& Contexto::codeBase() {
    if (!codeBase_) codeBase_ = std::make_shared<clsCodeBase>();
    return *codeBase_;
}

}  // namespace tecora
