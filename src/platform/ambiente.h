// The process environment, read through one place so that every system reads it the same way.
#pragma once

#include <optional>
#include <string>

namespace tecora {

// The variable's value; nullopt when it is not set or empty.
std::optional<std::string> VariavelAmbiente(const std::string& nome);
// Sets the variable unless it is already set (for libraries that read it when first used).
void DefinirVariavelAmbiente(const std::string& nome, const std::string& valor);
// The system's number of the account running the program, as text.
std::string IdentificadorUsuario();
// Makes the process's character set UTF-8 for libraries that turn text into file names with
// it; a program that never chose a locale is in "C" (ASCII). Numbers are left alone.
void CaracteresDoSistemaEmUtf8();

}  // namespace tecora
