// The back-ends the behaviour suite runs on, with the predicates that name where they differ.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ado/ado.h"

namespace tecora::test {

struct Backend {
    std::string nome;
    // Why the back-end cannot run here; empty when it can.
    std::string (*indisponivel)();
    // A fresh, empty database; returns its connection string.
    std::string (*novoBanco)();
    // Columns can be declared in a Unicode character set (reported as wide types).
    bool temConjuntoUnicode;
    // The database keeps text in Windows-1252 bytes (checked with OCTET_LENGTH).
    bool guardaWin1252;
    // The catalog tells fixed-length CHAR columns from VARCHAR ones (SQLite's driver reports
    // every text column as VARCHAR).
    bool distingueChar;
    // An SQL expression whose value is a text of exactly these bytes, as the database hands it
    // back without conversion.
    std::string (*textoDeBytes)(const std::string& bytes);
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.nome; }

const std::vector<Backend>& backends();

}  // namespace tecora::test
