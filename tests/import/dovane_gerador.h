// Writes a customs directory: the tables of the customs set in the customs system's layout, each
// with its Clipper indexes, through the sample generator's table writer. Records are maps of
// field to text; fields left out are blank. Shared by the import tests and the import benchmark.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "import/layout_dovane.h"
#include "sample-dovane/amostra_dovane.h"

namespace tecora::teste {

using RegistroDbf = amostra::Registro;

// Writes table `nome` of the set into `dir` with its indexes.
inline void gravarTabela(const std::string& dir, const std::string& nome,
                         const std::vector<RegistroDbf>& registros) {
    amostra::gravarTabela(dir, TabelaDovanePorNome(nome), registros);
}

// Every table of the set, empty unless given.
inline void gravarDovane(const std::string& dir,
                         const std::map<std::string, std::vector<RegistroDbf>>& dados) {
    for (const auto& t : TabelasDovane()) {
        auto it = dados.find(t.nome);
        amostra::gravarTabela(dir, t, it == dados.end() ? std::vector<RegistroDbf>{} : it->second);
    }
}

}  // namespace tecora::teste
