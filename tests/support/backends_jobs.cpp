#include "support/backends_jobs.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "ado/ado.h"

namespace tecora::teste {

namespace {

std::string nada() { return ""; }

BancoTeste bancoFirebird(const std::string& script) { return criarBancoFirebird(script); }

const char* variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

std::string servidorSqlAusente() {
    return *variavel("TECORA_PGSERVER_HOST")
               ? ""
               : "TECORA_PGSERVER_HOST is not set: start the test server with "
                 "eval \"$(scripts/pgserver.sh start)\"";
}

// The connection string the SQLSERVER kind builds, with a catalog of the test's own; the ODBC
// driver behind it is the one the program would take.
std::string conexaoSqlServer(const std::string& catalogo) {
    ::setenv("TECORA_SQLSERVER_ODBC_DRIVER", "PostgreSQL ANSI", 0);
    return std::string("Provider=SQLOLEDB.1;Initial Catalog=") + catalogo +
           ";Persist Security Info=True;User ID=sa;Password=" +
           variavel("TECORA_PGSERVER_PASSWORD") +
           ";Data Source=" + variavel("TECORA_PGSERVER_HOST");
}

BancoTeste bancoSqlServer(const std::string& script) {
    static int n = 0;
    BancoTeste b;
    b.pasta = diretorioTemporario("tecora-sql");
    b.nomeNoServidor = "job" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    {
        auto adm = abrir(conexaoSqlServer("postgres"));
        // One of the same name was left by an ended test process whose number this one has now.
        adm->Execute("DROP DATABASE IF EXISTS " + b.nomeNoServidor);
        adm->Execute("CREATE DATABASE " + b.nomeNoServidor);
    }
    b.conexao = conexaoSqlServer(b.nomeNoServidor);
    if (!script.empty()) {
        auto c = abrir(b.conexao);
        executarScript(*c, script);
        c->Close();
    }
    return b;
}

void derrubarNoServidorSql(const BancoTeste& banco) {
    auto c = abrir(banco.conexao);
    valor(*c,
          "SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
          "current_database() AND pid <> pg_backend_pid()");
}

}  // namespace

const std::vector<BackEndJob>& backEndsJobs() {
    static const std::vector<BackEndJob> todos = {
        {"FirebirdEmbutido", "FIREBIRD", nada, bancoFirebird, false, false,
         "VARCHAR(100) CHARACTER SET UTF8", true, true, nullptr},
        {"SqlServerOdbc", "SQLSERVER", servidorSqlAusente, bancoSqlServer, true, true, "", false,
         false, derrubarNoServidorSql},
    };
    return todos;
}

const BackEndJob& firebirdEmbutido() { return backEndsJobs()[0]; }

void removerBanco(const BancoTeste& banco) {
    if (banco.nomeNoServidor.empty()) return;
    try {
        auto adm = abrir(conexaoSqlServer("postgres"));
        // FORCE: a connection a test left behind (a killed child's) must not keep it.
        adm->Execute("DROP DATABASE IF EXISTS " + banco.nomeNoServidor + " WITH (FORCE)");
    } catch (const VbError&) {
        // the server may be the one a test stopped; its folder goes with it
    }
}

}  // namespace tecora::teste
