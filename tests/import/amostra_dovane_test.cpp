// The sample customs tables: consistent files, found by the work area the way the importers
// look for them, text in code page 850, expense codes the sample finance configuration maps.
#include "sample-dovane/amostra_dovane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <regex>
#include <set>

#include "dbf/apoio.h"
#include "dbf/clsCodeBase.h"
#include "dbf/codebase.h"
#include "dbf/verificacao.h"
#include "import/comum.h"
#include "import/layout_dovane.h"
#include "import/tabelas_dovane.h"
#include "platform/codepage.h"
#include "platform/ui.h"

using namespace tecora;
using namespace tecora::dbftest;
using amostra::Registro;

namespace {

// Pads `s` with spaces on the right up to `n` characters and never cuts it, so "12" with n = 4
// gives "12  ". This matches the fixed-width character fields that FieldGet returns untrimmed.
std::string preenche(const std::string& s, size_t n) {
    return s.size() >= n ? s : s + std::string(n - s.size(), ' ');
}

// Strips spaces only, not tabs, from both ends; an empty or all-space string gives "". For
// example, "  A B " gives "A B".
std::string apara(const std::string& s) {
    size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The whole trimmed text must parse as a double, so " 12.50" gives 12.5, while a blank field or
// trailing characters throw instead of giving 0.
double numero(const std::string& texto) {
    std::string t = apara(texto);
    double v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size())
        throw std::runtime_error("não é número: '" + texto + "'");
    return v;
}

// Declared width of `campo` in the layout of `tabela`; throws when the layout has no such field.
int largura(const std::string& tabela, const std::string& campo) {
    for (const auto& c : TabelaDovanePorNome(tabela).campos)
        if (c.nome == campo) return c.largura;
    throw std::runtime_error(tabela + " sem " + campo);
}

// Records of `tabela` whose `campo` is `valor`.
std::vector<Registro> de(const std::vector<Registro>& regs, const std::string& campo,
                         const std::string& valor) {
    std::vector<Registro> r;
    for (const auto& x : regs)
        if (x.count(campo) && x.at(campo) == valor) r.push_back(x);
    return r;
}

// The parameter is the number of processes in the sample. Each test generates its own folder and
// compares the files with the records the same options describe.
class AmostraDovane : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        // Installs a reporter that drops every report and keeps the previous one, so TearDown can
        // restore it.
        anterior = dbf::definirRelator([](const std::string&) {});
        opcoes.processos = GetParam();
        dir = novoDir();
        resumo = amostra::gerarAmostra(dir, opcoes);
        dados = amostra::dadosAmostra(opcoes);
    }
    void TearDown() override {
        dbf::definirRelator(anterior);
        std::filesystem::remove_all(dir);
    }

    // Captures the boxes shown during the test; the tests expect ui->caixas to stay empty.
    ui::ScriptedGuard ui;
    dbf::Relator anterior;
    amostra::Opcoes opcoes;
    std::string dir;
    amostra::Resumo resumo;
    std::map<std::string, std::vector<Registro>> dados;
};

TEST_P(AmostraDovane, EveryTableOfTheSetWithItsIndexIsConsistent) {
    // An empty list of findings means every table and index in the folder passed the check.
    EXPECT_EQ(dbf::verificarDiretorio(dir), std::vector<std::string>{});

    // The set the importers load names exactly the tables and index files written.
    clsCodeBase cb;
    CarregaTabelasDovane(cb, dir);
    cb.Inicializar();
    std::set<std::string> doConjunto;
    // Slots 1 to 16 are read, so the work area's lists are taken as 1-based, and DBFNtxs()[i][1]
    // is compared with the first index of the layout.
    for (int i = 1; i <= 16; ++i) {
        const std::string nome = cb.DbfNames()[static_cast<size_t>(i)];
        const std::string indice = cb.DBFNtxs()[static_cast<size_t>(i)][1];
        doConjunto.insert(nome);
        SCOPED_TRACE(nome);
        EXPECT_EQ(TabelaDovanePorNome(nome).indices.at(0).nome, indice);
        EXPECT_FALSE(dbf::achaArquivo(dir, indice + ".ntx").empty());
        // DBFSelect gives a positive handle when the table is open; the assertion stops the loop
        // before NtxSelect runs on a missing table.
        ASSERT_GT(cb.DBFSelect(nome), 0);
        cb.NtxSelect(indice);
        EXPECT_GT(cb.NTXAtual, 0);
        EXPECT_EQ(static_cast<size_t>(cb.RecordCount()), dados.at(nome).size());
    }
    cb.Finalizar();
    // The 16 names must all differ and match the layout count, so no table is loaded twice or left
    // out.
    EXPECT_EQ(doConjunto.size(), TabelasDovane().size());
    // RIREGI holds one record per process, as many as the parameter.
    EXPECT_EQ(dados.at("RIREGI").size(), static_cast<size_t>(GetParam()));
    EXPECT_TRUE(ui->caixas.empty());
}

