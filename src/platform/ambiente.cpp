// The POSIX side; the Win32 one is win32/ambiente.cpp.
#ifndef _WIN32
#include "platform/ambiente.h"

#include <langinfo.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string_view>

namespace tecora {

std::optional<std::string> VariavelAmbiente(const std::string& nome) {
    const char* v = std::getenv(nome.c_str());
    // An empty value counts as unset, so callers fall back to their default either way.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

void DefinirVariavelAmbiente(const std::string& nome, const std::string& valor) {
    ::setenv(nome.c_str(), valor.c_str(), 0);
}

std::string IdentificadorUsuario() { return std::to_string(::getuid()); }

long IdentificadorProcesso() { return static_cast<long>(::getpid()); }

std::vector<std::string> ArgumentosPrograma(int argc, char** argv) {
    // Copies argv[0] through argv[argc-1] unchanged, program name first.
    return std::vector<std::string>(argv, argv + argc);
}

void CaracteresDoSistemaEmUtf8() {
    // Only LC_CTYPE changes, so number formatting is untouched; a locale already in UTF-8 is left
    // as it is.
    if (std::string_view(::nl_langinfo(CODESET)) != "UTF-8") std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace tecora
#endif
