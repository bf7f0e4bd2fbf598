/*
 * Text helpers for the data layer: counting UTF-8 characters, folding case for ASCII and for
 * two-byte Latin letters with lead byte 0xC3, and turning doubles into exact decimal text and into
 * scaled 64-bit integers for numeric parameters.
 */
#include "ado/texto.h"

#include <charconv>

namespace tecora::ado::texto {

size_t caracteresUtf8(const std::string& texto) {
    size_t n = 0;
    for (unsigned char c : texto)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string minusculas(const std::string& texto) {
    std::string out = texto;
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            unsigned char d = static_cast<unsigned char>(out[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) out[i + 1] = static_cast<char>(d + 0x20);
            ++i;
        }
    }
    return out;
}

std::string maiusculasAscii(const std::string& texto) {
    std::string out = texto;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return out;
}

// minusculas(a) == minusculas(b), without building either: field names are compared on every
// access by name. Folding keeps the byte length, and a two-byte Latin letter folds only with
// its own lead byte.
bool iguaisSemCaixa(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    const size_t n = a.size();
    auto ascii = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto latina = [](unsigned char d) {
        return d >= 0x80 && d <= 0x9E && d != 0x97 ? d + 0x20 : d;
    };
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // A 0xC3 lead byte must appear in both strings at the same place; the byte after it is
        // compared folded.
        if (x == 0xC3 || y == 0xC3) {
            if (x != y) return false;
            if (i + 1 < n) {
                ++i;
                if (latina(static_cast<unsigned char>(a[i])) !=
                    latina(static_cast<unsigned char>(b[i])))
                    return false;
            }
            continue;
        }
        if (ascii(x) != ascii(y)) return false;
    }
    return true;
}

std::string decimalExato(double valor, bool simples) {
    char buf[64];
    auto r = simples ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(valor),
                                     std::chars_format::general)
                     : std::to_chars(buf, buf + sizeof buf, valor, std::chars_format::general);
    std::string t(buf, r.ptr);
    // General format switches to an exponent for very large or small values; those get empty text.
    if (t.find_first_of("eEni") != std::string::npos) return "";  // exponent, inf or nan
    return t;
}

bool decimalEscalado(const std::string& decimal, int casas, long long& resultado) {
    bool negativo = !decimal.empty() && decimal[0] == '-';
    std::string digitos;
    int depoisDoPonto = -1;
    for (size_t i = negativo ? 1 : 0; i < decimal.size(); ++i) {
        char c = decimal[i];
        if (c == '.') {
            depoisDoPonto = 0;
            continue;
        }
        if (c < '0' || c > '9') return false;
        digitos += c;
        if (depoisDoPonto >= 0) ++depoisDoPonto;
    }
    if (depoisDoPonto < 0) depoisDoPonto = 0;
    // Digits past the scale decide the rounding; missing ones are zeros.
    int sobra = depoisDoPonto - casas;
    bool arredondaCima = false;
    if (sobra > 0) {
        arredondaCima = digitos[digitos.size() - static_cast<size_t>(sobra)] >= '5';
        digitos.resize(digitos.size() - static_cast<size_t>(sobra));
    } else {
        digitos.append(static_cast<size_t>(-sobra), '0');
    }
    unsigned long long n = 0;
    for (char c : digitos) {
        // Stops before n * 10 + 9 could exceed the largest signed 64-bit value.
        if (n > (9223372036854775807ULL - 9) / 10) return false;
        n = n * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (arredondaCima) ++n;
    if (n > 9223372036854775807ULL) return false;
    // The sign is applied after rounding the magnitude, so "-1.5" at 0 places gives -2.
    resultado = negativo ? -static_cast<long long>(n) : static_cast<long long>(n);
    return true;
}

}  // namespace tecora::ado::texto
