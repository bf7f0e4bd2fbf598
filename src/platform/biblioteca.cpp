// The POSIX side; the Win32 one is win32/biblioteca.cpp.
#ifndef _WIN32
#include "platform/biblioteca.h"

#include <dlfcn.h>

namespace tecora {

std::unique_ptr<Biblioteca> Biblioteca::Carregar(const std::string& nome, std::string& erro) {
    void* h = ::dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        erro = e ? e : "dlopen";
        return nullptr;
    }
    std::unique_ptr<Biblioteca> b(new Biblioteca);
    b->h_ = h;
    b->nome_ = nome;
    return b;
}

Biblioteca::~Biblioteca() {
    if (h_) ::dlclose(h_);
}

void* Biblioteca::Simbolo(const char* nome) const { return ::dlsym(h_, nome); }

}  // namespace tecora
#endif
