// The back-ends the behaviour suite runs on, with the predicates that name where they differ.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ado/ado.h"

namespace tecora::teste {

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
    // The five bytes Windows-1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) can be kept
    // (PostgreSQL's WIN1252 refuses them; Firebird and SQL Server keep them).
    bool guardaBytesIndefinidos;
    // Our driver refuses a text the database's code page cannot hold before sending it (with
    // the server back-ends the server refuses it, in its own words).
    bool recusaNoDriver;
    // An SQL expression whose value is a text of exactly these bytes, as the database hands it
    // back without conversion.
    std::string (*textoDeBytes)(const std::string& bytes);
};

inline void PrintTo(const Backend& b, std::ostream* os) { *os << b.nome; }

const std::vector<Backend>& backends();

}  // namespace tecora::teste
