// The customs tables of the sample installation: the 16 tables of the customs set, in the
// customs system's layout (import/layout_dovane.h) with their Clipper indexes, filled with a
// small, believable Brazilian brokerage (importers, branches, countries, manufacturers,
// processes with their declarations, fees and expenses). The data are fixed (no clock, no
// randomness), so tests can rebuild what a directory should hold.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "import/layout_dovane.h"

namespace tecora::amostra {

// Field name (any case) -> value as UTF-8 text: dates YYYYMMDD, numbers with a decimal point,
// logicals "T"/"F". Fields left out are written blank.
using Registro = std::map<std::string, std::string>;

struct Opcoes {
    int processos = 20;  // RIREGI records, 1 to 9999
};

// Records of every table of the set, by table name (tables without records are present, empty).
std::map<std::string, std::vector<Registro>> dadosAmostra(const Opcoes& opcoes = {});

// Writes `tabela` into `dir` as NAME.DBF (code page 850, language-driver byte 0 as Clipper
// leaves it; a .DBT when it has memo fields) and builds each of its indexes. Throws
// std::invalid_argument for a record that names a field the table does not have.
void gravarTabela(const std::string& dir, const TabelaDovane& tabela,
                  const std::vector<Registro>& registros);

struct Resumo {
    std::string dir;
    std::vector<std::pair<std::string, size_t>> tabelas;  // table, records
    std::vector<std::string> paraTransferir;              // processes with rrrFla I, T or X
    std::string semDi;        // process without a declaration number ("" when none)
    std::string clienteNovo;  // process whose importer has no finance key yet ("" when none)
    std::string importadorNovo;
};

// Writes every table and index of the set into `dir` (created when missing).
Resumo gerarAmostra(const std::string& dir, const Opcoes& opcoes = {});
// A few lines for the operator.
std::string textoResumo(const Resumo& resumo);

}  // namespace tecora::amostra
