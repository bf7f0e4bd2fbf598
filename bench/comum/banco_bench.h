// Where a job benchmark runs: an embedded Firebird file (default), or with --sqlserver the
// SQLSERVER kind through its ODBC driver (TECORA_SQLSERVER_ODBC_DRIVER, "PostgreSQL ANSI" unless
// set) on the private server of scripts/pgserver.sh (TECORA_PGSERVER_HOST and _PASSWORD). The
// floor replays the job's statements through the same driver on an identical copy.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/cadeia_conexao.h"
#include "db/banco.h"
#include "repeticao.h"

namespace tecora::bench {

class BancoBench {
  public:
    // Takes "--sqlserver" out of the arguments; ends the program when its server is not set.
    BancoBench(int& argc, char** argv, const std::string& pasta) : pasta_(pasta) {
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--sqlserver") != 0) continue;
            servidor_ = true;
            for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
        if (!servidor_) return;
        const char* host = std::getenv("TECORA_PGSERVER_HOST");
        const char* senha = std::getenv("TECORA_PGSERVER_PASSWORD");
        if (!host || !senha) {
            std::fprintf(
                stderr,
                "--sqlserver needs the test server: eval \"$(scripts/pgserver.sh start)\"\n");
            std::exit(2);
        }
        ::setenv("TECORA_SQLSERVER_ODBC_DRIVER", "PostgreSQL ANSI", 0);
        host_ = host;
        senha_ = senha;
    }
    ~BancoBench() {
        for (const auto& n : criados_) {
            try {
                administrar("DROP DATABASE IF EXISTS " + n + " WITH (FORCE)");
            } catch (const VbError&) {
            }
        }
    }

    std::string tipoBanco() const { return servidor_ ? "SQLSERVER" : "FIREBIRD"; }

    // A new empty database; its connection string.
    std::string criar(const std::string& nome) {
        if (!servidor_) {
            std::string cs = firebird(nome);
            ado::CreateFirebirdDatabase(cs);
            return cs;
        }
        administrar("CREATE DATABASE " + nomeServidor(nome));
        return sqlServer(nomeServidor(nome));
    }

    // An identical copy of database `origem` (closed) under `nome`.
    std::string copiar(const std::string& origem, const std::string& nome) {
        if (!servidor_) {
            std::filesystem::copy_file(pasta_ + "/" + origem + ".fdb",
                                       pasta_ + "/" + nome + ".fdb");
            return firebird(nome);
        }
        administrar("CREATE DATABASE " + nomeServidor(nome) + " TEMPLATE " + nomeServidor(origem));
        return sqlServer(nomeServidor(nome));
    }

    // Seconds to replay `comandos` on database `cs` through its driver.
    double repetir(const Comandos& comandos, const std::string& cs, bool soConsultas = false) {
        auto d = ado::conexao::traduzir(cs);
        if (d.tipo == ado::conexao::Tipo::Firebird)
            return bench::repetir(comandos, d.dbname, soConsultas);
        return repetirNoDriver(comandos, *ado::driver::abrirOdbc(d.odbc), soConsultas);
    }

  private:
    std::string firebird(const std::string& nome) const {
        return "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" + SenhaFirebird(false) +
               ";DBNAME=" + pasta_ + "/" + nome + ".fdb";
    }
    std::string nomeServidor(const std::string& nome) const {
        return "bench_" + nome + "_" + std::to_string(::getpid());
    }
    std::string sqlServer(const std::string& catalogo) {
        criados_.push_back(catalogo);
        return "Provider=SQLOLEDB.1;Initial Catalog=" + catalogo +
               ";Persist Security Info=True;User ID=sa;Password=" + senha_ +
               ";Data Source=" + host_;
    }
    void administrar(const std::string& sql) {
        ado::Connection c;
        c.ConnectionString =
            "Provider=SQLOLEDB.1;Initial Catalog=postgres;User ID=sa;Password=" + senha_ +
            ";Data Source=" + host_;
        c.Open();
        c.Execute(sql);
        c.Close();
    }

    std::string pasta_, host_, senha_;
    bool servidor_ = false;
    std::vector<std::string> criados_;
};

}  // namespace tecora::bench
