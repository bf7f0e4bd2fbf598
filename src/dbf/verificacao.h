// Consistency check of tables and their Clipper indexes, used by the support tool and tests.
#pragma once

#include <string>
#include <vector>

#include "dbf/tabela.h"

namespace tecora::dbf {

// The .ntx files of `dir` that belong to `tabela`: the one with the table's name, and any
// other whose key expression names only fields of this table and of no other table of dir.
std::vector<std::string> indicesDaTabela(const std::string& dir, const Tabela& tabela);

// Walks `ix` and checks it against its table: every record exactly once, keys in ascending
// byte order, every key equal to its expression on the record. Problems as text.
std::vector<std::string> verificarIndice(Tabela& tabela, Indice& ix);

// Every table and index of `dir`. Problems as text; empty when all is well.
std::vector<std::string> verificarDiretorio(const std::string& dir, int paginaPadrao = 850);

// Text of a JSON string literal.
std::string jsonTexto(const std::string& utf8);

}  // namespace tecora::dbf
