/*
 * Implements ADO-style Connection, Recordset and Field objects on top of a driver::Driver, which
 * is chosen from the connection string (Firebird or ODBC) and can be wrapped to report each
 * command to a trace callback. Recordset::Open runs a query through the connection's shared
 * driver. It either loads every row into memory or, for forward-only server-side opens, keeps the
 * driver cursor and holds only the current row. Field reads and writes go through the owning
 * Recordset's Impl, where edits are staged in a pending copy of the row. On Update, those edits
 * become parameterised INSERT or UPDATE statements located by primary key or by every original
 * value. DELETE is built the same way, and each such write must affect exactly one row. A
 * recordset built with FieldsAppend and Open() keeps changes in memory only, and OpenSchema fills
 * one with column metadata.
 */
#include "ado/ado.h"

#include <algorithm>
#include <cmath>
#include <deque>

#include "ado/cadeia_conexao.h"
#include "ado/driver.h"
#include "ado/texto.h"

namespace tecora::ado {

namespace driver {

// Both overloads always throw AdoError, so a call to erro ends the calling path; this one takes
// the VB description for the number.
void erro(int32_t numero) { throw AdoError(numero, descricaoVb(numero)); }
void erro(int32_t numero, const std::string& descricao) { throw AdoError(numero, descricao); }

}  // namespace driver

using driver::erro;

namespace {

// Error numbers raised here for a backward move on a forward-only rowset, for an unusable
// connection, and for Close during an edit.
constexpr int32_t adErrCantFetchBackward = -2147217884;
constexpr int32_t adErrConnectionInvalid = 3709;
constexpr int32_t adErrNotInContext = 3219;

// Text paired with adErrDataOverflow when a disconnected recordset gets Null in a non-nullable
// column or a string longer than the column size.
const char* const kMultiplosPassos =
    "Multiple-step operation generated errors. Check each status value.";

// Character types, fixed, variable and long, narrow and wide; they decide string coercion, the
// length check, and whether schema rows report a maximum length.
bool ehTexto(int tipo) {
    return tipo == adChar || tipo == adWChar || tipo == adVarChar || tipo == adVarWChar ||
           tipo == adLongVarChar || tipo == adLongVarWChar;
}

// Long types are left out of the all-values WHERE fallback in onde.
bool ehLongo(int tipo) {
    return tipo == adLongVarChar || tipo == adLongVarWChar || tipo == adLongVarBinary;
}

// A value brought to the kind the field's type holds, as ADO converts on assignment.
Variant coagir(const Variant& v, int tipo) {
    // Null and Empty both become Null, so a field set to Empty reads back as Null.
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
            // The negated test also rejects NaN. The bound stays below the int64 limit so the
            // rounded value fits; for example, 1e19 raises Overflow.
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
            if (ehTexto(tipo)) return Variant(v.toString());
            // Binary and other types keep the value exactly as given.
            return v;
    }
}

std::string aparar(const std::string& s) {
    // Strips spaces, tabs, CR and LF at both ends; an all-blank string gives "".
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string semBrancosFinais(const std::string& s) {
    // Strips trailing spaces only, so a padded CHAR value compares equal to its unpadded text.
    size_t b = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(0, b + 1);
}

// The table of "SELECT ... FROM table [WHERE|ORDER|...]"; empty for joins and lists of tables.
std::string tabelaDoSelect(const std::string& sql) {
    // Keywords are searched in the upper-cased copy, while the name is cut from the original sql
    // so it keeps its case; positions found in maius are reused on sql.
    std::string maius = texto::maiusculasAscii(sql);
    // Line breaks and tabs become spaces so that " FROM " is found even when FROM starts a line.
    for (char& c : maius)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    size_t p = maius.find(" FROM ");
    // A second " FROM ", as in a subquery, gives "" because the source table can't be told.
    if (p == std::string::npos || maius.find(" FROM ", p + 1) != std::string::npos) return "";
    if (maius.find(" JOIN ") != std::string::npos) return "";
    // 6 is the length of " FROM ".
    size_t i = p + 6;
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    std::string nome;
    // A double-quoted name is kept with its quotes, for example "Order Lines"; an unterminated
    // quote gives "".
    if (i < sql.size() && sql[i] == '"') {
        size_t f = sql.find('"', i + 1);
        if (f == std::string::npos) return "";
        nome = sql.substr(i, f - i + 1);
        i = f + 1;
    } else {
        // An unquoted name runs over letters, digits, _, $ and ., so a schema-qualified name like
        // dbo.Clientes stays whole.
        size_t f = i;
        while (f < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[f])) ||
                                  sql[f] == '_' || sql[f] == '$' || sql[f] == '.'))
            ++f;
        nome = sql.substr(i, f - i);
        i = f;
    }
    std::string resto = aparar(maius.substr(std::min(i, maius.size())));
    // A comma right after the name means a list of tables, so "FROM a, b" gives "".
    if (!resto.empty() && resto[0] == ',') return "";
    // an alias after the table name is fine; a second table is not
    return nome;
}

