/*
 * Reads ADO-style "KEY=value;" connection strings, masks their password values for display, and
 * maps them to what a driver is given. lerPares and fimDoValor read a value the same way. It is
 * either plain up to the next ";", or opened by "{", '"' or "'" and closed by the same character
 * (a brace by "}"), with a doubled closer standing for itself. traduzir reads the pairs once and
 * tries, in order, a raw "ODBC;" string, Firebird, the SQL Server providers and the Jet/ACE
 * providers, raising 3706 for anything else. ocultarSenha walks the text itself, so every
 * character outside a masked value comes back unchanged.
 */
#include "ado/cadeia_conexao.h"

#include "ado/ado.h"
#include "ado/texto.h"
#include "platform/ambiente.h"

namespace tecora::ado::conexao {

namespace {

std::string aparar(const std::string& s) { return Aparar(s, " \t"); }

// Compares the prefix in ASCII upper case; the size test first makes a text shorter than the
// prefix simply not match.
bool comeca(const std::string& texto, const std::string& prefixo) {
    return texto.size() >= prefixo.size() &&
           texto::maiusculasAscii(texto.substr(0, prefixo.size())) ==
               texto::maiusculasAscii(prefixo);
}

// The ODBC driver named by an environment variable, braced as ODBC writes driver names.
std::string nomeDriver(const char* variavel, const char* padrao) {
    // The default name is used when the variable is unset; each "}" is doubled inside the braces,
    // so a name A}B becomes {A}}B}.
    std::string nome = VariavelAmbiente(variavel).value_or(padrao);
    std::string out = "{";
    for (char c : nome) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

// A key counts as a password when, trimmed and upper-cased, it is PWD or PASS_DB or ends in
// PASSWORD, which covers "Password" and "Jet OLEDB:Database Password".
bool ehChaveDeSenha(const std::string& chave) {
    std::string c = texto::maiusculasAscii(aparar(chave));
    const std::string senha = "PASSWORD";
    return c == "PWD" || c == "PASS_DB" ||
           (c.size() >= senha.size() &&
            c.compare(c.size() - senha.size(), senha.size(), senha) == 0);
}

// Where the value that starts at `j` ends (at its ";" or the end), read as lerPares reads it.
size_t fimDoValor(const std::string& texto, size_t j) {
    while (j < texto.size() && texto[j] == ' ') ++j;
    // A quoted value runs to its first undoubled closer, and the search for ";" starts after it,
    // so a ";" inside braces or quotes does not end the value; an unclosed quote runs to the end
    // of the text.
    if (j < texto.size() && (texto[j] == '{' || texto[j] == '"' || texto[j] == '\'')) {
        char fecha = texto[j] == '{' ? '}' : texto[j];
        for (++j; j < texto.size(); ++j) {
            if (texto[j] != fecha) continue;
            if (j + 1 < texto.size() && texto[j + 1] == fecha) {
                ++j;
                continue;
            }
            ++j;
            break;
        }
    }
    size_t fim = texto.find(';', j);
    return fim == std::string::npos ? texto.size() : fim;
}

}  // namespace

std::string ocultarSenha(const std::string& texto) {
    std::string r;
    size_t i = 0;
    while (i < texto.size()) {
        // Each part ends at its first "=" or ";": with neither left the tail is copied unchanged,
        // and a part that reaches ";" first is copied with its ";".
        size_t igual = texto.find_first_of("=;", i);
        if (igual == std::string::npos) {
            r += texto.substr(i);
            break;
        }
        if (texto[igual] == ';') {
            r += texto.substr(i, igual + 1 - i);
            i = igual + 1;
            continue;
        }
        // For example "PWD={a;b};X=1" gives "PWD=***;X=1": the whole braced value, ";" included,
        // is replaced.
        size_t fim = fimDoValor(texto, igual + 1);
        r += texto.substr(i, igual + 1 - i);
        // A password key with an empty or blank value keeps that value, so "PWD=;" is shown as it
        // is.
        bool vazio = aparar(texto.substr(igual + 1, fim - igual - 1)).empty();
        r += ehChaveDeSenha(texto.substr(i, igual - i)) && !vazio
                 ? "***"
                 : texto.substr(igual + 1, fim - igual - 1);
        // The ";" is put back only when the value ended at one, so a string without a final ";"
        // gets none.
        if (fim < texto.size()) r += ';';
        i = fim + 1;
    }
    return r;
}

std::vector<std::pair<std::string, std::string>> lerPares(const std::string& texto) {
    std::vector<std::pair<std::string, std::string>> pares;
    size_t i = 0;
    while (i < texto.size()) {
        size_t igual = texto.find_first_of("=;", i);
        // A trailing part with no "=" ends the reading and is not returned.
        if (igual == std::string::npos) break;
        if (texto[igual] == ';') {  // a part without "=" is skipped
            i = igual + 1;
            continue;
        }
        std::string chave = aparar(texto.substr(i, igual - i));
        std::string v;
        size_t j = igual + 1;
        while (j < texto.size() && texto[j] == ' ') ++j;
        // Leading spaces are skipped only to look for a quote; an unquoted value is taken from
        // just after "=", spaces included, so "UID= x" gives " x".
        if (j < texto.size() && (texto[j] == '{' || texto[j] == '"' || texto[j] == '\'')) {
            // ODBC braces or ADO quotes: the value may hold ";"; a doubled closing character
            // stands for itself
            char fecha = texto[j] == '{' ? '}' : texto[j];
            for (++j; j < texto.size(); ++j) {
                if (texto[j] == fecha) {
                    if (j + 1 < texto.size() && texto[j + 1] == fecha) {
                        v += fecha;
                        ++j;
                        continue;
                    }
                    ++j;
                    break;
                }
                v += texto[j];
            }
            // Anything between the closing quote and the next ";" is discarded: "PWD={a;b}c;UID=u"
            // gives PWD "a;b".
            size_t fim = texto.find(';', j);
            i = fim == std::string::npos ? texto.size() : fim + 1;
        } else {
            size_t fim = texto.find(';', igual + 1);
            if (fim == std::string::npos) fim = texto.size();
            v = texto.substr(igual + 1, fim - igual - 1);
            i = fim + 1;
        }
        // Repeated keys are all kept; valor returns the first of them.
        if (!chave.empty()) pares.emplace_back(chave, v);
    }
    return pares;
}

std::string valor(const std::vector<std::pair<std::string, std::string>>& pares,
                  const std::string& chave) {
    for (const auto& [k, v] : pares)
        if (texto::maiusculasAscii(k) == texto::maiusculasAscii(chave)) return v;
    return "";
}

// Braces are used when the value holds ";", "{", "}" or "=", or starts or ends with a space; "p;w"
// becomes "{p;w}" and an empty value stays empty.
std::string valorOdbc(const std::string& v) {
    bool braces = v.find_first_of(";{}=") != std::string::npos ||
                  (!v.empty() && (v.front() == ' ' || v.back() == ' '));
    if (!braces) return v;
    std::string out = "{";
    for (char c : v) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

Destino traduzir(const std::string& cs) {
    Destino d;
    // The "ODBC;" prefix is matched in any case and the rest is handed to ODBC without being
    // parsed.
    if (comeca(cs, "ODBC;")) {
        d.tipo = Tipo::Odbc;
        d.odbc = cs.substr(5);
        return d;
    }
    auto pares = lerPares(cs);
    std::string provider = valor(pares, "Provider");
    std::string driver = valor(pares, "DRIVER");
    // Firebird is chosen when DRIVER contains FIREBIRD in any case, or when there is a DBNAME and
    // no Provider.
    if (texto::maiusculasAscii(driver).find("FIREBIRD") != std::string::npos ||
        (!valor(pares, "DBNAME").empty() && provider.empty())) {
        d.tipo = Tipo::Firebird;
        d.dbname = valor(pares, "DBNAME");
        d.usuario = valor(pares, "UID");
        d.senha = valor(pares, "PWD");
        return d;
    }
    // Missing keys become empty attributes, e.g. "UID=" when there is no User ID.
    if (comeca(provider, "SQLOLEDB") || comeca(provider, "MSOLEDBSQL")) {
        d.tipo = Tipo::Odbc;
        d.odbc = "DRIVER=" +
                 nomeDriver("TECORA_SQLSERVER_ODBC_DRIVER", "ODBC Driver 18 for SQL Server") +
                 ";SERVER=" + valorOdbc(valor(pares, "Data Source")) +
                 ";UID=" + valorOdbc(valor(pares, "User ID")) +
                 ";PWD=" + valorOdbc(valor(pares, "Password")) +
                 ";DATABASE=" + valorOdbc(valor(pares, "Initial Catalog"));
        return d;
    }
    if (comeca(provider, "Microsoft.Jet.OLEDB") || comeca(provider, "Microsoft.ACE.OLEDB")) {
        d.tipo = Tipo::Odbc;
        d.odbc = "DRIVER=" + nomeDriver("TECORA_ACCESS_ODBC_DRIVER", "MDBTools") +
                 ";DBQ=" + valorOdbc(valor(pares, "Data Source"));
        std::string senha = valor(pares, "Jet OLEDB:Database Password");
        if (!senha.empty()) d.odbc += ";PWD=" + valorOdbc(senha);
        return d;
    }
    // The provider's name may be shown, never the rest: the string holds a password.
    throw AdoError(3706, "Provider cannot be found. It may not be properly installed." +
                             (provider.empty() ? std::string() : " (" + provider + ")"));
}

}  // namespace tecora::ado::conexao
