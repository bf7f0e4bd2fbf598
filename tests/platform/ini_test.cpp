#include "platform/ini.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui.h"
#include "platform/vb.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("tecora-ini-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ini_ = (dir_ / "MIRABE.INI").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    void escrever(const std::string& texto) {
        std::ofstream(ini_, std::ios::binary) << texto;
    }
    std::string ler() {
        std::ifstream in(ini_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string ini_;
    ui::ScriptedGuard caixas_;
};

TEST_F(IniTest, ReadsWithoutRegardToCaseAndTrimsValues) {
    escrever("; comentario\r\n[dados]\r\nDatabase =  firebird  \r\nDovane=/x/dovane\r\n");
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::nullopt, ini_), "firebird");
    EXPECT_EQ(LerIni("DADOS", "dovane", std::nullopt, ini_), "/x/dovane");
    EXPECT_EQ(LerIni("Outra", "dovane", std::nullopt, ini_), "");
}

TEST_F(IniTest, AbsentKeyWithDefaultIsWrittenIntoItsSectionOthersUntouched) {
    const std::string antes =
        "; cabecalho\r\n[TECORA]\r\nVERSAO=1.0.0\r\n\r\n[Dados]\r\nDovane=/d\r\n\r\n[SOTALU]\r\nX=1\r\n";
    escrever(antes);
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), ini_), "FIREBIRD");
    EXPECT_EQ(ler(),
              "; cabecalho\r\n[TECORA]\r\nVERSAO=1.0.0\r\n\r\n[Dados]\r\nDovane=/d\r\n"
              "DATABASE=FIREBIRD\r\n\r\n[SOTALU]\r\nX=1\r\n");
}

TEST_F(IniTest, AbsentKeyWithoutDefaultWritesNothing) {
    escrever("[Dados]\nDovane=/d\n");
    EXPECT_EQ(LerIni("TECORA", "VERSAO", std::nullopt, ini_), "");
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\n");
}

TEST_F(IniTest, MissingSectionIsAppendedKeepingTheFilesLineEndings) {
    escrever("[Dados]\nDovane=/d");  // no final line ending
    GravarIni("DADOS", "PWDB", "FALSE", ini_);
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\nPWDB=FALSE\n");
    GravarIni("Novo", "A", "b", ini_);
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\nPWDB=FALSE\n[Novo]\nA=b\n");
    EXPECT_EQ(ResultadoGravacaoIni(), 1);
}

TEST_F(IniTest, WriteReplacesOnlyTheValueOfTheKey) {
    escrever("[Dados]\r\n  server = velho ; nao e comentario\r\nOutra=1\r\n");
    GravarIni("dados", "SERVER", "db01:pakiro", ini_);
    EXPECT_EQ(ler(), "[Dados]\r\n  server =db01:pakiro\r\nOutra=1\r\n");
}

TEST_F(IniTest, ValuesAreCutAt127Characters) {
    std::string longo(300, 'x');
    escrever("[Dados]\nSERVER=" + longo + "\n");
    EXPECT_EQ(LerIni("Dados", "SERVER", std::nullopt, ini_).size(), 127u);
}

TEST_F(IniTest, LinesWithoutEqualsAndCommentsAreIgnored) {
    escrever("[Dados]\nlixo sem igual\n;SERVER=comentado\nSERVER=bom\n");
    EXPECT_EQ(LerIni("Dados", "SERVER", std::nullopt, ini_), "bom");
}

TEST_F(IniTest, EmptyPathUsesTheDefaultFileInTheConfigDirectory) {
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(DiretorioWindows(), dir_.string() + "/");
    EXPECT_EQ(LerIni("Dados", "NomeMsg", std::string("True")), "True");
    std::ifstream in(dir_ / "Tecora.INI");
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_EQ(l1, "[Dados]\r");
    EXPECT_EQ(l2, "NomeMsg=True\r");
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(IniTest, UnwritableFileReportsTheWriteFailure) {
    std::string bloqueado = (dir_ / "naoexiste" / "X.INI").string();
    GravarIni("Dados", "A", "1", bloqueado);
    EXPECT_EQ(ResultadoGravacaoIni(), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto, "Erro na gravação do arquivo " + bloqueado + ".");
    EXPECT_EQ(caixas_->caixas[0].flags, ui::vbExclamation);
}

TEST_F(IniTest, ArquivoExisteComparesNamesWithoutCaseAndRejectsDirectories) {
    escrever("[x]\n");
    EXPECT_TRUE(ArquivoExiste((dir_ / "mirabe.ini").string()));
    EXPECT_TRUE(ArquivoExiste(ini_));
    EXPECT_FALSE(ArquivoExiste(dir_.string()));
    EXPECT_FALSE(ArquivoExiste((dir_ / "OUTRO.INI").string()));
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_F(IniTest, ArquivoExisteMessages) {
    struct Caso {
        std::string caminho;
        bool mostrar;
        std::string texto;  // "" = no box
    };
    std::string d = dir_.string() + "/";
    std::vector<Caso> casos = {
        {d + "FALTA.INI", false, ""},
        {d + "FALTA.INI", true, "O arquivo FALTA.INI não existe em:\r" + d},
        // A platform error is shown whatever the switch says.
        {d + "nao/existe/A.INI", false, "O diretório especificado não existe\r" + d + "nao/existe/A.INI"},
        {d, false, "Nome de arquivo invalido !\r" + d},
    };
    for (const auto& c : casos) {
        caixas_->caixas.clear();
        EXPECT_FALSE(ArquivoExiste(c.caminho, c.mostrar)) << c.caminho;
        if (c.texto.empty()) {
            EXPECT_TRUE(caixas_->caixas.empty()) << c.caminho;
        } else {
            ASSERT_EQ(caixas_->caixas.size(), 1u) << c.caminho;
            EXPECT_EQ(caixas_->caixas[0].texto, c.texto);
            EXPECT_EQ(caixas_->caixas[0].titulo, "Erro na abertura do arquivo");
            EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
            EXPECT_EQ(MensagemCompartilhada(), c.texto);
        }
    }
}

TEST(AcrescentaBarra, AppendsOnlyWhenMissing) {
    EXPECT_EQ(AcrescentaBarra("/x"), "/x/");
    EXPECT_EQ(AcrescentaBarra("/x/"), "/x/");
    EXPECT_EQ(AcrescentaBarra(""), "/");
}

TEST(AbrirArquivo, FileNumbersAndModes) {
    auto p = fs::temp_directory_path() / ("tecora-arq-" + std::to_string(::getpid()));
    int n1 = AbrirArquivo(p.string(), ModoGravacao);
    ASSERT_GT(n1, 0);
    std::fputs("linha\r\n", ArquivoAberto(n1));
    int n2 = FreeFile();
    EXPECT_NE(n1, n2);
    EXPECT_EQ(AbrirArquivo(p.string(), 9), n2);  // unknown mode: nothing opened
    EXPECT_EQ(ArquivoAberto(n2), nullptr);
    FecharArquivo(n1);
    EXPECT_EQ(FreeFile(), n1);
    for (auto [caminho, numero] : {std::pair{p.string() + ".falta", vberr::FileNotFound},
                                   std::pair{(p / "sub" / "x").string(), vberr::PathNotFound}}) {
        try {
            AbrirArquivo(caminho, ModoLeitura);
            ADD_FAILURE() << "no error for " << caminho;
        } catch (const VbError& e) {
            EXPECT_EQ(e.numero(), numero) << caminho;
        }
    }
    fs::remove(p);
}

}  // namespace
