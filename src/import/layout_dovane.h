// The customs system's tables of the set as that system declares them: each table's fields
// (name, type, width, decimals) and its Clipper index files with their key expressions. The
// table set, the sample installation, the tests' customs tables and the benchmarks are all
// built from this one description.
#pragma once

#include <string>
#include <vector>

#include "db/execucao.h"
#include "dbf/criacao.h"

namespace tecora {

struct IndiceDovane {
    std::string nome;       // .NTX file name without extension
    std::string expressao;  // key expression
};

struct TabelaDovane {
    std::string nome;                    // .DBF file name without extension
    std::vector<dbf::CampoNovo> campos;  // in record order
    std::vector<IndiceDovane> indices;   // index slots 1, 2, ... of the set
};

// The 16 tables, in the order of the set.
const std::vector<TabelaDovane>& TabelasDovane();
// One of them by name, without regard to case; throws std::out_of_range for another name.
const TabelaDovane& TabelaDovanePorNome(const std::string& nome);

}  // namespace tecora
