// The console of a windowed program: the parent's, when it has one.
#include "platform/console.h"

#include <io.h>

#include <algorithm>

#include "platform/win32/utf16.h"

namespace tecora {

namespace {

bool usavel(HANDLE h) {
    return h && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void PrepararConsole() {
    // A console handle handed down by cmd works only once we share its console; redirected
    // handles (a pipe, a file) are kept as they are. Started from Explorer or from another
    // windowed program there is no console to attach to, and nothing is shown but the boxes.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!usavel(::GetStdHandle(STD_OUTPUT_HANDLE))) std::freopen("CONOUT$", "w", stdout);
    if (!usavel(::GetStdHandle(STD_ERROR_HANDLE))) std::freopen("CONOUT$", "w", stderr);
    if (!usavel(::GetStdHandle(STD_INPUT_HANDLE))) std::freopen("CONIN$", "r", stdin);
}

void EscreverSaida(std::FILE* fluxo, const std::string& texto) {
    if (texto.empty()) return;
    int fd = ::_fileno(fluxo);
    HANDLE h = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD modo = 0;
    if (h == INVALID_HANDLE_VALUE || !::GetConsoleMode(h, &modo)) {
        std::fwrite(texto.data(), 1, texto.size(), fluxo);
        return;
    }
    // The console takes UTF-16 whatever its code page; what the stream holds goes first.
    std::fflush(fluxo);
    std::wstring w = win32::amplo(texto);
    size_t feito = 0;
    while (feito < w.size()) {
        DWORD n = 0;
        DWORD pedir = static_cast<DWORD>(std::min<size_t>(w.size() - feito, 8192));
        if (!::WriteConsoleW(h, w.data() + feito, pedir, &n, nullptr) || n == 0) break;
        feito += n;
    }
}

}  // namespace tecora
