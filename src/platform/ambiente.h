// The process environment, read through one place so that every system reads it the same way.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tecora {

// The variable's value; nullopt when it is not set or empty.
std::optional<std::string> VariavelAmbiente(const std::string& nome);
// Sets the variable unless it is already set (for libraries that read it when first used).
void DefinirVariavelAmbiente(const std::string& nome, const std::string& valor);
// The system's number of the account running the program, as text.
std::string IdentificadorUsuario();
// The system's number of this process.
long IdentificadorProcesso();
// The program's arguments in UTF-8, the program's name first: argv as given on POSIX, the
// process's UTF-16 command line split by the system's rules on Windows (argv there is in the
// ANSI code page, which cannot hold every path).
std::vector<std::string> ArgumentosPrograma(int argc, char** argv);
// Makes the process's character set UTF-8 for libraries that turn text into file names with
// it; a program that never chose a locale is in "C" (ASCII). Numbers are left alone.
void CaracteresDoSistemaEmUtf8();

}  // namespace tecora