TEST_P(AmostraDovane, ProcessesReadBackThroughTheWorkAreaAsTheImportersSeekThem) {
    clsCodeBase cb;
    CarregaTabelasDovane(cb, dir);
    cb.Inicializar();
    // These fee fields are compared as numbers, so differences in padding or decimal places
    // between the file and the expected text do not count.
    const char* const taxas[] = {"CAPAT_VR",  "ARMAZ_VR",   "COMISSAO",   "TII_REC",    "TIPI_REC",
                                 "ICMS_VR",   "SDAS_VR",    "M_MERCANTE", "TXUTILIZ",   "VR_PIS",
                                 "VR_COFINS", "TX_DESCONS", "FRT_RODOV",  "EXPEDIENTE", "TATD_REC"};
    for (const auto& esperado : dados.at("RIREGI")) {
        const std::string reg = esperado.at("REGISTRO");
        SCOPED_TRACE(reg);
        ASSERT_GT(cb.DBFSelect("RIREGI"), 0);
        cb.NtxSelect("RIREGI");
        // The key is padded to 12 characters because the stored Registro is compared untrimmed, as
        // the check on the next lines shows.
        ASSERT_TRUE(importacao::Buscar(cb, preenche(reg, 12), "Registro"));
        const std::string registro = cb.FieldGet(cb.DBFAtual, "Registro");
        EXPECT_EQ(registro, preenche(reg, 12));
        EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "rrrFla"), esperado.at("RRRFLA"));
        EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "NR_DI"), preenche(esperado.at("NR_DI"), 12));
        EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "Data"), esperado.at("DATA"));
        EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "Data_di"), preenche(esperado.at("DATA_DI"), 8));
        for (const char* t : taxas)
            EXPECT_DOUBLE_EQ(numero(cb.FieldGet(cb.DBFAtual, t)), numero(esperado.at(t))) << t;
        const std::string importador = cb.FieldGet(cb.DBFAtual, "Importador");
        const std::string pais = cb.FieldGet(cb.DBFAtual, "Pais_Proc");
        // Only the branch code is trimmed before its seek; the importer and country codes are
        // sought exactly as stored.
        const std::string sigla = apara(cb.FieldGet(cb.DBFAtual, "RSIGLA"));

        // Client, branch, addition, manufacturer and country, each by its own index.
        auto selecionar = [&](const char* tabela) {
            if (cb.DBFSelect(tabela) <= 0) return false;
            cb.NtxSelect(tabela);
            return true;
        };
        ASSERT_TRUE(selecionar("RIIMPO"));
        EXPECT_TRUE(importacao::Buscar(cb, importador, "Codigo")) << importador;
        ASSERT_TRUE(selecionar("FTFILI"));
        ASSERT_TRUE(importacao::Buscar(cb, sigla, "FFILIAL")) << sigla;
        EXPECT_NE(numero(cb.FieldGet(cb.DBFAtual, "FILIAL_SGF")), 0);
        ASSERT_TRUE(selecionar("RIADIC"));
        ASSERT_TRUE(importacao::Buscar(cb, registro, "Registro"));
        const std::string exportador = cb.FieldGet(cb.DBFAtual, "Export");
        // The exporter comes from the addition found by the seek and must equal that of the first
        // expected addition of the process.
        EXPECT_EQ(exportador, de(dados.at("RIADIC"), "REGISTRO", reg).front().at("EXPORT"));
        ASSERT_TRUE(selecionar("RIFABR"));
        EXPECT_TRUE(importacao::Buscar(cb, exportador, "Codigo")) << exportador;
        ASSERT_TRUE(selecionar("RIPAIS"));
        EXPECT_TRUE(importacao::Buscar(cb, pais, "Codigo")) << pais;

        // The other expenses, walked from the seek as the fee import walks them.
        std::multiset<std::pair<std::string, double>> lidas, esperadas;
        for (const auto& p : de(dados.at("RIPREC"), "REGISTRO", reg))
            esperadas.insert({p.at("COD_DESP"), numero(p.at("VALOR"))});
        ASSERT_GT(cb.DBFSelect("RIPREC"), 0);
        cb.NtxSelect("RIPREC");
        importacao::IrTopo(cb);
        // The seek result is not checked. When nothing matches, the loop condition fails at once
        // and the empty read set must equal the empty expected set.
        importacao::Buscar(cb, preenche(reg, 12), "Registro");
        // The walk stops at end of file or at the first record of another process, relying on the
        // index keeping one process's records together.
        while (!cb.DBFEof && cb.FieldGet(cb.DBFAtual, "Registro") == preenche(reg, 12)) {
            lidas.insert(
                {cb.FieldGet(cb.DBFAtual, "Cod_Desp"), numero(cb.FieldGet(cb.DBFAtual, "Valor"))});
            importacao::Pular(cb);
        }
        EXPECT_EQ(lidas, esperadas);
    }
    cb.Finalizar();
    EXPECT_TRUE(ui->caixas.empty());
}