// One parsed Find criterion.
struct Criterio {
    std::string campo;
    std::string op;  // "=", "<>", "<", ">", "<=", ">=", "LIKE"
    Variant valor;   // Null, String, Double or Date
};

// Parses "field op value"; any malformed part raises adErrInvalidArgument.
Criterio lerCriterio(const std::string& texto) {
    Criterio c;
    std::string t = aparar(texto);
    size_t i = 0;
    // A bracketed or double-quoted field name may contain spaces and is stored without its
    // delimiters.
    if (!t.empty() && (t[0] == '[' || t[0] == '"')) {
        char fecha = t[0] == '[' ? ']' : '"';
        size_t f = t.find(fecha, 1);
        if (f == std::string::npos) erro(adErrInvalidArgument);
        c.campo = t.substr(1, f - 1);
        i = f + 1;
    } else {
        // An unquoted name ends at whitespace or at the first = < or >, so "Preco>=10" splits into
        // "Preco" and ">=10".
        while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i])) &&
               std::string("=<>").find(t[i]) == std::string::npos)
            ++i;
        c.campo = t.substr(0, i);
    }
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    std::string resto = t.substr(i);
    std::string maius = texto::maiusculasAscii(resto);
    // Two-character operators are tried before one-character ones so "<=" is not read as "<".
    for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
        if (maius.rfind(op, 0) == 0) {
            c.op = op;
            break;
        }
    }
    // LIKE counts only when followed by the end, a space or a quote, so a value beginning "LIKELY"
    // is not taken as LIKE.
    if (c.op.empty() && maius.rfind("LIKE", 0) == 0 &&
        (maius.size() == 4 || std::isspace(static_cast<unsigned char>(maius[4])) ||
         maius[4] == '\''))
        c.op = "LIKE";
    if (c.campo.empty() || c.op.empty()) erro(adErrInvalidArgument);
    std::string v = aparar(resto.substr(c.op.size()));
    // Single-quoted literal; a doubled quote inside stands for one quote, so 'O''Neil' gives
    // O'Neil.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string s;
        for (size_t k = 1; k + 1 < v.size(); ++k) {
            s += v[k];
            if (v[k] == '\'' && k + 2 < v.size() && v[k + 1] == '\'') ++k;
        }
        c.valor = Variant(s);
    } else if (v.size() >= 2 && v.front() == '#' && v.back() == '#') {
        // ADO reads #dates# month first, or ISO
        std::string d = v.substr(1, v.size() - 2);
        std::optional<VbDate> data;
        // Hyphenated dates go straight to parseVbDate. Slashed dates have their first two parts
        // swapped, so #m/d/...# is passed as d/m/...; fewer than two slashes leaves data empty and
        // raises an error.
        if (d.find('-') != std::string::npos) {
            data = parseVbDate(d);
        } else {
            size_t b1 = d.find('/');
            size_t b2 = b1 == std::string::npos ? b1 : d.find('/', b1 + 1);
            if (b2 != std::string::npos)
                data = parseVbDate(d.substr(b1 + 1, b2 - b1 - 1) + "/" + d.substr(0, b1) +
                                   d.substr(b2));
        }
        if (!data) erro(adErrInvalidArgument);
        c.valor = Variant(*data);
    } else if (texto::maiusculasAscii(v) == "NULL") {
        c.valor = Variant::null();
    } else {
        // Anything else must be numeric and is stored as a Double, so the comparison is numeric.
        Variant n(v);
        if (!n.isNumeric() || v.empty()) erro(adErrInvalidArgument);
        c.valor = Variant(n.toDouble());
    }
    // LIKE needs a quoted pattern.
    if (c.op == "LIKE" && !c.valor.isString()) erro(adErrInvalidArgument);
    return c;
}

// "%" and "*" match any run of characters, "_" and "?" one character (bytes).
bool casaLike(const std::string& s, const std::string& p) {
    // Wildcard match with backtracking: estrela remembers the last * or % seen and marca the text
    // position it began absorbing. On a mismatch the star takes one more character and matching
    // resumes after it. For "abc" against "a%c", 'c' fails on 'b', marca moves to 2, and 'c' then
    // matches.
    size_t i = 0, j = 0, estrela = std::string::npos, marca = 0;
    while (i < s.size()) {
        if (j < p.size() && (p[j] == '_' || p[j] == '?' || p[j] == s[i])) {
            ++i;
            ++j;
        } else if (j < p.size() && (p[j] == '%' || p[j] == '*')) {
            estrela = j++;
            marca = i;
        } else if (estrela != std::string::npos) {
            j = estrela + 1;
            i = ++marca;
        } else {
            return false;
        }
    }
    while (j < p.size() && (p[j] == '%' || p[j] == '*')) ++j;
    return j == p.size();
}

