/*
 * Parses one Find criterion into a Criterio of field name, operator and value, and tests a field
 * value against it. lerCriterio reads a name (optionally in brackets or double quotes), then one
 * of six comparison operators or LIKE. It then reads the value: a 'text' with doubled quotes, a
 * #date#, Null or a number kept as a double, raising 3001 on anything else. satisfaz compares text
 * without regard to case and with trailing spaces trimmed, numbers and dates by value, and gives
 * Null its own rules.
 */
#include "ado/criterio.h"

#include <cctype>
#include <optional>

#include "ado/driver.h"
#include "ado/texto.h"

namespace tecora::ado {

using driver::erro;

namespace {

// "%" and "*" match any run of characters, "_" and "?" one character (bytes).
bool casaLike(const std::string& s, const std::string& p) {
    // Matches with backtracking: estrela is the last "%" or "*" seen and marca the text position
    // it was tried from, and on a mismatch the star takes one more character. For "abcd" against
    // "a%d", "d" fails at "b" and "c", then matches at "d".
    size_t i = 0, j = 0, estrela = std::string::npos, marca = 0;
    while (i < s.size()) {
        // Wildcards are tested before literal characters, so a "_" or "?" in the pattern can never
        // be matched literally.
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

}  // namespace

Criterio lerCriterio(const std::string& texto) {
    Criterio c;
    std::string t = AparaEspacos(texto);
    size_t i = 0;
    if (!t.empty() && (t[0] == '[' || t[0] == '"')) {
        char fecha = t[0] == '[' ? ']' : '"';
        size_t f = t.find(fecha, 1);
        if (f == std::string::npos) erro(adErrInvalidArgument);
        c.campo = t.substr(1, f - 1);
        i = f + 1;
    } else {
        while (i < t.size() && !std::isspace(static_cast<unsigned char>(t[i])) &&
               std::string("=<>").find(t[i]) == std::string::npos)
            ++i;
        c.campo = t.substr(0, i);
    }
    while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
    std::string resto = t.substr(i);
    std::string maius = texto::maiusculasAscii(resto);
    // Two-character operators are tried first, so "<=" is not read as "<".
    for (const char* op : {"<>", "<=", ">=", "=", "<", ">"}) {
        if (maius.rfind(op, 0) == 0) {
            c.op = op;
            break;
        }
    }
    // LIKE is taken only when followed by the end, a space or a quote.
    if (c.op.empty() && maius.rfind("LIKE", 0) == 0 &&
        (maius.size() == 4 || std::isspace(static_cast<unsigned char>(maius[4])) ||
         maius[4] == '\''))
        c.op = "LIKE";
    if (c.campo.empty() || c.op.empty()) erro(adErrInvalidArgument);
    std::string v = AparaEspacos(resto.substr(c.op.size()));
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string s;
        for (size_t k = 1; k + 1 < v.size(); ++k) {
            s += v[k];
            // A doubled quote stands for one: 'O''Neil' gives O'Neil.
            if (v[k] == '\'' && k + 2 < v.size() && v[k + 1] == '\'') ++k;
        }
        c.valor = Variant(s);
    } else if (v.size() >= 2 && v.front() == '#' && v.back() == '#') {
        // ADO reads #dates# month first, or ISO
        std::string d = v.substr(1, v.size() - 2);
        std::optional<VbDate> data;
        // A date with "-" is parsed as given; otherwise the first two "/" parts are swapped, so
        // #12/31/2020# is parsed as "31/12/2020". Fewer than two "/" leaves no date and raises
        // 3001.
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
        Variant n(v);
        if (!n.isNumeric() || v.empty()) erro(adErrInvalidArgument);
        c.valor = Variant(n.toDouble());
    }
    if (c.op == "LIKE" && !c.valor.isString()) erro(adErrInvalidArgument);
    return c;
}

bool satisfaz(const Variant& campo, const Criterio& c) {
    // A Null criterion only answers "=" (field is Null) and "<>" (field is not Null); every other
    // operator fails.
    if (c.valor.isNull()) {
        if (c.op == "=") return campo.isNull();
        if (c.op == "<>") return !campo.isNull();
        return false;
    }
    // A Null or Empty field matches no non-Null criterion.
    if (campo.isNull() || campo.isEmpty()) return false;
    int cmp;
    if (c.op == "LIKE") {
        // Only the field is right-trimmed, so trailing spaces in the pattern must be matched.
        return casaLike(texto::minusculas(RTrim(campo.toString())),
                        texto::minusculas(c.valor.toString()));
    }
    if (c.valor.isString()) {
        std::string a = texto::minusculas(RTrim(campo.toString()));
        std::string b = texto::minusculas(RTrim(c.valor.toString()));
        cmp = a < b ? -1 : (a > b ? 1 : 0);
    } else {
        double a,
            b = c.valor.kind() == VarType::Date ? c.valor.toDate().serial : c.valor.toDouble();
        try {
            // A Date on either side makes both compare as date serials; a field that cannot be
            // converted simply fails to match.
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

}  // namespace tecora::ado
