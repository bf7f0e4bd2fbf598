#include "backends.h"

#include <unistd.h>

#include <cstdlib>

#include "ado/firebird/fbclient.h"
#include "support/db_fixture.h"

namespace tecora::teste {

namespace {

// The Firebird client library is loaded at run time; a machine without it runs no Firebird test.
std::string clienteFirebirdAusente() {
    try {
        ado::driver::fbclient::api();
        return "";
    } catch (const VbError& e) {
        return e.descricao();
    }
}

std::string bancoEmbutido() { return criarBancoFirebird().conexao; }

std::string servidorAusente() {
    if (std::string motivo = clienteFirebirdAusente(); !motivo.empty()) return motivo;
    return portaServidorFirebird() ? ""
                                   : "TECORA_FBSERVER_PORT is not set: start the test server with "
                                     "eval \"$(scripts/fbserver.sh start)\"";
}

std::string bancoNoServidor() {
    // the server runs on this machine, so it can create the file in our temporary directory
    return criarBancoFirebird("", "teste.fdb",
                              "localhost/" + std::to_string(*portaServidorFirebird()) + ":")
        .conexao;
}

std::string conexaoSqlite(const std::string& arquivo) {
    // Timeout: how long SQLite waits for a lock, in ms; short, so a conflict is an error
    return "ODBC;DRIVER=SQLite3;Database=" + arquivo + ";Timeout=1";
}

std::string bancoSqlite() {
    return conexaoSqlite(diretorioTemporario("tecora-odbc") + "/teste.db");
}

std::string sqliteAusente() {
    try {
        auto c = abrir(bancoSqlite());
        return "";
    } catch (const VbError& e) {
        return "the SQLite3 ODBC driver cannot be used: " + e.descricao();
    }
}

// The private PostgreSQL server of scripts/pgserver.sh, standing in for SQL Server through ODBC.
std::string servidorSqlAusente() {
    return std::getenv("TECORA_PGSERVER_HOST")
               ? ""
               : "TECORA_PGSERVER_HOST is not set: start the test server with "
                 "eval \"$(scripts/pgserver.sh start)\"";
}

std::string conexaoServidorSql(const std::string& banco) {
    return std::string("ODBC;DRIVER={PostgreSQL ANSI};SERVER=") +
           std::getenv("TECORA_PGSERVER_HOST") + ";DATABASE=" + banco +
           ";UID=sa;PWD=" + std::getenv("TECORA_PGSERVER_PASSWORD");
}

// A database of its own on the server for each test. One of the same name was left by an ended
// test process whose number this one has now.
std::string bancoNoServidorSql() {
    static int n = 0;
    std::string nome = "t" + std::to_string(::getpid()) + "_" + std::to_string(++n);
    auto c = abrir(conexaoServidorSql("postgres"));
    c->Execute("DROP DATABASE IF EXISTS " + nome);
    c->Execute("CREATE DATABASE " + nome);
    return conexaoServidorSql(nome);
}

// The bytes as a bytea, taken as Windows-1252 text.
std::string bytesServidorSql(const std::string& bytes) {
    static const char* const kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return "convert_from(decode('" + hex + "', 'hex'), 'WIN1252')";
}

// ASCII_CHAR gives a character set NONE text, which the engine passes on byte for byte.
std::string bytesFirebird(const std::string& bytes) {
    std::string sql;
    for (unsigned char b : bytes)
        sql += (sql.empty() ? "" : " || ") + std::string("ASCII_CHAR(") + std::to_string(b) + ")";
    return sql;
}

std::string bytesSqlite(const std::string& bytes) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
    }
    return "CAST(X'" + hex + "' AS TEXT)";
}

}  // namespace

const std::vector<Backend>& backends() {
    static const std::vector<Backend> todos = {
        {"FirebirdEmbutido", clienteFirebirdAusente, bancoEmbutido, true, true, true, true, true,
         bytesFirebird},
        {"FirebirdServidor", servidorAusente, bancoNoServidor, true, true, true, true, true,
         bytesFirebird},
        {"OdbcSqlite", sqliteAusente, bancoSqlite, false, false, false, true, false, bytesSqlite},
        {"OdbcServidorSql", servidorSqlAusente, bancoNoServidorSql, false, true, true, false, false,
         bytesServidorSql},
    };
    return todos;
}

}  // namespace tecora::teste