bool satisfaz(const Variant& campo, const Criterio& c) {
    // A Null criterion works only with = and <>, which test whether the field is Null; other
    // operators never match.
    if (c.valor.isNull()) {
        if (c.op == "=") return campo.isNull();
        if (c.op == "<>") return !campo.isNull();
        return false;
    }
    // A Null or Empty field never matches a non-null criterion.
    if (campo.isNull() || campo.isEmpty()) return false;
    int cmp;
    if (c.op == "LIKE") {
        // LIKE is case-insensitive, and only the field has its trailing spaces trimmed.
        return casaLike(texto::minusculas(semBrancosFinais(campo.toString())),
                        texto::minusculas(c.valor.toString()));
    }
    // A string criterion compares lower-cased text, so "B" equals "b" and "abc" < "abd".
    if (c.valor.isString()) {
        std::string a = texto::minusculas(semBrancosFinais(campo.toString()));
        std::string b = texto::minusculas(semBrancosFinais(c.valor.toString()));
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        // Numbers compare as doubles; if either side is a Date, both use date serials. A field
        // that can't convert simply doesn't match instead of raising.
        double a,
            b = c.valor.kind() == VarType::Date ? c.valor.toDate().serial : c.valor.toDouble();
        try {
            a = campo.kind() == VarType::Date || c.valor.kind() == VarType::Date
                    ? campo.toDate().serial
                    : campo.toDouble();
        } catch (const VbError&) {
            return false;
        }
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    }
    if (c.op == "=") return cmp == 0;
    if (c.op == "<>") return cmp != 0;
    if (c.op == "<") return cmp < 0;
    if (c.op == ">") return cmp > 0;
    if (c.op == "<=") return cmp <= 0;
    return cmp >= 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Connection::Impl {
    // Shared with every recordset opened on this connection; it is reset by Close.
    std::shared_ptr<driver::Driver> drv;

    // Returns the driver only while it is open; otherwise raises adErrObjectClosed.
    driver::Driver& aberto() {
        if (!drv || !drv->aberto()) erro(adErrObjectClosed);
        return *drv;
    }
};

struct Recordset::Impl {
    struct Linha {
        // valores holds the current values; originais holds the values as last read or saved, and
        // builds the WHERE that finds the row in the database.
        std::vector<Variant> valores, originais;
    };

    bool aberto = false;
    // Set by Open() after FieldsAppend; edits then stay in memory and are never written to a
    // database.
    bool desconectado = false;
    bool servidor = false;  // forward-only, fetched as it goes
    // True when the first server fetch found no row; for server cursors, this alone decides BOF.
    bool servidorVazio = false;
    // Set once MoveNext has advanced a server cursor, so MoveFirst must rerun the query.
    bool moveu = false;
    int lockType = adLockReadOnly;
    std::shared_ptr<driver::Driver> drv;
    std::string sql;
    std::string tabela;
    std::vector<driver::Coluna> colunas;
    // A deque, so references returned by Fields() remain valid while push_back adds fields.
    std::deque<Field> campos;
    std::vector<Linha> linhas;
    // Index into linhas, -1 before the first row; in server mode linhas holds at most the current
    // row and pos stays 0.
    long pos = -1;
    bool apagada = false;  // the current row was deleted; pos is the row after it
    std::unique_ptr<driver::Cursor> cursor;
    // One of adEditNone, adEditInProgress or adEditAdd.
    int modo = adEditNone;
    // Edited copy of the current row; alterado marks which columns were assigned, and only those
    // are written.
    std::vector<Variant> pendente;
    std::vector<bool> alterado;
    // The position to return to when an AddNew is cancelled.
    long posAntesDoNovo = -1;
    // The owning Recordset, copied into every Field so that Field calls reach this Impl.
    Recordset* dono = nullptr;

    long n() const { return static_cast<long>(linhas.size()); }

    void exigirAberto() const {
        if (!aberto) erro(adErrObjectClosed);
    }

    bool bof() const {
        if (servidor) return servidorVazio;
        return n() == 0 || pos < 0;
    }
    // After a Delete, apagada keeps EOF false even when pos now equals n, so the next MoveNext is
    // what reaches EOF.
    bool eof() const { return !apagada && (n() == 0 || pos >= n()); }
    bool temAtual() const { return aberto && !apagada && pos >= 0 && pos < n(); }

    // Rebuilds the Field objects from colunas; nullable columns get both IsNullable and MayBeNull.
    void montarCampos() {
        campos.clear();
        for (size_t i = 0; i < colunas.size(); ++i) {
            Field f;
            f.rs_ = dono;
            f.index_ = i;
            f.name_ = colunas[i].nome;
            f.type_ = colunas[i].tipo;
            f.size_ = colunas[i].tamanho;
            f.attributes_ = colunas[i].anulavel ? (adFldIsNullable | adFldMayBeNull) : 0;
            campos.push_back(f);
        }
    }

    // Fetches only the first row and drops an exhausted cursor; pos is 0 even with no rows, which
    // eof() then reports as EOF.
    void buscarPrimeira() {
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

    void executar() {
        cursor = drv->consultar(sql, {});
        colunas = cursor->colunas();
        // Without a table given by Open, the table is taken from the column table names when they
        // all agree. Columns without a table name fall back to parsing sql. For example, columns
        // from both CLIENTES and PEDIDOS leave tabela empty, so later writes fail in conectado.
        if (tabela.empty()) {
            std::string t;
            bool unica = true;
            for (const auto& c : colunas) {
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
        if (servidor) {
            buscarPrimeira();
        } else {
            std::vector<Variant> v;
            while (cursor->proxima(v)) linhas.push_back({v, v});
            cursor.reset();
            pos = linhas.empty() ? -1 : 0;
        }
    }

    const Variant& valor(size_t i) const {
        exigirAberto();
        // During an edit, reads return the pending values, so a field shows its new value before
        // Update.
        if (modo != adEditNone) return pendente.at(i);
        if (!temAtual()) erro(adErrNoCurrentRecord);
        return linhas[pos].valores.at(i);
    }

    void exigirEscrita() const {
        // A disconnected recordset is always writable; otherwise a read-only lock forbids writes.
        if (!desconectado && lockType == adLockReadOnly)
            erro(adErrFeatureNotAvailable,
                 "Current Recordset does not support updating. This may be a limitation of the "
                 "provider, or of the selected locktype.");
    }

    void atribuir(size_t i, const Variant& v) {
        exigirAberto();
        exigirEscrita();
        if (i >= colunas.size()) erro(adErrItemNotFound);
        // The first assignment starts the edit by copying the current row into pendente.
        if (modo == adEditNone) {
            if (!temAtual()) erro(adErrNoCurrentRecord);
            pendente = linhas[pos].valores;
            alterado.assign(colunas.size(), false);
            modo = adEditInProgress;
        }
        const auto& col = colunas[i];
        Variant novo = coagir(v, col.tipo);
        // Only disconnected recordsets check Null against non-nullable columns and text length in
        // UTF-8 characters here.
        if (desconectado) {
            if (novo.isNull() && !col.anulavel) erro(adErrDataOverflow, kMultiplosPassos);
            if (ehTexto(col.tipo) && col.tamanho > 0 && novo.isString() &&
                texto::caracteresUtf8(novo.toString()) > static_cast<size_t>(col.tamanho))
                erro(adErrDataOverflow, kMultiplosPassos);
        }
        pendente[i] = novo;
        alterado[i] = true;
    }

    driver::Driver& conectado() {
        // Writing needs an open driver and a known base table.
        if (!drv || !drv->aberto()) erro(adErrConnectionInvalid);
        if (tabela.empty())
            erro(adErrUnspecified,
                 "Insufficient base table information for updating or refreshing.");
        return *drv;
    }

    std::string coluna(size_t i) const {
        // Quotes the base column name when known, otherwise the result column name.
        return drv->citar(colunas[i].base.empty() ? colunas[i].nome : colunas[i].base);
    }
    // A column is writable when its base name is known or when it has no table at all, as for
    // appended columns.
    bool gravavel(size_t i) const { return !colunas[i].base.empty() || colunas[i].tabela.empty(); }

    // WHERE by primary key, or by every original value where the table has none.
    std::string onde(const std::vector<Variant>& originais, std::vector<Variant>& params,
                     bool& porChave) {
        auto& d = conectado();
        std::vector<size_t> usar;
        // Every key column must be present and writable; if one is missing, all are discarded and
        // the fallback is used.
        for (const auto& k : d.chavePrimaria(tabela)) {
            bool achou = false;
            for (size_t i = 0; i < colunas.size(); ++i) {
                const std::string& nome =
                    colunas[i].base.empty() ? colunas[i].nome : colunas[i].base;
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
            for (size_t i = 0; i < colunas.size(); ++i)
                if (gravavel(i) && !ehLongo(colunas[i].tipo)) usar.push_back(i);
        }
        std::string w;
        for (size_t i : usar) {
            if (!w.empty()) w += " AND ";
            // A Null original uses IS NULL and adds no parameter. For example, columns ID and OBS
            // with originals (1, Null) and no key give "ID = ? AND OBS IS NULL" with parameters
            // [1].
            if (originais[i].isNull()) {
                w += coluna(i) + " IS NULL";
            } else {
                w += coluna(i) + " = ?";
                params.push_back(originais[i]);
            }
        }
        return w;
    }

    // Runs a write that must touch exactly one row.
    void escrever(const std::string& sql, const std::vector<Variant>& params, bool porChave) {
        auto& d = conectado();
        // Without a key, the write runs in its own transaction unless one is already open, so an
        // update hitting several rows is rolled back by the error below.
        bool propria = !porChave && !d.emTransacao();
        if (propria) d.iniciar();
        try {
            int32_t n = d.executar(sql, params);
            if (n == 0)
                erro(adErrRowNotFound,
                     "Row cannot be located for updating. Some values may have been changed since "
                     "it was last read.");
            if (n > 1)
                erro(adErrUnspecified,
                     "Key column information is insufficient or incorrect. Too many rows were "
                     "affected by update.");
        } catch (...) {
            // The rollback happens only for a transaction opened here; the error is then rethrown
            // unchanged.
            if (propria) d.desfazer();
            throw;
        }
        if (propria) d.confirmar();
    }

    void gravar() {
        // Disconnected edits are kept only in memory by Update.
        if (desconectado) return;
        auto& d = conectado();
        std::string alvo = d.citar(tabela);
        if (modo == adEditAdd) {
            std::string cols, vals;
            std::vector<Variant> params;
            for (size_t i = 0; i < colunas.size(); ++i) {
                // The INSERT lists only assigned, writable columns; when there are none, it uses
                // DEFAULT VALUES.
                if (!alterado[i] || !gravavel(i)) continue;
                if (!cols.empty()) {
                    cols += ", ";
                    vals += ", ";
                }
                cols += coluna(i);
                vals += "?";
                params.push_back(pendente[i]);
            }
            std::string sql = cols.empty()
                                  ? "INSERT INTO " + alvo + " DEFAULT VALUES"
                                  : "INSERT INTO " + alvo + " (" + cols + ") VALUES (" + vals + ")";
            // Inserts pass porChave as true, so no separate transaction is opened for them.
            escrever(sql, params, true);
            return;
        }
        std::string sets;
        std::vector<Variant> params;
        for (size_t i = 0; i < colunas.size(); ++i) {
            if (!alterado[i] || !gravavel(i)) continue;
            if (!sets.empty()) sets += ", ";
            sets += coluna(i) + " = ?";
            params.push_back(pendente[i]);
        }
        // With no changed writable column, no UPDATE is sent.
        if (sets.empty()) return;
        bool porChave;
        // The SET parameters are already in params; onde appends the WHERE parameters after them,
        // matching the order of the ? marks.
        std::string w = onde(linhas[pos].originais, params, porChave);
        escrever("UPDATE " + alvo + " SET " + sets + " WHERE " + w, params, porChave);
    }

    void cancelar() {
        // A cancelled AddNew removes the appended row and returns to the saved position; server
        // mode keeps pos at 0 when the row list is empty.
        if (modo == adEditAdd) {
            linhas.erase(linhas.begin() + pos);
            pos = posAntesDoNovo;
            if (servidor && linhas.empty()) pos = 0;
        }
        modo = adEditNone;
        pendente.clear();
        alterado.clear();
    }

    void requery() {
        cursor.reset();
        linhas.clear();
        // Reruns the query from the start; buscarPrimeira also clears moveu.
        cursor = drv->consultar(sql, {});
        buscarPrimeira();
    }

    void limpar() {
        aberto = false;
        cursor.reset();
        drv.reset();
        linhas.clear();
        colunas.clear();
        campos.clear();
        modo = adEditNone;
        pendente.clear();
        alterado.clear();
        apagada = false;
        pos = -1;
        tabela.clear();
        sql.clear();
        desconectado = servidor = servidorVazio = moveu = false;
    }
};

// ---- Field ----

const Variant& Field::Value() const { return rs_->impl_->valor(index_); }

// Goes through atribuir, so assigning a field starts an edit on the current row.
void Field::setValue(const Variant& v) { rs_->impl_->atribuir(index_, v); }

// Returns the value as last read or saved, ignoring pending edits.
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
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    if (!conexao.impl_->drv || !conexao.impl_->drv->aberto()) erro(adErrConnectionInvalid);
    im.drv = conexao.impl_->drv;
    // An unspecified lock becomes read-only.
    im.lockType = lockType == adLockUnspecified ? adLockReadOnly : lockType;
    // Server mode applies only when CursorLocation is not client and the cursor type is
    // forward-only or unspecified; every other case loads all rows.
    im.servidor = CursorLocation != adUseClient &&
                  (cursorType == adOpenForwardOnly || cursorType == adOpenUnspecified);
    // adCmdTableDirect treats source as a table name and also fixes tabela for updates.
    if (options != adOptionUnspecified && (options & adCmdTableDirect)) {
        im.sql = "SELECT * FROM " + source;
        im.tabela = source;
    } else {
        im.sql = source;
    }
    try {
        im.executar();
    } catch (...) {
        // On failure the state is reset, so the recordset can be opened again.
        im.limpar();
        throw;
    }
    im.aberto = true;
}

// Allowed only while closed; appended columns have no base or table, so gravavel treats them as
// writable.
void Recordset::FieldsAppend(const std::string& nome, int tipo, int32_t tamanho, int atributos) {
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    driver::Coluna c;
    c.nome = nome;
    c.tipo = tipo;
    c.tamanho = tamanho;
    c.anulavel = (atributos & adFldIsNullable) != 0;
    im.colunas.push_back(c);
}

// Opens an empty in-memory recordset over the appended columns, with a batch-optimistic lock.
void Recordset::Open() {
    auto& im = *impl_;
    if (im.aberto) erro(adErrObjectOpen);
    if (im.colunas.empty()) erro(adErrInvalidArgument);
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
    // Closing during an edit raises error 3219.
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
    // A pending edit is saved before any move.
    if (im.modo != adEditNone) Update();
    im.apagada = false;
    if (im.servidor) {
        // A server cursor is re-queried only if it has moved past its first row.
        if (im.moveu) im.requery();
        return;
    }
    im.pos = im.linhas.empty() ? -1 : 0;
}

void Recordset::MoveNext() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.modo != adEditNone) Update();
    // After a Delete in client mode, pos already points at the next row, so MoveNext only clears
    // the flag; server mode goes on to fetch.
    if (im.apagada) {
        im.apagada = false;
        if (!im.servidor) return;
    } else if (im.eof()) {
        erro(adErrNoCurrentRecord);
    }
    // Replaces the single held row with the next fetched one; when none is left, linhas is empty
    // and eof() holds.
    if (im.servidor) {
        im.moveu = true;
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
    // Moving back from the first row sets pos to -1, which is BOF; at BOF itself the move raises.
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
    // An empty recordset gets pos -1.
    im.pos = im.n() - 1;
}

int32_t Recordset::RecordCount() const {
    impl_->exigirAberto();
    // Server cursors report -1 because the total isn't known.
    return impl_->servidor ? -1 : static_cast<int32_t>(impl_->linhas.size());
}

int32_t Recordset::AbsolutePosition() const {
    impl_->exigirAberto();
    if (impl_->servidor || !impl_->temAtual()) return -1;
    // Positions are 1-based.
    return static_cast<int32_t>(impl_->pos + 1);
}

size_t Recordset::FieldCount() const { return impl_->campos.size(); }

Field& Recordset::Fields(const std::string& nome) {
    // Field names match case-insensitively.
    for (auto& f : impl_->campos)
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
    if (!achou) erro(adErrItemNotFound);
    // The search starts from the current row, which must exist.
    if (!im.temAtual()) erro(adErrNoCurrentRecord);
    if (im.modo != adEditNone) Update();
    bool frente = direcao != adSearchBackward;
    if (!frente && im.servidor)
        erro(adErrCantFetchBackward, "Rowset does not support fetching backward.");
    // saltar rows are skipped first, stopping early if the moves leave the rows.
    for (int32_t k = 0; k < saltar && im.temAtual(); ++k) frente ? MoveNext() : MovePrevious();
    while (im.temAtual()) {
        if (satisfaz(im.linhas[im.pos].valores[indice], c)) return;
        frente ? MoveNext() : MovePrevious();
    }
    // A failed backward search ends at BOF and a failed forward search at EOF.
    if (!frente) im.pos = -1;
}

void Recordset::AddNew() {
    auto& im = *impl_;
    im.exigirAberto();
    im.exigirEscrita();
    // A pending edit is saved first; a row of Nulls is then appended and made current, and it
    // reaches the database only on Update.
    if (im.modo != adEditNone) Update();
    if (im.apagada) im.apagada = false;
    im.posAntesDoNovo = im.pos;
    std::vector<Variant> nulos(im.colunas.size(), Variant::null());
    im.linhas.push_back({nulos, nulos});
    im.pos = im.n() - 1;
    im.pendente = nulos;
    im.alterado.assign(im.colunas.size(), false);
    im.modo = adEditAdd;
}

void Recordset::Update() {
    auto& im = *impl_;
    im.exigirAberto();
    if (im.modo == adEditNone) return;
    // Disconnected recordsets check every non-nullable column, including ones never assigned.
    if (im.desconectado) {
        for (size_t i = 0; i < im.colunas.size(); ++i)
            if (im.pendente[i].isNull() && !im.colunas[i].anulavel)
                erro(adErrDataOverflow, kMultiplosPassos);
    }
    im.gravar();
    // Both copies take the saved values, so later WHEREs look for what was written.
    im.linhas[im.pos].valores = im.pendente;
    im.linhas[im.pos].originais = im.pendente;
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
    // During an AddNew, Delete only drops the unsaved row.
    if (im.modo == adEditAdd) {
        im.cancelar();
        return;
    }
    if (!im.temAtual()) erro(adErrNoCurrentRecord);
    // Any pending edit is discarded; the database row is found by its originals.
    im.cancelar();
    if (!im.desconectado) {
        auto& d = im.conectado();
        std::vector<Variant> params;
        bool porChave;
        std::string w = im.onde(im.linhas[im.pos].originais, params, porChave);
        im.escrever("DELETE FROM " + d.citar(im.tabela) + " WHERE " + w, params, porChave);
    }
    im.linhas.erase(im.linhas.begin() + im.pos);
    // pos now refers to the row after the deleted one.
    im.apagada = true;
}

// Reports no option as supported.
bool Recordset::Supports(int) const { return false; }

// ---- Connection ----

Connection::Connection() : impl_(std::make_unique<Impl>()) {}

Connection::~Connection() {
    try {
        // Destruction only closes the driver; any exception is swallowed.
        if (impl_->drv && impl_->drv->aberto()) impl_->drv->fechar();
    } catch (...) {
        // nothing sensible to do while destroying
    }
}

namespace {

// Passes everything to the real driver and tells the connection's trace what was sent.
class DriverRastreado : public driver::Driver {
public:
    DriverRastreado(std::shared_ptr<driver::Driver> d, std::function<void(const Connection::Comando&)> r)
        : d_(std::move(d)), r_(std::move(r)) {}
    std::string nome() const override { return d_->nome(); }
    bool aberto() const override { return d_->aberto(); }
    void fechar() override { d_->fechar(); }
    std::unique_ptr<driver::Cursor> consultar(const std::string& sql,
                                              const std::vector<Variant>& p) override {
        // Each command is reported before it is forwarded, so failing commands are traced too.
        r_({Connection::Comando::Consulta, sql, p});
        return d_->consultar(sql, p);
    }
    int32_t executar(const std::string& sql, const std::vector<Variant>& p) override {
        r_({Connection::Comando::Execucao, sql, p});
        return d_->executar(sql, p);
    }
    void iniciar() override {
        r_({Connection::Comando::Inicio, "", {}});
        d_->iniciar();
    }
    void confirmar() override {
        r_({Connection::Comando::Confirmacao, "", {}});
        d_->confirmar();
    }
    void desfazer() override {
        r_({Connection::Comando::Desfazer, "", {}});
        d_->desfazer();
    }
    bool emTransacao() const override { return d_->emTransacao(); }
    std::vector<std::string> chavePrimaria(const std::string& t) override {
        return d_->chavePrimaria(t);
    }
    std::vector<driver::ColunaSchema> colunas(const std::string& t) override {
        return d_->colunas(t);
    }
    std::string citar(const std::string& i) const override { return d_->citar(i); }

private:
    std::shared_ptr<driver::Driver> d_;
    std::function<void(const Connection::Comando&)> r_;
};

}  // namespace

void Connection::Open() {
    if (impl_->drv && impl_->drv->aberto()) erro(adErrObjectOpen);
    // A blank connection string fails before any parsing.
    if (aparar(ConnectionString).empty())
        erro(adErrConnection, "Data source name not found and no default driver specified");
    conexao::Destino d = conexao::traduzir(ConnectionString);
    if (d.tipo == conexao::Tipo::Firebird)
        impl_->drv = driver::abrirFirebird({d.dbname, d.usuario, d.senha});
    else
        impl_->drv = driver::abrirOdbc(d.odbc);
    // Wrapping happens only if Rastro is set when Open runs.
    if (Rastro) impl_->drv = std::make_shared<DriverRastreado>(impl_->drv, Rastro);
}

void Connection::Close() {
    auto& d = impl_->aberto();
    // An open transaction is rolled back before closing.
    if (d.emTransacao()) d.desfazer();
    d.fechar();
    impl_->drv.reset();
}

int Connection::State() const {
    return impl_->drv && impl_->drv->aberto() ? adStateOpen : adStateClosed;
}

int32_t Connection::Execute(const std::string& sql, int) {
    // The options argument is ignored; the result is the driver's count of affected rows.
    return impl_->aberto().executar(sql, {});
}

void Connection::BeginTrans() {
    auto& d = impl_->aberto();
    // Transactions don't nest.
    if (d.emTransacao())
        erro(adErrTransactionExists, "Only one transaction can be active on this session.");
    d.iniciar();
}

void Connection::CommitTrans() {
    auto& d = impl_->aberto();
    if (!d.emTransacao()) erro(adErrNoTransaction, "No transaction is active.");
    d.confirmar();
}

void Connection::RollbackTrans() {
    auto& d = impl_->aberto();
    if (!d.emTransacao()) erro(adErrNoTransaction, "No transaction is active.");
    d.desfazer();
}

bool Connection::InTransaction() const {
    return impl_->drv && impl_->drv->aberto() && impl_->drv->emTransacao();
}

void Connection::OpenSchema(int esquema, const std::vector<Variant>& restricoes,
                            Recordset& destino) {
    auto& d = impl_->aberto();
    // Only adSchemaColumns is supported. The restrictions are catalog, schema, table and column;
    // the table goes to the driver, and all four are then matched case-insensitively.
    if (esquema != adSchemaColumns) erro(adErrFeatureNotAvailable);
    std::string filtro[4];
    for (size_t i = 0; i < 4 && i < restricoes.size(); ++i)
        if (!restricoes[i].isNull() && !restricoes[i].isEmpty())
            filtro[i] = restricoes[i].toString();
    auto linhas = d.colunas(filtro[2]);

    if (destino.State() == adStateOpen) destino.Close();
    // Clearing discards the earlier columns, so FieldsAppend starts from an empty list.
    destino.impl_->limpar();
    destino.impl_->colunas.clear();
    destino.FieldsAppend("TABLE_CATALOG", adVarWChar, 128);
    destino.FieldsAppend("TABLE_SCHEMA", adVarWChar, 128);
    destino.FieldsAppend("TABLE_NAME", adVarWChar, 128);
    destino.FieldsAppend("COLUMN_NAME", adVarWChar, 128);
    destino.FieldsAppend("ORDINAL_POSITION", adInteger);
    destino.FieldsAppend("IS_NULLABLE", adBoolean);
    destino.FieldsAppend("DATA_TYPE", adSmallInt);
    destino.FieldsAppend("CHARACTER_MAXIMUM_LENGTH", adInteger);
    destino.Open();
    auto& im = *destino.impl_;
    auto textoOuNulo = [](const std::string& s) {
        // An empty catalog or schema becomes Null.
        return s.empty() ? Variant::null() : Variant(s);
    };
    for (const auto& c : linhas) {
        const std::string valores[4] = {c.catalogo, c.esquema, c.tabela, c.coluna};
        bool ok = true;
        for (int i = 0; i < 4; ++i)
            if (!filtro[i].empty() && !texto::iguaisSemCaixa(filtro[i], valores[i])) ok = false;
        if (!ok) continue;
        std::vector<Variant> v = {textoOuNulo(c.catalogo),
                                  textoOuNulo(c.esquema),
                                  Variant(c.tabela),
                                  Variant(c.coluna),
                                  Variant(c.ordinal),
                                  Variant(c.anulavel),
                                  Variant(static_cast<int16_t>(c.tipo)),
                                  ehTexto(c.tipo) ? Variant(c.tamanho) : Variant::null()};
        im.linhas.push_back({v, v});
    }
    im.pos = im.linhas.empty() ? -1 : 0;
}

void Connection::Compact() {
    auto& d = impl_->aberto();
    // Always raises; the message names the driver in use.
    erro(adErrFeatureNotAvailable,
         "Object or provider is not capable of performing requested "
         "operation: the " +
             d.nome() + " back-end has no compaction.");
}

std::string Connection::Driver() const { return impl_->drv ? impl_->drv->nome() : ""; }

// Creates a Firebird database from a connection string; any other kind of string raises
// adErrProviderNotFound.
void CreateFirebirdDatabase(const std::string& connectionString) {
    conexao::Destino d = conexao::traduzir(connectionString);
    if (d.tipo != conexao::Tipo::Firebird)
        erro(adErrProviderNotFound, "Not a Firebird connection string");
    driver::criarBancoFirebird({d.dbname, d.usuario, d.senha});
}

}  // namespace tecora::ado
