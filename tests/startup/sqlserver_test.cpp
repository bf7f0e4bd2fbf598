// The SQLSERVER kind opened by the program from the INI, through its ODBC driver, on the
// private server that stands in for SQL Server: what an installation can get wrong ends the
// start-up with the error report, and no password reaches a box, the run log or a table.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/execucao.h"
#include "platform/ui.h"
#include "startup/registro_execucao.h"
#include "startup/sub_main.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

using namespace tecora;

namespace {

std::string variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

struct Entrada {
    const char* nome;
    bool precisaServidor;
    std::string servidor, usuario, senha;  // "" server: the test server; "*": its password
    const char* driver;                    // TECORA_SQLSERVER_ODBC_DRIVER ("" for the stand-in's)
    const char* motivo;                    // what the report says, in the driver's words
};

void PrintTo(const Entrada& e, std::ostream* os) { *os << e.nome; }

const char* const kSenhaErrada = "Senha-Errada-7";

class EntradaSqlServer : public ::testing::TestWithParam<Entrada> {
  protected:
    void SetUp() override {
        if (GetParam().precisaServidor && variavel("TECORA_PGSERVER_HOST").empty())
            GTEST_SKIP() << "TECORA_PGSERVER_HOST is not set: start the test server with "
                            "eval \"$(scripts/pgserver.sh start)\"";
        dir_ = teste::diretorioTemporario();
        ::setenv("TECORA_LOG", (dir_ + "/tecora.log").c_str(), 1);
        ::setenv("TECORA_SQLSERVER_ODBC_DRIVER",
                 *GetParam().driver ? GetParam().driver : "PostgreSQL ANSI", 1);
    }
    void TearDown() override {
        ::unsetenv("TECORA_LOG");
        ::unsetenv("TECORA_SQLSERVER_ODBC_DRIVER");
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_;
    ui::ScriptedGuard caixas_;
};

TEST_P(EntradaSqlServer, EndsTheStartUpWithTheReportAndNoPassword) {
    const Entrada& e = GetParam();
    std::string senhaServidor = variavel("TECORA_PGSERVER_PASSWORD");
    std::string senha = e.senha == "*" ? senhaServidor : e.senha;
    std::string ini = dir_ + "/MIRABE.INI";
    std::ofstream(ini, std::ios::binary)
        << teste::secaoTecora(dir_) << "[Dados]\r\nDATABASE=SQLSERVER\r\nSERVER="
        << (e.servidor.empty() ? variavel("TECORA_PGSERVER_HOST") : e.servidor)
        << "\r\nDovane=" << dir_ << "/\r\nUSER_DB=" << e.usuario << "\r\nPASS_DB=" << senha
        << "\r\n";

    EXPECT_EQ(ExecutarRegistrando(ini + "|IMP_PROCESSO"), SaidaInicio);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    const std::string& texto = caixas_->caixas[0].texto;
    EXPECT_TRUE(texto.starts_with("Ocorreu o erro -2147467259 - ")) << texto;
    EXPECT_TRUE(texto.ends_with(" em Tecora.Sub_Main na linha 70")) << texto;
    EXPECT_NE(texto.find(e.motivo), std::string::npos) << texto;

    // The test's folder is left out: its name may hold anything, a password's letters too.
    std::string log = teste::lerArquivo(dir_ + "/tecora.log");
    for (size_t p; (p = log.find(dir_)) != std::string::npos;) log.erase(p, dir_.size());
    EXPECT_NE(log.find(e.motivo), std::string::npos) << log;
    for (const std::string& s : {senha, senhaServidor, std::string(kSenhaErrada)}) {
        if (s.empty()) continue;
        EXPECT_EQ(texto.find(s), std::string::npos) << texto;
        EXPECT_EQ(log.find(s), std::string::npos) << log;
    }
    // The INI file keeps its password where the installation put it, and nothing else.
    EXPECT_NE(teste::lerArquivo(ini).find("PASS_DB=" + senha), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    , EntradaSqlServer,
    ::testing::Values(Entrada{"WrongPassword", true, "", "sa", kSenhaErrada, "",
                              "password authentication failed for user \"sa\""},
                      Entrada{"WrongUser", true, "", "ninguem", "*", "",
                              "password authentication failed for user \"ninguem\""},
                      // An address of the loopback block where nothing listens.
                      Entrada{"ServerRefusesTheConnection", false, "127.254.254.254", "sa",
                              kSenhaErrada, "", "Connection refused"},
                      Entrada{"DriverNotInstalled", false, "127.254.254.254", "sa", kSenhaErrada,
                              "ODBC Driver 18 for SQL Server", "ODBC Driver 18 for SQL Server"}),
    [](const ::testing::TestParamInfo<Entrada>& i) { return i.param.nome; });

}  // namespace
