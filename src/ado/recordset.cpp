/*
 * Runs the recordset layer over a driver, either fetching every row into memory or, for a
 * forward-only server cursor, buffering only the current row and fetching the next on each move.
 * Each row keeps the values it was read with beside its current values. Field edits collect in a
 * pending copy until Update turns them into an INSERT or UPDATE built against one base table.
 * DELETE and UPDATE locate the row by primary key, or else by every original value. Disconnected
 * recordsets build their columns through FieldsAppend and keep their changes in memory only.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "ado/ado.h"
#include "ado/connection_interno.h"
#include "ado/criterio.h"
#include "ado/recordset_interno.h"
#include "ado/texto.h"

namespace tecora::ado {

using driver::erro;

namespace {

// Error numbers raised here that the shared headers do not name.
constexpr int32_t adErrCantFetchBackward = -2147217884;
constexpr int32_t adErrConnectionInvalid = 3709;
constexpr int32_t adErrNotInContext = 3219;

const char* const kMultiplosPassos =
    "Multiple-step operation generated errors. Check each status value.";

// Long columns are left out of the all-values WHERE used when no primary key is usable.
bool ehLongo(int tipo) {
    return tipo == adLongVarChar || tipo == adLongVarWChar || tipo == adLongVarBinary;
}

// A value brought to the kind the field's type holds, as ADO converts on assignment.
Variant coagir(const Variant& v, int tipo) {
    // Null and Empty both become Null whatever the column type, so a later non-null check sees one
    // case.
    if (v.isNull() || v.isEmpty()) return Variant::null();
    switch (tipo) {
        case adSmallInt:
        case adTinyInt:
        case adUnsignedTinyInt:
            return Variant(v.toInteger());
        case adInteger:
            return Variant(v.toLong());
        case adBigInt: {
            double d = v.toDouble();
            // Writing the test as !(x < limit) also rejects NaN; under the default
            // round-to-nearest mode 2.5 then becomes 2 and 3.5 becomes 4.
            if (!(std::fabs(d) < 9.2e18)) raiseVb(vberr::Overflow);
            return Variant(static_cast<int64_t>(std::nearbyint(d)));
        }
        case adSingle:
            return Variant(static_cast<float>(v.toDouble()));
        case adDouble:
        case adCurrency:
        case adDecimal:
        case adNumeric:
            return Variant(v.toDouble());
        case adDate:
        case adDBDate:
        case adDBTime:
        case adDBTimeStamp:
            return Variant(v.toDate());
        case adBoolean:
            return Variant(v.toBool());
        default:
            // Any other type passes through unchanged.
            if (ehTexto(tipo)) return Variant(v.toString());
            return v;
    }
}

// The table of "SELECT ... FROM table [WHERE|ORDER|...]"; empty for joins and lists of tables.
std::string tabelaDoSelect(const std::string& sql) {
    // Upper-casing ASCII keeps the byte length, so an offset found in maius also indexes sql.
    std::string maius = texto::maiusculasAscii(sql);
    for (char& c : maius)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    size_t p = maius.find(" FROM ");
    // More than one FROM, as in a subquery, gives up rather than guess the table.
    if (p == std::string::npos || maius.find(" FROM ", p + 1) != std::string::npos) return "";
    if (maius.find(" JOIN ") != std::string::npos) return "";
    size_t i = p + 6;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string nome;
    // A quoted name is kept with its quotes, ready to be passed on as it stands.
    if (i < sql.size() && sql[i] == '"') {
        size_t f = sql.find('"', i + 1);
        if (f == std::string::npos) return "";
        nome = sql.substr(i, f - i + 1);
        i = f + 1;
    } else {
        size_t f = i;
        // A bare name may carry a schema prefix: in "SELECT * FROM dbo.Contas c" the scan stops at
        // the space and returns "dbo.Contas".
        while (f < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[f])) ||
                                  sql[f] == '_' || sql[f] == '$' || sql[f] == '.'))
            ++f;
        nome = sql.substr(i, f - i);
        i = f;
    }
    std::string resto = AparaEspacos(maius.substr(std::min(i, maius.size())));
    // "SELECT * FROM a, b" leaves ", b" after the name, so no single table is returned.
    if (!resto.empty() && resto[0] == ',') return "";
    // an alias after the table name is fine; a second table is not
    return nome;
}

}  // namespace

// Each Field carries the owning recordset and its column index, and reads and writes through them
// rather than holding a value.
void Recordset::Impl::montarCampos() {
    campos.clear();
    for (size_t i = 0; i < colunas().size(); ++i) {
        Field f;
        f.rs_ = dono;
        f.index_ = i;
        f.name_ = colunas()[i].nome;
        f.type_ = colunas()[i].tipo;
        f.size_ = colunas()[i].tamanho;
        f.attributes_ = colunas()[i].anulavel ? (adFldIsNullable | adFldMayBeNull) : 0;
        campos.push_back(f);
    }
}

// A server cursor holds at most one row in linhas, at pos 0; the cursor is dropped once it runs
// out so proxima is not called again. servidorVazio remembers whether even the first fetch came
// back empty, and moveu is cleared so MoveFirst need not run the query again.
void Recordset::Impl::buscarPrimeira() {
    linhas.clear();
    std::vector<Variant> v;
    if (cursor && cursor->proxima(v)) {
        linhas.push_back({v, v});
    } else {
        cursor.reset();
    }
    pos = 0;
    servidorVazio = linhas.empty();
    moveu = false;
}

void Recordset::Impl::executar() {
    // The cursor's own description names the columns before any row is read.
    cursor = drv->consultar(sql, parametros);
    usarColunas(cursor->descricao());
    if (servidor) {
        buscarPrimeira();
    } else {
        std::vector<Variant> v;
        while (cursor->proxima(v)) linhas.push_back({v, v});
        cursor.reset();
        pos = linhas.empty() ? -1 : 0;
    }
}

// Describes the statement without running it: the recordset opens with its columns and no rows,
// and a server cursor is flagged empty so Bof and Eof both hold.
void Recordset::Impl::semLinhas() {
    usarColunas(drv->descrever(sql, !parametros.empty()));
    linhas.clear();
    pos = servidor ? 0 : -1;
    servidorVazio = servidor;
    moveu = false;
}

void Recordset::Impl::usarColunas(std::shared_ptr<const std::vector<driver::Coluna>> descritas) {
    descricao = std::move(descritas);
    // A table already set is kept. Otherwise it is the single table every column names; columns
    // naming two tables leave it empty, so updates are refused. Only when no column names a table
    // is the SQL text parsed.
    if (tabela.empty()) {
        std::string t;
        bool unica = true;
        for (const auto& c : colunas()) {
            if (c.tabela.empty()) continue;
            if (t.empty())
                t = c.tabela;
            else if (t != c.tabela)
                unica = false;
        }
        tabela = unica ? t : "";
        if (unica && t.empty()) tabela = tabelaDoSelect(sql);
    }
    montarCampos();
}

const Variant& Recordset::Impl::valor(size_t i) const {
    exigirAberto();
    // While an edit is in progress every field reads from the pending copy, including fields not
    // yet assigned.
    if (modo != adEditNone) return pendente.at(i);
    if (!temAtual()) erro(adErrNoCurrentRecord);
    return linhas[pos].valores.at(i);
}

void Recordset::Impl::exigirEscrita() const {
    // A disconnected recordset can be written whatever its lock type.
    if (!desconectado && lockType == adLockReadOnly)
        erro(adErrFeatureNotAvailable,
             "Current Recordset does not support updating. This may be a limitation of the "
             "provider, or of the selected locktype.");
}

void Recordset::Impl::atribuir(size_t i, const Variant& v) {
    exigirAberto();
    exigirEscrita();
    if (i >= colunas().size()) erro(adErrItemNotFound);
    // The first assignment starts the edit by copying the current row; later assignments change
    // only that copy.
    if (modo == adEditNone) {
        if (!temAtual()) erro(adErrNoCurrentRecord);
        pendente = linhas[pos].valores;
        alterado.assign(colunas().size(), false);
        modo = adEditInProgress;
    }
    const auto& col = colunas()[i];
    Variant novo = coagir(v, col.tipo);
    // Only disconnected recordsets check nullability and length here. Length counts UTF-8
    // characters, so "ação" (six bytes) fits a column of size 4.
    if (desconectado) {
        if (novo.isNull() && !col.anulavel) erro(adErrDataOverflow, kMultiplosPassos);
        if (ehTexto(col.tipo) && col.tamanho > 0 && novo.isString() &&
            texto::caracteresUtf8(novo.toString()) > static_cast<size_t>(col.tamanho))
            erro(adErrDataOverflow, kMultiplosPassos);
    }
    pendente[i] = novo;
    alterado[i] = true;
}

// Every write goes through this check: an open connection and a known base table.
driver::Driver& Recordset::Impl::conectado() {
    if (!drv || !drv->aberto()) erro(adErrConnectionInvalid);
    if (tabela.empty())
        erro(adErrUnspecified, "Insufficient base table information for updating or refreshing.");
    return *drv;
}

std::string Recordset::Impl::coluna(size_t i) const {
    // The base column name, when the driver reports one, is used in preference to the result
    // alias.
    return drv->citar(colunas()[i].base.empty() ? colunas()[i].nome : colunas()[i].base);
}
bool Recordset::Impl::gravavel(size_t i) const {
    // A column that names a table but has no base name is kept out of SET, INSERT and WHERE;
    // columns that name no table, such as those added with FieldsAppend, are written.
    return !colunas()[i].base.empty() || colunas()[i].tabela.empty();
}

std::string Recordset::Impl::onde(const std::vector<Variant>& originais,
                                  std::vector<Variant>& params, bool& porChave) {
    auto& d = conectado();
    std::vector<size_t> usar;
    // Every key column must be among the writable result columns; if one is missing, the key is
    // dropped and every writable non-long column is used instead.
    for (const auto& k : d.chavePrimaria(tabela)) {
        bool achou = false;
        for (size_t i = 0; i < colunas().size(); ++i) {
            const std::string& nome =
                colunas()[i].base.empty() ? colunas()[i].nome : colunas()[i].base;
            if (texto::iguaisSemCaixa(nome, k) && gravavel(i)) {
                usar.push_back(i);
                achou = true;
                break;
            }
        }
        if (!achou) {
            usar.clear();
            break;
        }
    }
    porChave = !usar.empty();
    if (!porChave) {
        for (size_t i = 0; i < colunas().size(); ++i)
            if (gravavel(i) && !ehLongo(colunas()[i].tipo)) usar.push_back(i);
    }
    std::string w;
    for (size_t i : usar) {
        if (!w.empty()) w += " AND ";
        // A NULL original becomes IS NULL, since "= ?" never matches NULL. With key id and
        // original 7 this yields "id = ?" and appends 7.
        if (originais[i].isNull()) {
            w += coluna(i) + " IS NULL";
        } else {
            w += coluna(i) + " = ?";
            // Appended after any SET values already in params, matching the order of the
            // placeholders in UPDATE ... SET ... WHERE.
            params.push_back(originais[i]);
        }
    }
    return w;
}

void Recordset::Impl::escrever(const std::string& sql, const std::vector<Variant>& params,
                               bool porChave, bool insercao) {
    auto& d = conectado();
    // A WHERE built from all values may match several rows; outside a caller's transaction, one is
    // opened so that a count above one can be rolled back. Key-based writes run without it.
    bool propria = !porChave && !d.emTransacao();
    if (propria) d.iniciar();
    try {
        // Both calls return the number of rows touched; anything other than one fails.
        int32_t n = insercao ? d.inserir(sql, params) : d.executar(sql, params);
        if (n == 0)
            erro(adErrRowNotFound,
                 "Row cannot be located for updating. Some values may have been changed since "
                 "it was last read.");
        if (n > 1)
            erro(adErrUnspecified,
                 "Key column information is insufficient or incorrect. Too many rows were "
                 "affected by update.");
    } catch (...) {
        // Rolls back only the transaction opened here, then passes the error on.
        if (propria) d.desfazer();
        throw;
    }
    if (propria) d.confirmar();
}

// The last few INSERT texts and name indexes built from the connection's descriptions: a job
// inserts row after row through recordsets opened on one kept statement.
struct driver::Derivados {
    // Keyed by the description, table and column mask that produced the text.
    struct Insercao {
        // Held weakly so the cache does not keep a description alive; an expired entry simply
        // stops matching.
        std::weak_ptr<const std::vector<Coluna>> descricao;
        std::string tabela;
        std::vector<bool> colunas;
        std::string sql;
    };
    struct Indice {
        std::weak_ptr<const std::vector<Coluna>> descricao;
        std::shared_ptr<const IndicePorNome> indice;
    };
    // Fixed rings of eight; the counters modulo eight pick the slot to overwrite next, so the
    // oldest entry is replaced first.
    std::array<Insercao, 8> insercoes;
    size_t proximaInsercao = 0;
    std::array<Indice, 8> indices;
    size_t proximoIndice = 0;
};

namespace {

bool mesmaDescricao(const std::weak_ptr<const std::vector<driver::Coluna>>& a,
                    const std::shared_ptr<const std::vector<driver::Coluna>>& b) {
    // Compares control blocks, not addresses, so a new description allocated where a freed one
    // stood never matches the old entry.
    return !a.owner_before(b) && !b.owner_before(a);
}

driver::Derivados& derivadosDe(driver::Driver& d) {
    // Created on first use and held by the driver, so every recordset on that connection shares
    // it.
    if (!d.derivados) d.derivados = std::make_shared<driver::Derivados>();
    return *d.derivados;
}

}  // namespace

// The returned text lives in a ring slot and stays valid only until eight later builds have passed
// over it.
const std::string& Recordset::Impl::insercao(const std::vector<bool>& usadas) {
    driver::Derivados& ds = derivadosDe(*drv);
    // An entry matches only the same description, table and mask, so two tables that happen to
    // share a description get different texts.
    for (const auto& g : ds.insercoes)
        if (!g.sql.empty() && mesmaDescricao(g.descricao, descricao) && g.tabela == tabela &&
            g.colunas == usadas)
            return g.sql;
    std::string cols, vals;
    for (size_t i = 0; i < usadas.size(); ++i) {
        if (!usadas[i]) continue;
        if (!cols.empty()) {
            cols += ", ";
            vals += ", ";
        }
        cols += coluna(i);
        vals += "?";
    }
    const std::string alvo = drv->citar(tabela);
    auto& g = ds.insercoes[ds.proximaInsercao++ % ds.insercoes.size()];
    // With no column marked, the INSERT relies entirely on table defaults. With columns a, b, c
    // and mask {true, false, true} the text is "INSERT INTO t (a, c) VALUES (?, ?)".
    g = {descricao, tabela, usadas,
         cols.empty() ? "INSERT INTO " + alvo + " DEFAULT VALUES"
                      : "INSERT INTO " + alvo + " (" + cols + ") VALUES (" + vals + ")"};
    return g.sql;
}

const IndicePorNome& Recordset::Impl::indicePorNome() {
    // The recordset's own pointer is reused while its description has not changed.
    if (porNome && mesmaDescricao(porNomeDe, descricao)) return *porNome;
    porNome.reset();
    // A disconnected recordset keeps its own.
    driver::Derivados* ds = drv ? &derivadosDe(*drv) : nullptr;
    if (ds) {
        for (const auto& g : ds->indices)
            if (g.indice && mesmaDescricao(g.descricao, descricao)) porNome = g.indice;
    }
    if (!porNome) {
        auto novo = std::make_shared<IndicePorNome>();
        for (size_t i = 0; i < colunas().size(); ++i)
            novo->emplace(texto::minusculas(colunas()[i].nome), i);
        porNome = novo;
        if (ds) ds->indices[ds->proximoIndice++ % ds->indices.size()] = {descricao, porNome};
    }
    porNomeDe = descricao;
    return *porNome;
}

void Recordset::Impl::gravar() {
    // A disconnected recordset keeps its changes in memory only.
    if (desconectado) return;
    auto& d = conectado();
    if (modo == adEditAdd) {
        std::vector<bool> usadas(colunas().size());
        std::vector<Variant> params;
        for (size_t i = 0; i < colunas().size(); ++i) {
            // Only columns assigned since AddNew are inserted, so unassigned columns get the
            // table's defaults rather than explicit NULLs.
            usadas[i] = alterado[i] && gravavel(i);
            if (usadas[i]) params.push_back(pendente[i]);
        }
        // A copy: a later insert may replace the guarded text while this one runs.
        const std::string sql = insercao(usadas);
        // A new row has no WHERE, so it is treated as keyed and runs without its own transaction.
        // With no values, the DEFAULT VALUES text goes through executar rather than inserir.
        escrever(sql, params, true, !params.empty());
        return;
    }
    std::string alvo = d.citar(tabela);
    std::string sets;
    std::vector<Variant> params;
    for (size_t i = 0; i < colunas().size(); ++i) {
        if (!alterado[i] || !gravavel(i)) continue;
        if (!sets.empty()) sets += ", ";
        sets += coluna(i) + " = ?";
        params.push_back(pendente[i]);
    }
    // An edit that changed no writable column sends nothing.
    if (sets.empty()) return;
    bool porChave;
    // The WHERE uses the row's originals, as last read or saved, not the pending values.
    std::string w = onde(linhas[pos].originais, params, porChave);
    escrever("UPDATE " + alvo + " SET " + sets + " WHERE " + w, params, porChave);
}

void Recordset::Impl::cancelar() {
    if (modo == adEditAdd) {
        // AddNew appended the new row at pos, so erasing it and restoring the saved position
        // undoes the add.
        linhas.erase(linhas.begin() + pos);
        pos = posAntesDoNovo;
        // A server cursor keeps pos 0 even with no rows, as executar and semLinhas set it.
        if (servidor && linhas.empty()) pos = 0;
    }
    modo = adEditNone;
    pendente.clear();
    alterado.clear();
}

void Recordset::Impl::requery() {
    // The old cursor is released before the query runs again.
    cursor.reset();
    linhas.clear();
    cursor = drv->consultar(sql, parametros);
    buscarPrimeira();
}

void Recordset::Impl::limpar() {
    aberto = false;
    cursor.reset();
    drv.reset();
    linhas.clear();
    // Shared empty description rather than a new vector, matching the field's initial value.
    descricao = semColunas();
    campos.clear();
    modo = adEditNone;
    pendente.clear();
    alterado.clear();
    apagada = false;
    pos = -1;
    tabela.clear();
    sql.clear();
    parametros.clear();
    desconectado = servidor = servidorVazio = moveu = false;
}

// ---- Field ----

const Variant& Field::Value() const { return rs_->impl_->valor(index_); }

// Assigning to a field starts or continues an edit on the current row.
void Field::setValue(const Variant& v) { rs_->impl_->atribuir(index_, v); }

// Reads the row as last fetched or saved, ignoring pending edits.
const Variant& Field::OriginalValue() const {
    auto& im = *rs_->impl_;
    im.exigirAberto();
    if (!im.temAtual()) erro(adErrNoCurrentRecord);
    return im.linhas[im.pos].originais.at(index_);
}

// ---- Recordset ----

Recordset::Recordset() : impl_(std::make_unique<Impl>()) { impl_->dono = this; }
Recordset::~Recordset() = default;

void Recordset::Open(const std::string& source, Connection& conexao, int cursorType, int lockType,
                     int options) {
    Open(source, conexao, {}, cursorType, lockType, options);
}

void Recordset::Open(const std::string& source, Connection& conexao,
                     const std::vector<Variant>& parametros, int cursorType, int lockType,
                     int options) {
    // The unspecified option value is excluded before testing the flag bit.
    const bool direta = options != adOptionUnspecified && (options & adCmdTableDirect);
    abrir(direta ? "SELECT * FROM " + source : source, conexao, parametros, cursorType, lockType,
          false);
    // Set after abrir so that the named table replaces whatever usarColunas inferred.
    if (direta) impl_->tabela = source;
}

void Recordset::OpenEmpty(const std::string& source, Connection& conexao,
                          const std::vector<Variant>& parametros, int cursorType, int lockType) {
    abrir(source, conexao, parametros, cursorType, lockType, true);
}

void Recordset::abrir(const std::string& sql, Connection& conexao,
                      const std::vector<Variant>& parametros, int cursorType, int lockType,
                      bool semLinhas) {
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    im.parametros = parametros;
    // The recordset shares the connection's driver.
    if (!conexao.impl_->drv || !conexao.impl_->drv->aberto()) erro(adErrConnectionInvalid);
    im.drv = conexao.impl_->drv;
    im.lockType = lockType == adLockUnspecified ? adLockReadOnly : lockType;
    // Only a forward-only or unspecified cursor with a location other than client fetches row by
    // row; everything else loads all rows on open.
    im.servidor = CursorLocation != adUseClient &&
                  (cursorType == adOpenForwardOnly || cursorType == adOpenUnspecified);
    im.sql = sql;
    try {
        if (semLinhas)
            im.semLinhas();
        else
            im.executar();
    } catch (...) {
        // On failure the recordset is reset to closed, so Open can be called again.
        im.limpar();
        throw;
    }
    im.aberto = true;
}

void Recordset::FieldsAppend(const std::string& nome, int tipo, int32_t tamanho, int atributos) {
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    driver::Coluna c;
    c.nome = nome;
    c.tipo = tipo;
    c.tamanho = tamanho;
    c.anulavel = (atributos & adFldIsNullable) != 0;
    // The description may be shared with other recordsets, so a new vector is built rather than
    // the old one changed.
    auto mais = std::make_shared<std::vector<driver::Coluna>>(im.colunas());
    mais->push_back(c);
    im.descricao = std::move(mais);
}

void Recordset::Open() {
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    // A disconnected recordset needs at least one appended column.
    if (im.colunas().empty()) erro(adErrInvalidArgument);
    im.desconectado = true;
    im.servidor = false;
    im.lockType = adLockBatchOptimistic;
    im.montarCampos();
    im.linhas.clear();
    im.pos = -1;
    im.aberto = true;
}

void Recordset::Close() {
    auto& im = *impl_;
    im.exigirAberto();
    // Closing with an edit or add pending is refused rather than discarding it.
    if (im.modo != adEditNone) erro(adErrNotInContext, descricaoVb(adErrNotInContext));
    im.limpar();
}

int Recordset::State() const { return impl_->aberto ? adStateOpen : adStateClosed; }

bool Recordset::Bof() const {
    impl_->exigirAberto();
    return impl_->bof();
}

bool Recordset::Eof() const {
    impl_->exigirAberto();
    return impl_->eof();
}

void Recordset::MoveFirst() {
    auto& im = *impl_;
    im.exigirAberto();
    // A pending edit is saved before any move, and a failure to save stops the move.
    if (im.modo != adEditNone) Update();
    im.apagada = false;
    if (im.servidor) {
        // The buffered row is still the first one unless MoveNext has run, so the query is rerun
        // only then.
        if (im.moveu) im.requery();
        return;
    }
    im.pos = im.linhas.empty() ? -1 : 0;
}

void Recordset::MoveNext() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.modo != adEditNone) Update();
    // After Delete, a client recordset's pos already indexes the following row, so clearing the
    // flag is the whole move. A server recordset still fetches its next row.
    if (im.apagada) {
        im.apagada = false;
        if (!im.servidor) return;
    } else if (im.eof()) {
        erro(adErrNoCurrentRecord);
    }
    if (im.servidor) {
        im.moveu = true;
        // The single buffered row is replaced by the next one fetched; an empty buffer then reads
        // as EOF.
        im.linhas.clear();
        im.pos = 0;
        std::vector<Variant> v;
        if (im.cursor && im.cursor->proxima(v))
            im.linhas.push_back({v, v});
        else
            im.cursor.reset();
        return;
    }
    ++im.pos;
}

void Recordset::MovePrevious() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.servidor) erro(adErrCantFetchBackward, "Rowset does not support fetching backward.");
    if (im.modo != adEditNone) Update();
    // From pos 0 the move reaches -1, which is BOF; from BOF it fails.
    if (im.bof()) erro(adErrNoCurrentRecord);
    im.apagada = false;
    --im.pos;
}

void Recordset::MoveLast() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.servidor) erro(adErrCantFetchBackward, "Rowset does not support fetching backward.");
    if (im.modo != adEditNone) Update();
    im.apagada = false;
    // An empty recordset gets pos -1, which reads as both BOF and EOF.
    im.pos = im.n() - 1;
}

int32_t Recordset::RecordCount() const {
    impl_->exigirAberto();
    // A server cursor cannot know its total, so it reports -1.
    return impl_->servidor ? -1 : static_cast<int32_t>(impl_->linhas.size());
}

int32_t Recordset::AbsolutePosition() const {
    impl_->exigirAberto();
    if (impl_->servidor || !impl_->temAtual()) return -1;
    // One-based: pos 0 is position 1.
    return static_cast<int32_t>(impl_->pos + 1);
}

size_t Recordset::FieldCount() const { return impl_->campos.size(); }

Field& Recordset::Fields(const std::string& nome) {
    auto& im = *impl_;
    // Wide rows are looked up by name many times per row: through the index of their names.
    if (im.campos.size() > 8 && im.campos.size() == im.colunas().size()) {
        const auto& indice = im.indicePorNome();
        auto it = indice.find(texto::minusculas(nome));
        if (it == indice.end()) erro(adErrItemNotFound);
        return im.campos[it->second];
    }
    // The linear search returns the first field whose name matches without regard to case.
    for (auto& f : im.campos)
        if (texto::iguaisSemCaixa(f.Name(), nome)) return f;
    erro(adErrItemNotFound);
}

Field& Recordset::Fields(size_t indice) {
    if (indice >= impl_->campos.size()) erro(adErrItemNotFound);
    return impl_->campos[indice];
}

void Recordset::Find(const std::string& criterio, int32_t saltar, int direcao) {
    auto& im = *impl_;
    im.exigirAberto();
    Criterio c = lerCriterio(criterio);
    size_t indice = 0;
    bool achou = false;
    for (size_t i = 0; i < im.campos.size(); ++i) {
        if (texto::iguaisSemCaixa(im.campos[i].Name(), c.campo)) {
            indice = i;
            achou = true;
            break;
        }
    }
    // An unknown field is reported before the current-row check, so a bad criterion fails even at
    // EOF.
    if (!achou) erro(adErrItemNotFound);
    if (!im.temAtual()) erro(adErrNoCurrentRecord);
    if (im.modo != adEditNone) Update();
    bool frente = direcao != adSearchBackward;
    if (!frente && im.servidor)
        erro(adErrCantFetchBackward, "Rowset does not support fetching backward.");
    // saltar rows are skipped before the first comparison, which starts at the current row when
    // saltar is 0.
    for (int32_t k = 0; k < saltar && im.temAtual(); ++k) frente ? MoveNext() : MovePrevious();
    while (im.temAtual()) {
        if (satisfaz(im.linhas[im.pos].valores[indice], c)) return;
        // Each step goes through MoveNext or MovePrevious, so the position rules and server
        // fetches still apply.
        frente ? MoveNext() : MovePrevious();
    }
    // A backward search that finds nothing ends at BOF; a forward one has already run to EOF.
    if (!frente) im.pos = -1;
}

void Recordset::AddNew() {
    auto& im = *impl_;
    im.exigirAberto();
    im.exigirEscrita();
    if (im.modo != adEditNone) Update();
    if (im.apagada) im.apagada = false;
    // Saved so that CancelUpdate can return to the row that was current.
    im.posAntesDoNovo = im.pos;
    std::vector<Variant> nulos(im.colunas().size(), Variant::null());
    im.pendente = nulos;
    // The new row is appended at the end and becomes current, with every value Null until
    // assigned.
    im.linhas.push_back({nulos, std::move(nulos)});
    im.pos = im.n() - 1;
    // No column counts as assigned yet, so an INSERT lists only the columns set afterwards.
    im.alterado.assign(im.colunas().size(), false);
    im.modo = adEditAdd;
}

void Recordset::Update() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.modo == adEditNone) return;
    if (im.desconectado) {
        // Also rejects non-nullable columns that were never assigned after AddNew.
        for (size_t i = 0; i < im.colunas().size(); ++i)
            if (im.pendente[i].isNull() && !im.colunas()[i].anulavel)
                erro(adErrDataOverflow, kMultiplosPassos);
    }
    // Writes to the database first; if that fails, the row and the pending edit stay as they were.
    im.gravar();
    im.linhas[im.pos].valores = im.pendente;
    // The saved values become the new originals, so a later UPDATE or DELETE finds the row by what
    // was written.
    im.linhas[im.pos].originais = std::move(im.pendente);
    im.modo = adEditNone;
    im.pendente.clear();
    im.alterado.clear();
}

void Recordset::CancelUpdate() {
    impl_->exigirAberto();
    impl_->cancelar();
}

int Recordset::EditMode() const {
    impl_->exigirAberto();
    return impl_->modo;
}

void Recordset::Delete() {
    auto& im = *impl_;
    im.exigirAberto();
    im.exigirEscrita();
    // Deleting a row not yet inserted just discards it.
    if (im.modo == adEditAdd) {
        im.cancelar();
        return;
    }
    if (!im.temAtual()) erro(adErrNoCurrentRecord);
    // Pending edits are dropped so the DELETE uses the row's originals.
    im.cancelar();
    if (!im.desconectado) {
        auto& d = im.conectado();
        std::vector<Variant> params;
        bool porChave;
        std::string w = im.onde(im.linhas[im.pos].originais, params, porChave);
        im.escrever("DELETE FROM " + d.citar(im.tabela) + " WHERE " + w, params, porChave);
    }
    // The row after the deleted one slides into pos; apagada tells the next MoveNext not to
    // advance.
    im.linhas.erase(im.linhas.begin() + im.pos);
    im.apagada = true;
}

// Every option is reported as unsupported.
bool Recordset::Supports(int) const { return false; }

}  // namespace tecora::ado
