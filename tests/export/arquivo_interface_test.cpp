// The interface file writer and its record in the database: the final name appears only once
// what was sent is committed, a name another run or installation holds is never taken, and
// a failed write leaves nothing behind.
#include "export/arquivo_interface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "banco_export.h"
#include "db/banco.h"
#include "platform/io.h"

namespace tecora {
namespace {

namespace fs = std::filesystem;

class ArquivoInterfaceTest : public teste::BancoExport {
  protected:
    void TearDown() override {
        io::limparFalhas();
        BancoExport::TearDown();
    }
    std::vector<std::string> todos() {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(saida_)) r.push_back(e.path().filename());
        std::sort(r.begin(), r.end());
        return r;
    }
    std::vector<std::string> registros() {
        return linhas("SELECT VALOR FROM CONFIGINTEGRACAO WHERE INTEGRACAO = 'TECORA'");
    }
    static std::string nomeEm(const char* prefixo, VbDate d) {
        return prefixo + d.format("yymmddhhnnss") + ".in";
    }
};

TEST_F(ArquivoInterfaceTest, FinalNameOnlyOnceSentIsCommitted) {
    const VbDate quando = VbDate::of(2024, 1, 1, 12, 0, 0);
    acon::ArquivoInterface a(ex(), saida_, "RVKAR", quando);
    a.preparar("Ação,\r\n\r\n");
    EXPECT_EQ(a.nome(), "RVKAR240101120000.in");
    ASSERT_EQ(todos().size(), 1u);
    EXPECT_TRUE(
        std::regex_match(todos()[0], std::regex("\\.RVKAR240101120000\\.in\\.[0-9a-f]{16}\\.tmp")))
        << todos()[0];
    EXPECT_EQ(registros(), std::vector<std::string>{"P|RVKAR240101120000.in|" + saida_});

    BeginTrans(ex());
    a.confirmar();
    CommitTrans(ex());
    EXPECT_EQ(registros(), std::vector<std::string>{"C|RVKAR240101120000.in|" + saida_});
    a.publicar();
    EXPECT_EQ(todos(), std::vector<std::string>{"RVKAR240101120000.in"});
    EXPECT_EQ(teste::lerArquivo(saida_ + "RVKAR240101120000.in"),
              std::string("A\xE7\xE3o,\r\n\r\n"));
    EXPECT_TRUE(registros().empty());
}

// Two installations deliver into one folder: a file of the same second, or another run's file
// still being written for it, moves this one on to the next free second; theirs stay as they
// were.
TEST_F(ArquivoInterfaceTest, NameHeldByAnotherRunOrFileMovesToTheNextFreeSecond) {
    const VbDate quando = VbDate::of(2024, 12, 31, 23, 59, 58);
    const std::string ocupado = nomeEm("RVKAP", quando);
    const std::string outroTemporario = ".RVKAP241231235959.in.00000000000000ff.tmp";
    std::ofstream(saida_ + ocupado, std::ios::binary) << "dele\r\n\r\n";
    std::ofstream(saida_ + outroTemporario, std::ios::binary) << "outro\r\n";

    acon::ArquivoInterface a(ex(), saida_, "RVKAP", quando);
    a.preparar("meu\r\n\r\n");
    EXPECT_EQ(a.nome(), "RVKAP250101000000.in");
    a.confirmar();
    a.publicar();
    EXPECT_EQ(todos(), (std::vector<std::string>{outroTemporario, ocupado, a.nome()}));
    EXPECT_EQ(teste::lerArquivo(saida_ + ocupado), "dele\r\n\r\n");
    EXPECT_EQ(teste::lerArquivo(saida_ + outroTemporario), "outro\r\n");
    EXPECT_EQ(teste::lerArquivo(saida_ + a.nome()), "meu\r\n\r\n");

    // Another installation's pending file is none of this one's business.
    acon::ConcluiArquivosPendentes(ex(), saida_);
    EXPECT_EQ(teste::lerArquivo(saida_ + outroTemporario), "outro\r\n");
}

// A name taken after it was chosen (a program that does not look at temporary files): a
// payables file moves on, a receivables file (its name is in the log) waits for a later run.
TEST_F(ArquivoInterfaceTest, NameTakenAfterTheCommitIsNeverReplaced) {
    const VbDate quando = VbDate::of(2024, 5, 6, 7, 8, 9);
    for (const char* prefixo : {"RVKAP", "RVKAR"}) {
        SCOPED_TRACE(prefixo);
        acon::ArquivoInterface a(ex(), saida_, prefixo, quando);
        a.preparar("novo\r\n\r\n");
        const std::string escolhido = a.nome();
        a.confirmar();
        std::ofstream(saida_ + escolhido, std::ios::binary) << "intruso\r\n";
        if (std::string(prefixo) == "RVKAP") {
            a.publicar();
            EXPECT_EQ(a.nome(), nomeEm(prefixo, VbDate::of(2024, 5, 6, 7, 8, 10)));
            EXPECT_EQ(teste::lerArquivo(saida_ + a.nome()), "novo\r\n\r\n");
            EXPECT_TRUE(registros().empty());
        } else {
            try {
                a.publicar();
                ADD_FAILURE() << "a taken name must not be replaced";
            } catch (const VbError& e) {
                EXPECT_EQ(e.numero(), vberr::FileAlreadyExists);
            }
            // Still recorded as sent: once the name is free, the next run publishes it.
            EXPECT_EQ(registros(), std::vector<std::string>{"C|" + escolhido + "|" + saida_});
            fs::remove(saida_ + escolhido);
            acon::ConcluiArquivosPendentes(ex(), saida_);
            EXPECT_EQ(teste::lerArquivo(saida_ + escolhido), "novo\r\n\r\n");
            EXPECT_TRUE(registros().empty());
        }
        EXPECT_EQ(teste::lerArquivo(saida_ + escolhido).substr(0, 7) == "intruso",
                  prefixo[4] == 'P');
        for (const auto& n : todos()) EXPECT_NE(n[0], '.') << n;
        fs::remove_all(saida_);
        fs::create_directory(saida_);
    }
}

TEST_F(ArquivoInterfaceTest, FailedWriteLeavesNoFileAndNoRecord) {
    struct Caso {
        const char* nome;
        std::string diretorio;
        io::Falhas falhas;
        int32_t erro;
    };
    io::Falhas curta;
    curta.escritaCurta = 1;
    io::Falhas falha;
    falha.escritaFalha = 1;
    const Caso casos[] = {{"disco cheio", saida_, curta, vberr::DiskFull},
                          {"erro de gravação", saida_, falha, vberr::DeviceIo},
                          {"pasta que não existe", saida_ + "nao_existe/", {}, vberr::PathNotFound},
                          {"pasta não configurada", "", {}, vberr::PathNotFound}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        io::definirFalhas(c.falhas);
        {
            acon::ArquivoInterface a(ex(), c.diretorio, "RVKAP", VbDate::now());
            try {
                a.preparar(std::string(100000, 'x'));
                ADD_FAILURE();
            } catch (const VbError& e) {
                EXPECT_EQ(e.numero(), c.erro);
            }
        }
        io::limparFalhas();
        EXPECT_TRUE(todos().empty());
        EXPECT_TRUE(registros().empty());
    }
}

// The object gone before the commit (an error in the marks): nothing of it stays.
TEST_F(ArquivoInterfaceTest, UndoneBeforeTheCommitLeavesNothing) {
    {
        acon::ArquivoInterface a(ex(), saida_, "RVKAR", VbDate::now());
        a.preparar("x\r\n\r\n");
        BeginTrans(ex());
        a.confirmar();
        RollbackTrans(ex());
    }
    EXPECT_TRUE(todos().empty());
    EXPECT_TRUE(registros().empty());
}

}  // namespace
}  // namespace tecora
