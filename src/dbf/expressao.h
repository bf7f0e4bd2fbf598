// Clipper index key expressions: field names, "+", UPPER, STR, DTOS, SUBSTR, LEFT, RIGHT, TRIM
// and RTRIM. An expression outside that set still opens (the index can be read and sought) but
// cannot be evaluated, so no write may change its key.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace tecora::dbf {

struct CampoInfo {
    std::string nome;  // upper case
    char tipo = 'C';   // C, D, L, M, N
    int largura = 0;
    int decimais = 0;
    size_t deslocamento = 0;  // in the record, after the deleted flag
};

class Expressao {
  public:
    struct No;
    Expressao();
    ~Expressao();
    Expressao(Expressao&&) noexcept;
    Expressao& operator=(Expressao&&) noexcept;

    static Expressao compilar(const std::string& texto, const std::vector<CampoInfo>& campos);

    bool avaliavel() const { return raiz_ != nullptr; }
    const std::string& erro() const { return erro_; }
    const std::string& texto() const { return texto_; }
    // Key bytes for the record (in the table's code page), blank-padded or cut to `tamanho`,
    // numbers with `decimais`. Throws std::runtime_error when it cannot be evaluated.
    std::string avaliar(const char* registro, size_t tamanho, int decimais) const;
    // The key as evaluated, before padding (its length gives a new index's key size).
    std::string avaliarBruto(const char* registro, int& decimais) const;
    // Whether a change of field `campo` may change the key (every word of the text counts
    // when the expression could not be compiled).
    bool usaCampo(size_t campo) const;

  private:
    std::string texto_;
    std::string erro_;
    std::unique_ptr<No> raiz_;
    std::vector<bool> usados_;
};

}  // namespace tecora::dbf
