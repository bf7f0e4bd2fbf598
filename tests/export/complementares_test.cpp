// The processes' complementary numbers read once per run give what the lookup of each process
// by its number gives, on an embedded Firebird database.
#include <gtest/gtest.h>

#include <string>

#include "db/dialeto.h"
#include "db/texto.h"
#include "export/acon_comum.h"
#include "support/banco_contexto.h"

namespace tecora {
namespace {

using Complementares = teste::BancoContexto;

TEST_F(Complementares, OneReadGivesWhatEachLookupGives) {
    // Numbers as other programs may have left them: another case, blanks around, accents, no
    // or an empty complementary number.
    for (const char* valores :
         {"('A1', 'CA1')", "('b2', 'CB2')", "('C3 ', 'CC3')", "(' D4', 'CD4')", "('E5', NULL)",
          "('F6', '')", "('ação', 'CACAO')", "('G7', '  CG7  ')"})
        sql(std::string("INSERT INTO PROCESSOSABERTOS (REGISTRO, COMPLEMENTAR) VALUES ") + valores);
    struct Caso {
        const char* registro;
        const char* esperado;
    };
    const Caso casos[] = {{"A1", "CA1"},     {"a1", "CA1"},     {"B2", "CB2"}, {"C3", "CC3"},
                          {"C3 ", "CC3"},    {"D4", ""},        {"E5", ""},    {"F6", ""},
                          {"AÇÃO", "CACAO"}, {"ação", "CACAO"}, {"G7", "CG7"}, {"ZZ", ""},
                          {" A1", "CA1"}};
    acon::Complementares complementares(ex());
    for (const auto& c : casos) {
        SCOPED_TRACE(c.registro);
        const std::string umPorUm =
            TiraNulo(ConsultaDados(ex(), "processosabertos", 2, Variant(std::string(c.registro)),
                                   "registro", "complementar"));
        EXPECT_EQ(umPorUm, c.esperado);
        EXPECT_EQ(complementares(c.registro), umPorUm);
    }
    // A blank number is no process: both give the first process's number.
    EXPECT_EQ(complementares(""), TiraNulo(ConsultaDados(ex(), "processosabertos", 2, Variant(""),
                                                         "registro", "complementar")));
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

}  // namespace
}  // namespace tecora
