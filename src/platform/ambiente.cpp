#include "platform/ambiente.h"

#include <cstdlib>

namespace tecora {

std::optional<std::string> VariavelAmbiente(const std::string& nome) {
    const char* v = std::getenv(nome.c_str());
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace tecora
