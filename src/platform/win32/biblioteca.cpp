#include "platform/biblioteca.h"

#include "platform/win32/utf16.h"

namespace tecora {

std::unique_ptr<Biblioteca> Biblioteca::Carregar(const std::string& nome, std::string& erro) {
    // No "cannot find the DLL" box of the system: the caller reports it in the job's own form.
    UINT antes = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE h = ::LoadLibraryExW(win32::amplo(nome).c_str(), nullptr, 0);
    DWORD e = ::GetLastError();
    ::SetErrorMode(antes);
    if (!h) {
        // A DLL of the other architecture (32-bit fbclient.dll) says so in its own code.
        erro = e == ERROR_BAD_EXE_FORMAT
                   ? "não é uma biblioteca de 64 bits (" + win32::textoErro(e) + ")"
                   : win32::textoErro(e);
        return nullptr;
    }
    std::unique_ptr<Biblioteca> b(new Biblioteca);
    b->h_ = h;
    b->nome_ = nome;
    return b;
}

Biblioteca::~Biblioteca() {
    if (h_) ::FreeLibrary(static_cast<HMODULE>(h_));
}

void* Biblioteca::Simbolo(const char* nome) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(h_), nome));
}

}  // namespace tecora
