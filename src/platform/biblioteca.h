// Libraries loaded at run time (the database client): a missing one is an error naming it that
// the caller reports, never a program that does not start at all.
#pragma once

#include <memory>
#include <string>

namespace tecora {

class Biblioteca {
  public:
    // The library by file name (searched as the system searches) or path; nullptr when it
    // cannot be loaded, with why in `erro` as the end of a sentence that names it ("não foi
    // encontrada", "é de 32 bits, e o Tecora é de 64 bits", ...).
    static std::unique_ptr<Biblioteca> Carregar(const std::string& nome, std::string& erro);
    ~Biblioteca();
    Biblioteca(const Biblioteca&) = delete;
    Biblioteca& operator=(const Biblioteca&) = delete;

    // The address of an exported routine; nullptr when the library lacks it.
    void* Simbolo(const char* nome) const;
    const std::string& Nome() const { return nome_; }

  private:
    Biblioteca() = default;
    void* h_ = nullptr;
    std::string nome_;
};

}  // namespace tecora
