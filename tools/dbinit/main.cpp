// tecora-dbinit: creates an embedded Firebird database file and runs SQL scripts on it (the
// finance schema and sample rows of a sample installation).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ado/ado.h"
#include "ado/driver.h"
#include "db/banco.h"
#include "ado/script.h"

using namespace tecora;

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr,
                     "Uso: tecora-dbinit ARQUIVO.fdb [script.sql ...]\n"
                     "Cria o banco Firebird local (se nao existir) e executa os scripts.\n"
                     "A senha do SYSDBA vem de TECORA_FB_PASSWORD.\n");
        return argc < 2 ? 2 : 0;
    }
    std::string arquivo = std::filesystem::absolute(argv[1]).string();
    try {
        ado::driver::DestinoFirebird destino{arquivo, "SYSDBA", SenhaFirebird(false)};
        if (!std::filesystem::exists(arquivo)) ado::driver::criarBancoFirebird(destino);
        ado::Connection c;
        c.ConnectionString = "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" +
                             SenhaFirebird(false) + ";DBNAME=" + arquivo;
        c.Open();
        for (int i = 2; i < argc; ++i) {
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
