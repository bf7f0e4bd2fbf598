// The flagged processes and importers the process-import benchmarks write into the customs
// tables: process i is "P" + (100000 + i), its importer one of kClientes, keyed 1..kClientes.
#pragma once

#include <cstdio>
#include <string>

#include "sample-dovane/amostra_dovane.h"

namespace tecora::bench {

constexpr int kClientes = 200;

inline std::string reg(int i) { return "P" + std::to_string(100000 + i); }

inline std::string cod(int i) {
    char b[8];
    std::snprintf(b, sizeof b, "%06d", i % kClientes + 1);
    return b;
}

// Process i's RIREGI record, flagged for transfer.
inline amostra::Registro processo(int i) {
    return {{"REGISTRO", reg(i)},
            {"DATA", "20240310"},
            {"DATAABERT", "20240309"},
            {"IMPORTADOR", cod(i)},
            {"REFERENCIA", "REF " + reg(i)},
            {"RRRFLA", "I"},
            {"NR_DI", "2401234567"},
            {"DATA_DI", "20240315"},
            {"VEICULO", "NAVIO"},
            {"PESO_BRUTO", "1250.5"},
            {"VIA_TRANSP", "1"}};
}

// Importer i's RIIMPO record.
inline amostra::Registro importador(int i) {
    return {{"CODIGO", cod(i)},
            {"CODCHAVE", std::to_string(i + 1)},
            {"NOME1", "CLIENTE"},
            {"ATUALIZA", "F"}};
}

}  // namespace tecora::bench
