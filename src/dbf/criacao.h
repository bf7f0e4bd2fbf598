// Making new tables and indexes in one pass: the sample-installation generator, tests and the
// benchmark write whole tables this way instead of one append at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dbf/tabela.h"

namespace tecora::dbf {

struct CampoNovo {
    std::string nome;
    char tipo;
    int largura;
    int decimais = 0;
};

// Field value in stored form: `utf8` encoded in `pagina` and formatted as a field assignment
// would (numbers right-aligned with the field's decimals). Throws ErroDbf when it does not fit.
std::string formatarCampo(const CampoInfo& c, const std::string& utf8, int pagina);

// Writes a table sequentially: header, records, end mark (and the .dbt when there are memos).
class GravadorTabela {
  public:
    // `driver` is the language-driver byte (0: the reader's default, 850).
    GravadorTabela(const std::string& caminhoDbf, const std::vector<CampoNovo>& campos,
                   uint8_t driver = 0, int pagina = 850);
    ~GravadorTabela();
    // One value per field, UTF-8 text; `apagado` marks the record deleted.
    void adicionar(const std::vector<std::string>& valores, bool apagado = false);
    void fechar();

  private:
    std::vector<CampoInfo> campos_;
    io::Arquivo arq_;
    io::Arquivo memo_;
    int pagina_;
    uint8_t driver_;
    uint32_t contagem_ = 0;
    uint32_t tamCab_ = 0, tamReg_ = 0;
    uint32_t proximoBloco_ = 1;
    std::string buffer_;
    uint64_t posicao_ = 0;
    bool fechado_ = false;
};

// Builds a Clipper index of `tabela` on `expressao` (keys in (key, record) order, pages nearly
// full) and writes it to `caminhoNtx`.
void criarIndice(Tabela& tabela, const std::string& caminhoNtx, const std::string& expressao);

}  // namespace tecora::dbf
