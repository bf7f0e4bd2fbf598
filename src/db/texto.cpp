/*
 * Text helpers for UTF-8 strings and SQL literals. The case functions decode to code points,
 * change case only for ASCII and single-code-point accented Latin letters, and encode back;
 * NomeProprio and TiraAcentos build on them. Quoting depends on ex.tipoBanco, and the Variant
 * helpers read Null and Empty as blank text or zero.
 */
#include "db/texto.h"

#include <array>
#include <cstdint>

#include "db/execucao.h"
#include "platform/ini.h"
#include "version.h"

namespace tecora {

namespace {

// Code points of a UTF-8 text; bytes that are not valid UTF-8 are kept as themselves.
std::u32string decodificar(const std::string& s) {
    std::u32string r;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4; a
        // continuation byte or any other lead gives 0 and is taken alone.
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n <= 1 || i + static_cast<size_t>(n) > s.size()) {
            r.push_back(c);
            ++i;
            continue;
        }
        // The mask keeps the lead byte's payload bits (0x1F for 2 bytes, 0x0F for 3, 0x07 for 4);
        // for C3 A9, cp starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        char32_t cp = c & (0xFF >> (n + 1));
        bool ok = true;
        for (int k = 1; k < n; ++k) {
            auto d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // One bad continuation byte sends the whole sequence back to a single byte, and decoding
        // resumes at the next byte.
        if (!ok) {
            r.push_back(c);
            ++i;
            continue;
        }
        r.push_back(cp);
        i += static_cast<size_t>(n);
    }
    return r;
}

std::string codificar(const std::u32string& s) {
    std::string r;
    for (char32_t c : s) {
        if (c < 0x80) {
            r.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            r.push_back(static_cast<char>(0xC0 | (c >> 6)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            r.push_back(static_cast<char>(0xE0 | (c >> 12)));
            r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            r.push_back(static_cast<char>(0xF0 | (c >> 18)));
            r.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            r.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return r;
}

char32_t maiuscula(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    // Code points 0xE0 to 0xFE move down by 32 as ASCII letters do; 0xF7 is left as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
    return c;
}

char32_t minuscula(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    return c;
}

}  // namespace

std::string Replace(std::string s, const std::string& de, const std::string& para) {
    // An empty search text would match at every position and never end the loop, so the text comes
    // back unchanged.
    if (de.empty()) return s;
    size_t p = 0;
    while ((p = s.find(de, p)) != std::string::npos) {
        s.replace(p, de.size(), para);
        // Scanning resumes after the inserted text, so Replace("a", "a", "aa") gives "aa" instead
        // of growing forever.
        p += para.size();
    }
    return s;
}

std::string UCase(const std::string& s) {
    auto u = decodificar(s);
    for (auto& c : u) c = maiuscula(c);
    return codificar(u);
}

std::string LCase(const std::string& s) {
    auto u = decodificar(s);
    for (auto& c : u) c = minuscula(c);
    return codificar(u);
}

std::string TiraNulo(const Variant& valor) {
    if (valor.isNull() || valor.isEmpty()) return "";
    return Trim(valor.toString());
}

double ValorNumerico(const Variant& valor) {
    if (valor.isNull() || valor.isEmpty()) return 0;
    if (valor.isString() && Trim(valor.toString()).empty()) return 0;
    return valor.toDouble();
}

bool Vazio(const Variant& valor) {
    if (valor.isNull() || valor.isEmpty()) return true;
    // Booleans are tested before the text check: false is empty, true is not.
    if (valor.kind() == VarType::Boolean) return !valor.toBool();
    if (Trim(valor.toString()).empty()) return true;
    if (valor.isNumeric()) return valor.toDouble() == 0;
    return false;
}

std::string TrataAspas(Execucao& ex, const Variant& texto) {
    if (TiraNulo(texto).empty()) return "";
    // Quotes are doubled (O'Brien becomes O''Brien) so the text can sit inside a '...' literal;
    // only the blank test trims, the returned text keeps its spaces.
    std::string s = Replace(texto.toString(), "'", "''");
    // Only Jet reads the bar as something else inside a literal; elsewhere it stays as it is.
    if (ex.tipoBanco == "ACCESS") s = Replace(s, "|", "' & chr(124) & '");
    return s;
}

std::string Aspas(Execucao& ex, const Variant& texto) {
    return "'" + TrataAspas(ex, TiraNulo(texto)) + "'";
}

std::string ListaSql(const Variant& texto) {
    // Spaces separate items: "1 2 3" gives "( 1, 2, 3) ".
    return "( " + Replace(TiraNulo(texto), " ", ", ") + ") ";
}

std::string NomeProprio(const Variant& texto) {
    if (TiraNulo(texto).empty()) return "";
    auto u = decodificar(texto.toString());
    bool inicio = true;
    for (auto& c : u) {
        // Whitespace or NUL starts a word; its first letter goes up and the rest down, so "JOAO DA
        // SILVA" becomes "Joao Da Silva", then the particles below give "Joao da Silva".
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) {
            inicio = true;
            continue;
        }
        c = inicio ? maiuscula(c) : minuscula(c);
        inicio = false;
    }
    std::string r = codificar(u);
    // A particle needs a space on each side, so one that starts or ends the name keeps its
    // capital.
    for (const char* p : {" Da ", " Do ", " Das ", " Dos ", " De ", " E ", " A ", " Del "}) {
        std::string particula = p;
        r = Replace(r, particula, LCase(particula));
    }
    for (const char* p : {" S/a", " S.a", " S.a."}) {
        std::string particula = p;
        size_t pos = r.find(particula);
        if (pos != std::string::npos) r.replace(pos, particula.size(), UCase(particula));
    }
    return TiraNulo(r);
}

std::string TiraAcentos(std::string& texto) {
    static const std::array<std::pair<const char*, const char*>, 24> pares{{
        {"á", "a"}, {"é", "e"}, {"í", "i"}, {"ó", "o"}, {"ú", "u"}, {"à", "a"},
        {"è", "e"}, {"ì", "i"}, {"ò", "o"}, {"ù", "u"}, {"ã", "a"}, {"õ", "o"},
        {"â", "a"}, {"ê", "e"}, {"î", "i"}, {"ô", "o"}, {"û", "u"}, {"ä", "a"},
        {"ë", "e"}, {"ï", "i"}, {"ö", "o"}, {"ü", "u"}, {"ç", "c"}, {"º", ""},
    }};
    for (const auto& [de, para] : pares) {
        texto = Replace(texto, de, para);
        // Each pair also runs in upper case through UCase, so "Á" becomes "A"; "º" has no upper
        // case and is removed.
        texto = Replace(texto, UCase(de), UCase(para));
    }
    return texto;
}

std::string ConverteDataDbf(const std::string& texto) {
    // The last two characters, then characters 5 and 6, then the first four: "12345678" gives
    // "78/56/1234"; with four or fewer characters the middle is empty, so "123" gives "23//123".
    std::string direita = texto.size() >= 2 ? texto.substr(texto.size() - 2) : texto;
    std::string meio = texto.size() > 4 ? texto.substr(4, 2) : "";
    std::string esquerda = texto.substr(0, std::min<size_t>(4, texto.size()));
    return direita + "/" + meio + "/" + esquerda;
}

std::string NomeComputador() { return NomeMaquina(); }

std::string VersaoTexto() {
    return std::to_string(TECORA_VERSION_MAJOR) + "." + std::to_string(TECORA_VERSION_MINOR) + "." +
           std::to_string(TECORA_VERSION_PATCH);
}

std::string VersaoSistema() { return "Versão " + VersaoTexto(); }

}  // namespace tecora
