// Which keys of a run a finance table holds already, asked ahead in blocks with one statement
// each, so that a process known to be new goes straight to its insert instead of looking itself
// up first (one round trip per process less). An answer can go stale only one way: another
// writer adding a key after its block was read. The insert then meets that key, and the caller
// undoes the process and writes it again by its lookup (see Colisao).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "db/execucao.h"
#include "import/grupo.h"

namespace tecora::importacao {

// Keys asked per statement.
constexpr size_t kChavesPorBloco = 64;

class Existentes {
  public:
    // `chaves` in the order the run asks for them; `coluna` is the table's key column.
    Existentes(Execucao& ex, const std::string& tabela, const std::string& coluna,
               std::vector<std::string> chaves);
    // False only when the table lacked key `i` when its block was read. A key the table holds
    // under another case or with blanks after it counts as held: its lookup decides.
    bool TalvezExista(size_t i);

  private:
    void lerBloco(size_t inicio);

    Execucao& ex;
    const std::string sql_;
    const std::vector<std::string> chaves_;
    std::vector<int8_t> existe_;  // -1 not read yet, else 0 or 1
};

// The row a query gives for each key of a run, read ahead in blocks like Existentes: one
// statement per block instead of one per process. A key whose block held no row under exactly
// that spelling, or more than one, has none here: the caller reads it by itself as before.
class LinhasPorChave {
  public:
    // select `chave`, `colunas` from `origem` where `chave` in (the block's keys).
    LinhasPorChave(Execucao& ex, const std::string& colunas, const std::string& origem,
                   const std::string& chave, std::vector<std::string> chaves);
    // The values of `colunas` for key `i`, or null.
    const std::vector<Variant>* Linha(size_t i);

  private:
    void lerBloco(size_t inicio);

    Execucao& ex;
    const std::string sql_;
    const std::vector<std::string> chaves_;
    std::vector<int8_t> lido_;  // the block of key i was read
    std::vector<std::optional<std::vector<Variant>>> linhas_;
};

// A statement met another writer's work (a key it added, a row it holds), on a connection still
// open: the process may be undone and written again.
bool Colisao(Execucao& ex, const ado::AdoError& e);

// Drops the edit a failed Update left pending, so the recordset can be opened again.
void CancelarEdicao(std::unique_ptr<ado::Recordset>& rs);

// A process written by `escrever(sabidoNovo)`. One known to be new whose insert met another
// writer's row is undone to its savepoint and written again by its lookup (`rs`: the recordset the
// failed insert left in its edit).
template <class F>
auto EscreverNovoOuBuscado(Execucao& ex, GrupoDeProcessos& grupo,
                           std::unique_ptr<ado::Recordset>& rs, bool sabidoNovo, F&& escrever) {
    try {
        return escrever(sabidoNovo);
    } catch (const ado::AdoError& erro) {
        if (!sabidoNovo || !Colisao(ex, erro)) throw;
        CancelarEdicao(rs);
        grupo.DesfazerProcesso();
        grupo.IniciarProcesso();
        return escrever(false);
    }
}

}  // namespace tecora::importacao
