/*
 * Fills the code base's slot lists from the customs table layout, in layout order from slot 1:
 * each table's name, the shared directory and its index names. It then sets the slot counts and
 * hands over zeroed handle lists.
 */
#include "import/tabelas_dovane.h"

#include "import/layout_dovane.h"

namespace tecora {

namespace {

constexpr int kSlots = 17;  // slots 0 to 17; slot 0 and table slot 17 stay empty

}  // namespace

void CarregaTabelasDovane(clsCodeBase& cb, const std::string& dirDovane) {
    clsCodeBase::Lista nomes(kSlots + 1), caminhos(kSlots + 1);
    clsCodeBase::Lista2 ntxs(kSlots + 1, clsCodeBase::Lista(kSlots + 1));
    size_t i = 0;
    for (const auto& t : TabelasDovane()) {
        ++i;
        nomes.at(i) = t.nome;
        caminhos.at(i) = dirDovane;
        size_t j = 0;
        // .at() throws std::out_of_range when the layout has more than 17 tables, or a table has
        // more than 17 indexes; slot 0 of every list stays empty.
        for (const auto& indice : t.indices) ntxs.at(i).at(++j) = indice.nome;
    }
    clsCodeBase::Handles dbfs(kSlots + 1, 0);
    clsCodeBase::Handles2 indices(kSlots + 1, clsCodeBase::Handles(kSlots + 1, 0));

    cb.NoMaxNtxs = kSlots;
    cb.mVarPtrDbfs = dbfs;
    cb.mVarPtrNtxs = indices;
    cb.NumDbfs = kSlots;
    cb.DbfNames(nomes);
    cb.DBFPaths(caminhos);
    cb.DBFNtxs(ntxs);
    cb.ptrDbfs(dbfs);
    cb.ptrNtxs(indices);
}

}  // namespace tecora
