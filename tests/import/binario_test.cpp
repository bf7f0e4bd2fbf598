// IMP_PROCESSO run by the tecora binary on a sample installation: exit status, what it printed
// and what it wrote.
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "importacao_fixture.h"

namespace tecora::teste {
namespace {

struct Saida {
    int status = -1;
    std::string texto;
};

Saida rodar(const std::string& comando) {
    Saida r;
    FILE* p = ::popen((comando + " </dev/null 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.texto.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

using Binario = Importacao;

TEST_F(Binario, ImpProcessoOnASampleInstallation) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");
    gravarDovane(dir_, {{"RIREGI", {processo("1203", "000005"), processo("1204", "000005", "T")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    ctx().conexao->Close();  // the binary opens the embedded file itself

    std::string ini = raiz_ + "MIRABE.INI";
    // The installation's lock file in the test's folder rather than the machine's.
    std::ofstream(ini, std::ios::binary)
        << "[TECORA]\r\nVERSAO=" << VersaoTexto() << "\r\nDIRETORIO_TRAVA=" << raiz_
        << "\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << banco_.arquivo << "\r\nDovane=" << dir_
        << "\r\n";
    std::string bin = std::string(TECORA_BINARY_DIR) + "/tecora";
    std::string amb = "XDG_CONFIG_HOME=" + raiz_ + "config ";

    Saida todos = rodar(amb + bin + " '" + ini + "|IMP_PROCESSO'");
    EXPECT_EQ(todos.status, 0) << todos.texto;
    EXPECT_NE(todos.texto.find("Importar Processos\nImportação bem sucedida"), std::string::npos)
        << todos.texto;
    // A listed process that is not there: its box, and still a clean run.
    Saida um = rodar(amb + bin + " '" + ini + "|IMP_PROCESSO:9999'");
    EXPECT_EQ(um.status, 0) << um.texto;
    EXPECT_NE(um.texto.find("Processo não existe no Dovane"), std::string::npos) << um.texto;

    ctx().conexao = test::abrir(banco_.conexao);
    EXPECT_EQ(linhas("select Registro, CodigoCliente from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"1203|5", "1204|5", "X0|<null>"}));
    EXPECT_EQ(linhas("select Registro, Veiculo from DadosProcesso order by Registro"),
              (std::vector<std::string>{"1203|NAVIO AZUL", "1204|NAVIO AZUL"}));
    EXPECT_EQ(campoDbf("RIREGI", "1203", "RRRFLA"), "F");
    EXPECT_EQ(campoDbf("RIREGI", "1204", "RRRFLA"), " ");
    customsConsistentes();
}

// A database under a folder whose name has accents, created by tecora-dbinit and opened by
// tecora; a process list with empty elements imports only the processes it names.
TEST_F(Binario, AccentedDatabaseFolderAndEmptyProcessListElements) {
    gravarDovane(
        dir_,
        {{"RIREGI",
          {processo("1203", "000005"), processo("1204", "000005"), processo("1205", "000005")}},
         {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    ctx().conexao->Close();

    std::string pasta = raiz_ + "Importação/";
    fs::create_directories(pasta);
    std::string banco = pasta + "pakiro.fdb";
    std::string fonte = TECORA_SOURCE_DIR;
    Saida init = rodar(std::string(TECORA_BINARY_DIR) + "/tecora-dbinit '" + banco + "' " + fonte +
                       "/sql/schema.sql " + fonte + "/sql/demo_config.sql");
    ASSERT_EQ(init.status, 0) << init.texto;

    std::string ini = raiz_ + "MIRABE.INI";
    std::ofstream(ini, std::ios::binary) << "[TECORA]\r\nVERSAO=" << VersaoTexto()
                                         << "\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << banco
                                         << "\r\nDovane=" << dir_ << "\r\n";
    std::string bin = std::string(TECORA_BINARY_DIR) + "/tecora";
    auto importar = [&](const std::string& job) {
        Saida r = rodar(bin + " '" + ini + "|" + job + "'");
        EXPECT_EQ(r.status, 0) << job << "\n" << r.texto;
        ctx().conexao = test::abrir(test::conexaoFirebird(banco));
        auto l = linhas("select Registro from ProcessosAbertos order by Registro");
        ctx().conexao->Close();
        return l;
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(importar("IMP_PROCESSO:"), L{});
    EXPECT_EQ(importar("IMP_DESPESAS::"), L{});
    EXPECT_EQ(importar("IMP_PROCESSO:1204:"), L{"1204"});
    EXPECT_EQ(importar("IMP_PROCESSO::1203"), (L{"1203", "1204"}));
    EXPECT_EQ(campoDbf("RIREGI", "1205", "RRRFLA"), "I");
    EXPECT_EQ(importar("IMP_PROCESSO"), (L{"1203", "1204", "1205"}));
    ctx().conexao = test::abrir(banco_.conexao);  // for the fixture's tear-down
}

}  // namespace
}  // namespace tecora::teste
