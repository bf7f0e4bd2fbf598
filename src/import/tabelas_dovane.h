// The customs system's table set: which tables the importers may select, in which directory,
// with which Clipper indexes (the tables of layout_dovane.h, in their order). Opens nothing;
// the work area opens each table when first selected.
#pragma once

#include <string>

#include "db/execucao.h"
#include "dbf/clsCodeBase.h"

namespace tecora {

// Loads `cb` with the 16 customs tables of `dirDovane` (which ends in the path separator), their
// indexes from slot 1 on (one each); every handle starts at 0. Called once per import run, before
// Inicializar.
void CarregaTabelasDovane(clsCodeBase& cb, const std::string& dirDovane);

}  // namespace tecora
