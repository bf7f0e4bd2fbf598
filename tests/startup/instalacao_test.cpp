// The tecora program on an installation as editors leave it: INI files in each encoding the
// family's programs and editors save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "db/texto.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"
#include "support/ini_codificado.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using test::lerArquivo;

// A sample installation: the finance database, customs tables, an output folder and a copy of
// the program, in a folder that other users may enter; the INI file in its own folder.
class Instalacao : public ::testing::Test {
  protected:
    void SetUp() override {
        banco_ = test::criarBancoFirebird(test::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        ::chmod(raiz_.c_str(), 0755);
        {
            auto c = test::abrir(banco_.conexao);
            test::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_config.sql");
            test::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_dados.sql");
            c->Close();
        }
        // Folders of the customs tables and the output named as users name them.
        dovane_ = raiz_ + "Importação/dovane/";
        saida_ = raiz_ + "saída/";
        fs::create_directories(saida_);
        fs::create_directories(raiz_ + "bin");
        fs::create_directories(raiz_ + "inst");
        ::chmod((raiz_ + "inst").c_str(), 0755);
        // A copy of the program of its own, so an Import.log stays in this test's folder.
        fs::copy_file(TECORA_BINARY_DIR "/tecora", raiz_ + "bin/tecora");
        ASSERT_EQ(test::rodar({.binario = TECORA_BINARY_DIR "/tecora-sample-dovane",
                               .argumentos = {dovane_}})
                      .status,
                  0);
        ini_ = raiz_ + "inst/MIRABE.INI";
        escreverIni();
    }

    // The INI text (Latin-1, as the family's programs write it), saved in `forma`.
    void escreverIni(const std::string& travas = "", const std::string& versao = VersaoTexto(),
                     test::FormaIni forma = test::FormaIni::Utf8) {
        std::ofstream(ini_, std::ios::binary) << test::salvarIni(textoIni(travas, versao), forma);
    }
    std::string textoIni(const std::string& travas, const std::string& versao) const {
        return "; MIRABE.INI da instala\xE7\xE3o\r\n[TECORA]\r\nVERSAO=" + versao + "\r\n" +
               (travas.empty() ? "" : "DIRETORIO_TRAVA=" + travas + "\r\n") +
               "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" + banco_.arquivo + "\r\n" + linhaDovane() +
               "Dados=" + raiz_ +
               "sa\xED"
               "da/\r\n";
    }
    std::string linhaDovane() const { return "Dovane=" + raiz_ + "Importa\xE7\xE3o/dovane/\r\n"; }

    test::Resultado rodar(const std::vector<std::string>& argumentos) {
        return test::rodar({.binario = raiz_ + "bin/tecora",
                            .argumentos = argumentos,
                            .ambiente = {{"TECORA_*", std::nullopt},
                                         {"XDG_STATE_HOME", raiz_ + "estado"},
                                         {"XDG_CONFIG_HOME", raiz_ + "config"}}});
    }

    test::BancoTeste banco_;
    std::string raiz_, dovane_, saida_, ini_;
};

// The same INI saved in each encoding: the VERSAO and the customs folder's name with accents
// read as written, the job finds its tables, and the value written back keeps the file's
// encoding and every other line.
TEST_F(Instalacao, IniInEachEncodingRunsTheJob) {
    using test::FormaIni;
    for (FormaIni forma : {FormaIni::Utf8Bom, FormaIni::Utf8, FormaIni::Utf16Le, FormaIni::Utf16Be,
                           FormaIni::Windows1252}) {
        SCOPED_TRACE(test::nomeForma(forma));
        escreverIni("", "9.9.9", forma);
        auto velha = rodar({ini_ + "|IMP_DESPESAS:1203"});
        EXPECT_EQ(velha.status, 1) << velha.saida;
        EXPECT_NE(velha.saida.find("VERSAO ESPERADA: 9.9.9\n"), std::string::npos) << velha.saida;

        escreverIni("", VersaoTexto(), forma);
        std::string antes = lerArquivo(ini_);
        auto r = rodar({ini_ + "|IMP_DESPESAS:1203"});
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(r.saida.find("Não localizado"), std::string::npos) << r.saida;
        EXPECT_NE(r.saida.find("; processos importados 1, "), std::string::npos) << r.saida;

        // PWDB, absent, was written back: in the file's encoding, after what was there.
        std::string depois = lerArquivo(ini_);
        EXPECT_EQ(depois.substr(0, antes.size()), antes);
        EXPECT_EQ(depois.substr(antes.size()), test::salvarIni("PWDB=FALSE\r\n", forma, false));
    }
}

}  // namespace