// Runs each test with samples of 1, 20 and 700 processes.
INSTANTIATE_TEST_SUITE_P(Processos, AmostraDovane, ::testing::Values(1, 20, 700));

class AmostraPadrao : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = novoDir();
        resumo = amostra::gerarAmostra(dir);
        dados = amostra::dadosAmostra();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Opens the table by file name and makes the first index of its layout the current order, so
    // buscar, topo and pular follow that key.
    std::unique_ptr<dbf::Tabela> abre(const std::string& nome) {
        auto t = dbf::Tabela::abrir(dir + nome + ".DBF", dbf::Configuracao{});
        t->selecionarOrdem(
            t->abrirIndice(dir + TabelaDovanePorNome(nome).indices.at(0).nome + ".NTX"));
        return t;
    }
    std::string dir;
    amostra::Resumo resumo;
    std::map<std::string, std::vector<Registro>> dados;
};

TEST_F(AmostraPadrao, NamesAreStoredInCodePage850) {
    auto t = abre("RIIMPO");
    const int nome1 = t->indiceCampo("NOME1");
    ASSERT_GE(nome1, 0);
    const auto& campo = t->campos()[static_cast<size_t>(nome1)];
    bool acentos = false;
    for (const auto& esperado : dados.at("RIIMPO")) {
        SCOPED_TRACE(esperado.at("CODIGO"));
        // buscar returns 0 when it positions on the record.
        ASSERT_EQ(t->buscar(esperado.at("CODIGO")), 0);
        // Raw field bytes straight from the record buffer, taken before any conversion, so they
        // show the stored encoding.
        const std::string bytes(t->registro() + campo.deslocamento,
                                static_cast<size_t>(campo.largura));
        EXPECT_EQ(bytes, preenche(codepage::deUtf8(esperado.at("NOME1"), codepage::CP850),
                                  static_cast<size_t>(campo.largura)));
        EXPECT_EQ(apara(t->texto(static_cast<size_t>(nome1))), esperado.at("NOME1"));
        // At least one byte of 0x80 or above must occur; otherwise names written in plain ASCII
        // would pass without testing the code page.
        acentos = acentos || std::any_of(bytes.begin(), bytes.end(), [](char c) {
                      return static_cast<unsigned char>(c) >= 0x80;
                  });
    }
    EXPECT_TRUE(acentos);
}

