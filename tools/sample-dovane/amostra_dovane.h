// The customs tables of the sample installation: the 16 tables of the customs set with their
// Clipper indexes, filled with a small, believable Brazilian brokerage (importers, branches,
// countries, manufacturers, processes with their declarations, fees and expenses). The data
// are fixed (no clock, no randomness), so tests can rebuild what a directory should hold.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "dbf/criacao.h"

namespace tecora::amostra {

// Field name (upper case) -> value as UTF-8 text: dates YYYYMMDD, numbers with a decimal point,
// logicals "T"/"F". Fields left out are written blank.
using Registro = std::map<std::string, std::string>;

struct TabelaDovane {
    std::string nome;       // .DBF name without extension
    std::string indice;     // .NTX name without extension (slot 1 of the set)
    std::string expressao;  // key expression of that index
    std::vector<dbf::CampoNovo> campos;
};

// The 16 tables in the order of the customs set.
const std::vector<TabelaDovane>& estruturaDovane();
// One of them by name (upper case); throws std::out_of_range for another name.
const TabelaDovane& estrutura(const std::string& nome);

struct Opcoes {
    int processos = 20;  // RIREGI records, 1 to 9999
};

// Records of every table of the set, by table name (tables without records are present, empty).
std::map<std::string, std::vector<Registro>> dadosAmostra(const Opcoes& opcoes = {});

// Writes `tabela` into `dir` as NAME.DBF (code page 850, language-driver byte 0 as Clipper
// leaves it) and builds its index NAME.NTX.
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
