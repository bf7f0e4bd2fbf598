#include "import/tabelas_dovane.h"

namespace tecora {

namespace {

struct TabelaDovane {
    const char* nome;
    const char* indice;
};

constexpr TabelaDovane kTabelas[] = {
    {"RIIMPO", "RIIMPO"}, {"RIREGI", "RIREGI"},     {"RIPAIS", "RIPAIS"}, {"RIADIC", "RIADIC"},
    {"RIFABR", "RIFABR"}, {"RIREGIES", "RIREGIES"}, {"RIARZE", "RIARZE"}, {"RIITEM", "RIIT01"},
    {"RIREG4", "RIREG4"}, {"RIPREC", "RIPREC"},     {"RIRENU", "RIRENU"}, {"RINUME", "RINUME"},
    {"RIFRSE", "RIFRSE"}, {"FTREGI", "FTREGI"},     {"RIREG3", "RIREG3"}, {"FTFILI", "FTFILI"}};

constexpr int kSlots = 17;  // slots 0 to 17; slot 0 and table slot 17 stay empty

}  // namespace

void CarregaTabelasDovane(clsCodeBase& cb, const std::string& dirDovane) {
    clsCodeBase::Lista nomes(kSlots + 1), caminhos(kSlots + 1);
    clsCodeBase::Lista2 ntxs(kSlots + 1, clsCodeBase::Lista(kSlots + 1));
    int i = 0;
    for (const auto& t : kTabelas) {
        ++i;
        nomes[i] = t.nome;
        ntxs[i][1] = t.indice;
        caminhos[i] = dirDovane;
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
