// tecora-dbinit: creates an embedded Firebird database file and runs SQL scripts on it (the
// finance schema and sample rows of a sample installation); with --sqlserver it runs them on a
// catalog of a SQL Server instead, through the program's own SQLSERVER connection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ado/ado.h"
#include "ado/driver.h"
#include "ado/script.h"
#include "db/banco.h"

using namespace tecora;

namespace {

std::string variavel(const char* nome, const char* padrao) {
    const char* v = std::getenv(nome);
    return v && *v ? v : padrao;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "Uso: tecora-dbinit ARQUIVO.fdb [script.sql ...]\n"
                     "     tecora-dbinit --sqlserver SERVIDOR CATALOGO [script.sql ...]\n"
                     "Cria o banco Firebird local (se nao existir) e executa os scripts.\n"
                     "A senha do SYSDBA vem de TECORA_FB_PASSWORD.\n"
                     "Com --sqlserver, executa os scripts no catalogo (ja existente) do servidor;\n"
                     "usuario e senha vem de TECORA_SQLSERVER_USER (sa) e "
                     "TECORA_SQLSERVER_PASSWORD.\n");
        return argc < 2 ? 2 : 0;
    }
    bool sqlServer = std::strcmp(argv[1], "--sqlserver") == 0;
    if (sqlServer && argc < 4) {
        std::fprintf(stderr, "tecora-dbinit: --sqlserver pede SERVIDOR e CATALOGO\n");
        return 2;
    }
    std::string arquivo = sqlServer ? std::string(argv[2]) + "/" + argv[3]
                                    : std::filesystem::absolute(argv[1]).string();
    int primeiroScript = sqlServer ? 4 : 2;
    try {
        ado::Connection c;
        if (sqlServer) {
            // The password stays out of the command line, where any user could read it.
            c.ConnectionString =
                std::string("Provider=SQLOLEDB.1;Initial Catalog=") + argv[3] +
                ";Persist Security Info=True;User ID=" + variavel("TECORA_SQLSERVER_USER", "sa") +
                ";Password=" + variavel("TECORA_SQLSERVER_PASSWORD", "") +
                ";Data Source=" + argv[2];
        } else {
            ado::driver::DestinoFirebird destino{arquivo, "SYSDBA", SenhaFirebird(false)};
            if (!std::filesystem::exists(arquivo)) ado::driver::criarBancoFirebird(destino);
            c.ConnectionString =
                "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" + SenhaFirebird(false) +
                ";DBNAME=" + arquivo;
        }
        c.Open();
        for (int i = primeiroScript; i < argc; ++i) {
            std::ifstream in(argv[i], std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "tecora-dbinit: nao foi possivel ler %s\n", argv[i]);
                return 1;
            }
            std::stringstream s;
            s << in.rdbuf();
            ExecutarScriptSql(c, s.str());
        }
        c.Close();
    } catch (const VbError& e) {
        std::fprintf(stderr, "tecora-dbinit: %s: erro %d - %s\n", arquivo.c_str(), e.numero(),
                     e.descricao().c_str());
        return 1;
    }
    std::printf("%s\n", arquivo.c_str());
    return 0;
}
