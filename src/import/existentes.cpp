/*
 * Answers, for each key of a run, whether a finance table may already hold it (Existentes) or
 * which single row a query gives for it (LinhasPorChave). Both read lazily: asking for key i, when
 * unread, runs one prepared IN statement for the block of kChavesPorBloco keys that starts at i,
 * so a caller going through the keys in order reads each block once. Colisao and CancelarEdicao
 * serve EscreverNovoOuBuscado, which writes a process again by its lookup when its insert met
 * another writer's key.
 */
#include "import/existentes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "ado/texto.h"
#include "db/banco.h"

namespace tecora::importacao {

namespace {

// A key as any back-end's comparison may see it: case and trailing blanks do not tell keys
// apart on every collation.
std::string solta(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    // Example: "abc \0" and "ABC" both give "ABC", so a near match counts as held and sends the
    // key to its lookup.
    return ado::texto::maiusculasAscii(s);
}

// The text has exactly kChavesPorBloco placeholders whatever the number of keys, so it is built
// once per object and reused for every block.
std::string consulta(const std::string& colunas, const std::string& origem,
                     const std::string& chave) {
    std::string sql = "select " + colunas + " from " + origem + " where " + chave + " in (";
    for (size_t i = 0; i < kChavesPorBloco; ++i) sql += i == 0 ? "?" : ", ?";
    return sql + ")";
}

// The rows of `sql` for keys inicio to inicio + kChavesPorBloco (to the end); a short last block
// repeats its last key, so every block runs the same prepared statement.
RecordsetPtr blocoDe(Execucao& ex, const std::string& sql, const std::vector<std::string>& chaves,
                     size_t inicio) {
    // Precondition: inicio < chaves.size(), else fim - 1 underflows. Example with 70 keys and
    // inicio 64: fim is 70, the parameters are keys 64 to 69 and then key 69 again 58 times.
    const size_t fim = std::min(inicio + kChavesPorBloco, chaves.size());
    std::vector<Variant> params;
    params.reserve(kChavesPorBloco);
    for (size_t i = inicio; i < inicio + kChavesPorBloco; ++i)
        params.emplace_back(chaves[std::min(i, fim - 1)]);
    RecordsetPtr rs;
    AbrirRs(ex, rs, sql, params, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    return rs;
}

}  // namespace

Existentes::Existentes(Execucao& ex, const std::string& tabela, const std::string& coluna,
                       std::vector<std::string> chaves)
    : ex(ex),
      sql_(consulta(coluna, tabela, coluna)),
      chaves_(std::move(chaves)),
      existe_(chaves_.size(), -1) {}

// A key past the end answers true, so the caller falls back to its lookup.
bool Existentes::TalvezExista(size_t i) {
    if (i >= chaves_.size()) return true;
    if (existe_[i] < 0) lerBloco(i);
    return existe_[i] != 0;
}

void Existentes::lerBloco(size_t inicio) {
    const size_t fim = std::min(inicio + kChavesPorBloco, chaves_.size());
    RecordsetPtr rs = blocoDe(ex, sql_, chaves_, inicio);
    std::unordered_set<std::string> achadas;
    for (; !rs->Eof(); rs->MoveNext()) {
        const Variant& v = rs->Fields(size_t{0}).Value();
        if (!v.isNull()) achadas.insert(solta(v.toString()));
    }
    FecharRs(rs);
    // Every key of the block gets 0 or 1 here, so none of them is read again.
    for (size_t i = inicio; i < fim; ++i) existe_[i] = achadas.count(solta(chaves_[i])) ? 1 : 0;
}

// The key column comes first so that column 0 tells which key a row belongs to, and Linha returns
// the columns after it.
LinhasPorChave::LinhasPorChave(Execucao& ex, const std::string& colunas, const std::string& origem,
                               const std::string& chave, std::vector<std::string> chaves)
    : ex(ex),
      sql_(consulta(chave + ", " + colunas, origem, chave)),
      chaves_(std::move(chaves)),
      lido_(chaves_.size(), 0),
      linhas_(chaves_.size()) {}

const std::vector<Variant>* LinhasPorChave::Linha(size_t i) {
    if (i >= chaves_.size()) return nullptr;
    if (!lido_[i]) lerBloco(i);
    return linhas_[i] ? &*linhas_[i] : nullptr;
}

void LinhasPorChave::lerBloco(size_t inicio) {
    const size_t fim = std::min(inicio + kChavesPorBloco, chaves_.size());
    RecordsetPtr rs = blocoDe(ex, sql_, chaves_, inicio);
    std::unordered_map<std::string, std::vector<std::vector<Variant>>> porChave;
    const size_t n = rs->FieldCount();
    for (; !rs->Eof(); rs->MoveNext()) {
        const Variant& k = rs->Fields(size_t{0}).Value();
        if (k.isNull()) continue;
        std::vector<Variant> valores;
        for (size_t c = 1; c < n; ++c) valores.push_back(rs->Fields(c).Value());
        porChave[k.toString()].push_back(std::move(valores));
    }
    FecharRs(rs);
    for (size_t i = inicio; i < fim; ++i) {
        lido_[i] = 1;
        // Unlike Existentes, this match is exact: a row under another case or with trailing
        // blanks, or two rows for one key, leave the key empty.
        auto it = porChave.find(chaves_[i]);
        if (it != porChave.end() && it->second.size() == 1) linhas_[i] = it->second.front();
    }
}

void CancelarEdicao(std::unique_ptr<ado::Recordset>& rs) {
    if (rs && rs->State() == ado::adStateOpen && rs->EditMode() != ado::adEditNone)
        rs->CancelUpdate();
}

// Only an unspecified error on a connection still open counts; a lost connection is rethrown by
// the caller instead of retried.
bool Colisao(Execucao& ex, const ado::AdoError& e) {
    return e.numero() == ado::adErrUnspecified && EstadoConexao(ex) == ado::adStateOpen;
}

}  // namespace tecora::importacao
