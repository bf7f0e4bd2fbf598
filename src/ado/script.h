// Runs an SQL script (the finance schema, sample rows) on a connection.
#pragma once

#include <string>
#include <vector>

#include "ado/ado.h"

namespace tecora {

// Statements end with ";" at the end of a line; "--" starts a comment line. Quotes are
// respected, so a ";" inside a literal does not end a statement.
std::vector<std::string> DividirScriptSql(const std::string& texto);
// Executes each statement in order; an error names the statement's first line.
void ExecutarScriptSql(ado::Connection& conexao, const std::string& texto);

}  // namespace tecora
