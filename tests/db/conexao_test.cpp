/*
 * Tests how MontaStringConexao turns an INI file and the database kind held in Execucao into a
 * connection string, and that AbrirDB refuses a kind it does not know. Each test writes INI text
 * to a temporary file, sets tipoBanco, then builds the string through montar. conteudo reads the
 * file back, because the builder can also write defaults into it. SetUp saves tipoBanco and
 * TearDown restores it and deletes the file, so no test leaks its kind or INI into the next.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/banco.h"
#include "db/execucao.h"
#include "platform/ui.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

class StringConexao : public ::testing::Test {
  protected:
    Execucao& ex() { return ex_; }
    Execucao ex_;
    void SetUp() override {
        // The process id in the file name keeps test processes running at the same time from
        // sharing one INI file.
        ini_ = (fs::temp_directory_path() / ("tecora-cs-" + std::to_string(::getpid()) + ".ini"))
                   .string();
        tipo_ = ex().tipoBanco;
    }
    void TearDown() override {
        fs::remove(ini_);
        ex().tipoBanco = tipo_;
    }
    std::string montar(const std::string& tipo, const std::string& ini) {
        // Binary mode keeps each "\n" exactly as written, so conteudo can be compared byte for
        // byte.
        std::ofstream(ini_, std::ios::binary) << ini;
        ex().tipoBanco = tipo;
        return MontaStringConexao(ex(), ini_);
    }
    std::string conteudo() {
        std::ifstream in(ini_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string ini_, tipo_;
    ui::ScriptedGuard caixas_;
};

TEST_F(StringConexao, FirebirdServerNamesAndPasswords) {
    const std::string fb = "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=";
    struct Caso {
        std::string ini, esperado;
    };
    // In the expected strings, a bare server gets the default database added, a Windows path stays
    // as given, and a Unix path keeps its directory but takes the default file name. A port form
    // stays as given, an empty section falls back to localhost, and PWDB true selects the other
    // password.
    const Caso casos[] = {
        {"[Dados]\nSERVER=db01\n", fb + "plonverto;DBNAME=db01:pakiro"},
        {"[Dados]\nSERVER=db01:C:\\DADOS\\INATIVO.FDB\n",
         fb + "plonverto;DBNAME=db01:C:\\DADOS\\INATIVO.FDB"},
        {"[Dados]\nSERVER=db01:/dados/inativo.fdb\n",
         fb + "plonverto;DBNAME=db01:/dados/pakiro.fdb"},
        {"[Dados]\nSERVER=db01:inativo\n", fb + "plonverto;DBNAME=db01:pakiro"},
        {"[Dados]\nSERVER=db01/3051:pakiro\n[DADOS]\nPWDB=true\n",
         fb + "tormibaquelsen;DBNAME=db01/3051:pakiro"},
        {"[Dados]\nSERVER=/var/dados/pakiro.fdb\n[DADOS]\nPWDB=0\n",
         fb + "plonverto;DBNAME=/var/dados/pakiro.fdb"},
        {"[Dados]\n", fb + "plonverto;DBNAME=localhost:pakiro"},
    };
    // Streaming the INI text into the failure message shows which case failed.
    for (const auto& c : casos) EXPECT_EQ(montar("FIREBIRD", c.ini), c.esperado) << c.ini;
}

TEST_F(StringConexao, FirebirdDefaultsAreWrittenBackAndBadPwdbFails) {
    // The section holds no PWDB key here, so the builder writes PWDB=FALSE back into the file.
    montar("FIREBIRD", "[Dados]\nSERVER=db01\n");
    // "DADOS" and "Dados" are one section.
    EXPECT_EQ(conteudo(), "[Dados]\nSERVER=db01\nPWDB=FALSE\n");
    // A PWDB value that is not boolean fails with VB error 13 (Type mismatch) rather than
    // defaulting.
    try {
        montar("FIREBIRD", "[Dados]\nSERVER=db01\n[DADOS]\nPWDB=talvez\n");
        FAIL() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.numero(), 13);
    }
}

TEST_F(StringConexao, PasswordsComeFromSettings) {
    ::setenv("TECORA_FB_PASSWORD", "outra", 1);
    // The environment variable replaces the stored password for this call only.
    EXPECT_EQ(montar("FIREBIRD", "[Dados]\nSERVER=h:pakiro\n"),
              "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=outra;DBNAME=h:pakiro");
    ::unsetenv("TECORA_FB_PASSWORD");
    // The password taken from the environment is never saved into the INI file.
    EXPECT_EQ(conteudo().find("outra"), std::string::npos);
}

TEST_F(StringConexao, SqlServerAndAccess) {
    EXPECT_EQ(montar("SQLSERVER", "[Dados]\nSERVER=sql01\n[DADOS]\nUSER_DB=u\nPASS_DB=p\n"),
              "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=u;"
              "Password=p;Data Source=sql01");
    // When USER_DB and PASS_DB are missing, they come out empty rather than raising an error.
    EXPECT_EQ(montar("SQLSERVER", "[Dados]\nSERVER=sql01\n"),
              "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=;"
              "Password=;Data Source=sql01");
    EXPECT_EQ(montar("ACCESS", "[Dados]\nArquivoAccess=/d/pakiro.mdb\n"),
              "PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=/d/pakiro.mdb;Jet OLEDB:Database "
              "Password=qvx1958");
}

TEST_F(StringConexao, UnknownKindFailsToOpen) {
    // Dropping the connection first makes AbrirDB try to open a fresh one for the unsupported
    // kind.
    ex().conexao.reset();
    std::ofstream(ini_) << "[Dados]\n";
    ex().tipoBanco = "ORACLE";
    EXPECT_THROW(AbrirDB(ex(), 0, ini_), VbError);
}

}  // namespace
