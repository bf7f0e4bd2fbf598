// The customs system's table set: which tables the importers may select, in which directory,
// with which Clipper index. Opens nothing; the work area opens each table when first selected.
#pragma once

#include <string>

#include "dbf/clsCodeBase.h"

namespace tecora {

// Loads `cb` with the 16 customs tables of `dirDovane` (which ends in the path separator), one
// index each in slot 1; every handle starts at 0. Called once per import run, before
// Inicializar.
void CarregaTabelasDovane(clsCodeBase& cb, const std::string& dirDovane);

}  // namespace tecora
