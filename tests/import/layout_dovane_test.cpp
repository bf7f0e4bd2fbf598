// The customs table layouts: the tables written independently of this project declare them, and
// every table written from them (sample installation, the tests' customs tables) carries them.
#include "import/layout_dovane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "dbf/clsCodeBase.h"
#include "dbf/tabela.h"
#include "import/tabelas_dovane.h"
#include "sample-dovane/amostra_dovane.h"
#include "support/db_fixture.h"

namespace tecora {
namespace {

std::string linhaCampo(const std::string& nome, char tipo, int largura, int decimais) {
    return nome + " " + tipo + " " + std::to_string(largura) + "," + std::to_string(decimais);
}

// One line a field ("NAME T width,decimals"), then one an index ("FILE.NTX: expression").
std::vector<std::string> declaracao(const TabelaDovane& t) {
    std::vector<std::string> r;
    for (const auto& c : t.campos) r.push_back(linhaCampo(c.nome, c.tipo, c.largura, c.decimais));
    for (const auto& i : t.indices) r.push_back(i.nome + ".NTX: " + i.expressao);
    return r;
}

// The same lines as the files of `layout` in `dir` declare them.
std::vector<std::string> declaracaoNoDisco(const std::string& dir, const TabelaDovane& layout) {
    std::vector<std::string> r;
    auto t = dbf::Tabela::abrir(dir + layout.nome, dbf::Configuracao{});
    for (const auto& c : t->campos())
        r.push_back(linhaCampo(c.nome, c.tipo, c.largura, c.decimais));
    for (const auto& i : layout.indices)
        r.push_back(i.nome + ".NTX: " + t->abrirIndice(dir + i.nome + ".NTX")->expressao().texto());
    return r;
}

TEST(LayoutDovane, TablesWrittenIndependentlyDeclareTheLayout) {
    const std::string dir = TECORA_SOURCE_DIR "/tests/fixtures/independent-customs/";
    for (const char* nome : {"RIREGI", "RIPAIS", "RIIMPO"}) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(declaracaoNoDisco(dir, TabelaDovanePorNome(nome)),
                  declaracao(TabelaDovanePorNome(nome)));
    }
}

TEST(LayoutDovane, EveryTableOfTheSampleInstallationIsWrittenInItsLayout) {
    const std::string dir = teste::diretorioTemporario("tecora-layout") + "/";
    amostra::gerarAmostra(dir, {.processos = 3});
    for (const auto& t : TabelasDovane()) {
        SCOPED_TRACE(t.nome);
        EXPECT_EQ(declaracaoNoDisco(dir, t), declaracao(t));
    }
    std::filesystem::remove_all(dir);
}

// Slots 1 to 16 of a work area of 17 (slot 0 unused), in the folder given; every handle 0,
// whatever the work area held before.
TEST(LayoutDovane, TheTableSetIsTheLayoutsInTheirOrder) {
    clsCodeBase cb;
    cb.mVarPtrDbfs = {0, 7, 7};
    CarregaTabelasDovane(cb, "/dados/dovane/");
    const auto& tabelas = TabelasDovane();
    ASSERT_EQ(tabelas.size(), 16u);
    EXPECT_EQ(cb.NoMaxNtxs, 17);
    EXPECT_EQ(cb.NumDbfs, 17);
    ASSERT_EQ(cb.DbfNames().size(), 18u);
    ASSERT_EQ(cb.DBFNtxs().size(), 18u);
    ASSERT_EQ(cb.ptrDbfs().size(), 18u);
    ASSERT_EQ(cb.ptrNtxs().size(), 18u);
    for (size_t i = 0; i < cb.DbfNames().size(); ++i) {
        const TabelaDovane* t = i >= 1 && i <= tabelas.size() ? &tabelas[i - 1] : nullptr;
        EXPECT_EQ(cb.DbfNames()[i], t ? t->nome : "") << i;
        if (t) {
            EXPECT_EQ(cb.DBFPaths()[i], "/dados/dovane/") << i;
        }
        EXPECT_EQ(cb.ptrDbfs()[i], 0) << i;
        ASSERT_EQ(cb.DBFNtxs()[i].size(), 18u);
        ASSERT_EQ(cb.ptrNtxs()[i].size(), 18u);
        for (size_t j = 0; j < cb.DBFNtxs()[i].size(); ++j) {
            const bool indice = t && j >= 1 && j <= t->indices.size();
            EXPECT_EQ(cb.DBFNtxs()[i][j], indice ? t->indices[j - 1].nome : "") << i << "," << j;
            EXPECT_EQ(cb.ptrNtxs()[i][j], 0) << i << "," << j;
        }
    }
    EXPECT_EQ(cb.DbfNames()[8], "RIITEM");
    EXPECT_EQ(cb.DBFNtxs()[8][1], "RIIT01");
    // Names as the work area takes them: without regard to case.
    EXPECT_EQ(&TabelaDovanePorNome("riItem"), &tabelas[7]);
    EXPECT_THROW(TabelaDovanePorNome("RIXXXX"), std::out_of_range);
}

TEST(LayoutDovane, TheWriterTakesFieldNamesInAnyCaseAndRefusesOthers) {
    const std::string dir = teste::diretorioTemporario("tecora-layout") + "/";
    const TabelaDovane& riprec = TabelaDovanePorNome("RIPREC");
    amostra::gravarTabela(dir, riprec,
                          {{{"registro", "1203"}, {"Cod_Desp", "01"}, {"VALOR", "12.5"}}});
    auto t = dbf::Tabela::abrir(dir + "RIPREC", dbf::Configuracao{});
    ASSERT_EQ(t->ir(1), 0);
    EXPECT_EQ(t->texto(static_cast<size_t>(t->indiceCampo("REGISTRO"))), "1203        ");
    EXPECT_EQ(t->texto(static_cast<size_t>(t->indiceCampo("COD_DESP"))), "01");
    EXPECT_EQ(t->numero(static_cast<size_t>(t->indiceCampo("VALOR"))), 12.5);
    t.reset();
    EXPECT_THROW(amostra::gravarTabela(dir, riprec, {{{"REGISTRO", "1203"}, {"VALR", "1"}}}),
                 std::invalid_argument);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tecora
