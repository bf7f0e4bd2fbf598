// The POSIX side; the Win32 one is win32/biblioteca.cpp.
#ifndef _WIN32
#include "platform/biblioteca.h"

#include <dlfcn.h>

namespace tecora {

std::unique_ptr<Biblioteca> Biblioteca::Carregar(const std::string& nome, std::string& erro) {
    void* h = ::dlopen(nome.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        std::string motivo = e ? e : "dlopen";
        // The loader's text names the file it failed on: this one, or one it needs.
        bool esta = motivo.rfind(nome + ":", 0) == 0;
        if (motivo.find("wrong ELF class") != std::string::npos)
            erro = "é de outra arquitetura (32 bits)";
        else if (esta && motivo.find("No such file") != std::string::npos)
            erro = "não foi encontrada";
        else if (esta && (motivo.find("invalid ELF header") != std::string::npos ||
                          motivo.find("file too short") != std::string::npos))
            erro = "não é uma biblioteca válida";
        else
            erro = "não pôde ser carregada (" + motivo + ")";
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