TEST_F(AmostraPadrao, ExpenseCodesAreTheOnesTheSampleConfigurationMaps) {
    // CodDovane is compared with Cod_Desp untrimmed: the field must be as wide as the code.
    std::string sql = lerArquivo(std::string(TECORA_SOURCE_DIR) + "/sql/demo_config.sql");
    // Captures the first quoted value of each insert into CONFIGOUTRASDESPESAS, which is the
    // CodDovane column.
    std::regex re(R"(INTO CONFIGOUTRASDESPESAS \(CODDOVANE, CODPLANOCONTAS\) VALUES \('([^']*)')");
    std::vector<std::string> configurados;
    for (std::sregex_iterator i(sql.begin(), sql.end(), re), fim; i != fim; ++i)
        configurados.push_back((*i)[1]);
    ASSERT_FALSE(configurados.empty());

    auto t = abre("RIPREC");
    const auto cod = static_cast<size_t>(t->indiceCampo("COD_DESP"));
    const auto reg = static_cast<size_t>(t->indiceCampo("REGISTRO"));
    std::map<std::string, int> porCodigo;
    std::map<std::pair<std::string, std::string>, int> porProcesso;
    // topo and pular return 0 while positioned on a record; the loop ends at the first other
    // result.
    for (int r = t->topo(); r == 0; r = t->pular(1)) {
        porCodigo[t->texto(cod)]++;
        // Counts the records of each code within each process, for the check on repeated codes
        // below.
        porProcesso[{t->texto(reg), t->texto(cod)}]++;
    }
    for (const auto& c : configurados) {
        // A configured code shorter than the field would never equal the untrimmed field text.
        EXPECT_EQ(static_cast<int>(c.size()), largura("RIPREC", "COD_DESP")) << c;
        EXPECT_GT(porCodigo[c], 0) << c;
    }
    // Some expense is left unmapped, and some process has three of one mapped code.
    EXPECT_TRUE(std::any_of(porCodigo.begin(), porCodigo.end(), [&](const auto& p) {
        return std::find(configurados.begin(), configurados.end(), p.first) == configurados.end();
    }));
    // At least one process has three or more records of a single configured code.
    EXPECT_TRUE(std::any_of(porProcesso.begin(), porProcesso.end(), [&](const auto& p) {
        return p.second >= 3 && std::find(configurados.begin(), configurados.end(),
                                          p.first.second) != configurados.end();
    }));
}

TEST_F(AmostraPadrao, SummaryNamesProcessesThatTheFilesBearOut) {
    auto regi = abre("RIREGI");
    auto imp = abre("RIIMPO");
    auto campo = [](dbf::Tabela& t, const char* n) {
        return t.texto(static_cast<size_t>(t.indiceCampo(n)));
    };
    std::vector<std::string> marcados;
    std::set<std::string> flags;
    std::set<std::string> processosDoNovo;
    for (int r = regi->topo(); r == 0; r = regi->pular(1)) {
        std::string f = campo(*regi, "RRRFLA");
        flags.insert(f);
        // Flags I, T and X mark processes for transfer, while F and blank do not. Taken in file
        // order, the marked processes must equal the list in the summary.
        if (f == "I" || f == "T" || f == "X") marcados.push_back(apara(campo(*regi, "REGISTRO")));
        if (campo(*regi, "IMPORTADOR") == resumo.importadorNovo)
            processosDoNovo.insert(apara(campo(*regi, "REGISTRO")));
    }
    EXPECT_EQ(marcados, resumo.paraTransferir);
    // Transferred, pending and blank flags all occur.
    for (const char* f : {"F", "I", "T", "X", " "}) EXPECT_EQ(flags.count(f), 1u) << f;

    ASSERT_FALSE(resumo.semDi.empty());
    // The summary's process without a DI is sought by its padded key, and its NR_DI must be blank.
    ASSERT_EQ(regi->buscar(preenche(resumo.semDi, 12)), 0);
    EXPECT_EQ(apara(campo(*regi, "NR_DI")), "");

    // The new importer has no finance key, is flagged for transfer, and has just this process.
    EXPECT_EQ(processosDoNovo, std::set<std::string>{resumo.clienteNovo});
    ASSERT_EQ(imp->buscar(resumo.importadorNovo), 0);
    EXPECT_EQ(numero(campo(*imp, "CODCHAVE")), 0);
    EXPECT_EQ(campo(*imp, "ATUALIZA"), "T");
    // Every other importer used by a process already has its key.
    for (int r = regi->topo(); r == 0; r = regi->pular(1)) {
        std::string codigo = campo(*regi, "IMPORTADOR");
        if (codigo == resumo.importadorNovo) continue;
        ASSERT_EQ(imp->buscar(codigo), 0) << codigo;
        EXPECT_GT(numero(campo(*imp, "CODCHAVE")), 0) << codigo;
    }
}

}  // namespace
