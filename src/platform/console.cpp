// The POSIX side; the Win32 one is win32/console.cpp.
#ifndef _WIN32
#include "platform/console.h"

namespace tecora {

void PrepararConsole() {}

void EscreverSaida(std::FILE* fluxo, const std::string& texto) {
    std::fwrite(texto.data(), 1, texto.size(), fluxo);
}

}  // namespace tecora
#endif
