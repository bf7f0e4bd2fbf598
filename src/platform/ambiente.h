// The process environment, read through one place so that every system reads it the same way.
#pragma once

#include <optional>
#include <string>

namespace tecora {

// The variable's value; nullopt when it is not set or empty.
std::optional<std::string> VariavelAmbiente(const std::string& nome);

}  // namespace tecora
