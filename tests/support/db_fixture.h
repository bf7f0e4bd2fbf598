// Fresh databases for tests: an embedded Firebird file per test built from an SQL script, and
// access to the private Firebird server that scripts/fbserver.sh starts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ado/ado.h"

namespace tecora::teste {

// The SYSDBA password of the test databases (the product's configured default).
inline constexpr const char* kSenhaFirebird = "plonverto";

// A new empty directory under the system's temporary directory.
std::string diretorioTemporario(const std::string& prefixo = "tecora");

// "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=...;DBNAME=<dbname>".
std::string conexaoFirebird(const std::string& dbname);

void executarScript(ado::Connection& conexao, const std::string& arquivo);
void executarSql(ado::Connection& conexao, const std::string& texto);

struct BancoTeste {
    std::string arquivo;  // the database file (empty on a server)
    std::string conexao;  // connection string
    std::string pasta;    // the test's folder: the file's, or a new one for a server database
    std::string nomeNoServidor;  // the database's name on a server
};

// Creates a fresh embedded database file (in a new temporary directory) and runs the script
// file on it when one is given. `dbname` overrides the name used to create it, e.g. to create
// it through the test server ("localhost/PORT:/path").
BancoTeste criarBancoFirebird(const std::string& script = "", const std::string& nome = "teste.fdb",
                              const std::string& prefixoDbname = "");

std::unique_ptr<ado::Connection> abrir(const std::string& conexao);

// The first column of the first row of a query (Empty when there is no row).
Variant valor(ado::Connection& conexao, const std::string& consulta);

// Every row of a query, each as its columns' texts joined by "|" (Null as "<null>").
std::vector<std::string> linhas(ado::Connection& conexao, const std::string& consulta);

// Every row of every user table of a Firebird database, sorted, under "tabela <name>": a
// picture of the whole database to compare before and after a run.
std::map<std::string, std::string> retratoDasTabelas(ado::Connection& conexao);

// The port of the private test server (TECORA_FBSERVER_PORT), when one is running.
std::optional<int> portaServidorFirebird();

// The project's schema script for Firebird.
std::string scriptEsquema();

}  // namespace tecora::teste
