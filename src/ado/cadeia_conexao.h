// Connection-string translation: which driver an ADO-style connection string selects and what
// that driver is given. Pure functions, so the SQL Server and Access strings can be checked as
// texts on a machine without those drivers.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tecora::ado::conexao {

// "KEY=value;KEY2=value2": keys trimmed, values kept as given (a value may contain "=").
std::vector<std::pair<std::string, std::string>> lerPares(const std::string& texto);
// The value of a key, without regard to case; empty when absent.
std::string valor(const std::vector<std::pair<std::string, std::string>>& pares,
                  const std::string& chave);
// An ODBC attribute value, braced when it holds characters ODBC would split on.
std::string valorOdbc(const std::string& v);

// The connection string with the value of every password key (PWD, Password, "Jet OLEDB:Database
// Password", ...) replaced by "***" and every other character kept: the form in which a
// connection string may be shown or logged.
std::string ocultarSenha(const std::string& connectionString);

enum class Tipo { Firebird, Odbc };

struct Destino {
    Tipo tipo = Tipo::Odbc;
    std::string odbc;                    // the ODBC connection string
    std::string dbname, usuario, senha;  // Firebird
};

// Raises AdoError 3706 for a string that names no known provider.
Destino traduzir(const std::string& connectionString);

}  // namespace tecora::ado::conexao
