/*
 * Converts text between the three supported single-byte code pages and UTF-8, and between UTF-8
 * and UTF-16. Decoding maps each byte through decodifica, and encoding looks characters up in
 * reverse maps built from that same function, so the two directions agree byte for byte. Every
 * UTF-8 reader goes through leCaractere, so deUtf8, utf8Valido and utf8ParaUtf16 accept and reject
 * the same input.
 */
#include "platform/codepage.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace tecora::codepage {

namespace {

// Upper halves (0x80-0xFF) from the public code-page charts.
constexpr std::array<char16_t, 128> kCp850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Windows-1252 differs from Latin-1 only in 0x80-0x9F.
constexpr std::array<char16_t, 32> kCp1252Alto = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char32_t decodifica(unsigned char b, int pagina) {
    if (b < 0x80) return b;
    if (pagina == CP850) return kCp850[b - 0x80];
    // Latin-1, and Windows-1252 from 0xA0 up, take the byte itself as the code point; that is why
    // the 1252 table holds only 32 entries.
    if (pagina == CP1252 && b < 0xA0) return kCp1252Alto[b - 0x80];
    return b;
}

// Each map is built once, on the first call for any page, by decoding 0x80-0xFF. Emplace keeps the
// lower byte when two bytes decode to the same character. C++ runs a local static's initializer
// only once, even when first calls overlap.
const std::unordered_map<char32_t, unsigned char>& inversa(int pagina) {
    static const auto montar = [](int p) {
        std::unordered_map<char32_t, unsigned char> m;
        for (int b = 0x80; b < 0x100; ++b)
            m.emplace(decodifica(static_cast<unsigned char>(b), p), b);
        return m;
    };
    static const auto m850 = montar(CP850);
    static const auto m1252 = montar(CP1252);
    static const auto mLatin = montar(Latin1);
    if (pagina == CP850) return m850;
    if (pagina == CP1252) return m1252;
    return mLatin;
}

// Writes one code point as 1 to 4 bytes. The 4-byte test comes before the final else, so that
// branch takes 0x800-0xFFFF. For example, 0xE9 gives 0xC0|(0xE9>>6)=0xC3, then
// 0x80|(0xE9&0x3F)=0xA9.
void anexaUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0x10000) {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes the character that starts at i and moves i past it; false, with i where it was, for
// malformed UTF-8: a bad lead or trail byte, a cut sequence, an overlong form, a surrogate or a
// value above U+10FFFF.
bool leCaractere(std::string_view utf8, size_t& i, char32_t& c) {
    auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
        c = b;
        ++i;
        return true;
    }
    int extra = 0;
    if ((b & 0xE0) == 0xC0) {
        extra = 1;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3;
        c = b & 0x07;
    } else {
        // A trail byte (0x80-0xBF) or a byte 0xF8-0xFF in lead position ends here.
        return false;
    }
    // The sequence spans i to i+extra, so i+extra must stay below the size; nothing past the end
    // is read.
    if (i + static_cast<size_t>(extra) >= utf8.size()) return false;
    for (int k = 1; k <= extra; ++k) {
        auto cb = static_cast<unsigned char>(utf8[i + k]);
        if ((cb & 0xC0) != 0x80) return false;
        c = (c << 6) | (cb & 0x3F);
    }
    // Sets the smallest value each length may carry. C0 80 decodes to 0 with extra=1, which is
    // below 0x80, so it is refused as overlong. ED A0 80 gives 0xD800, a surrogate. Leads F5-F7
    // pass the mask but exceed 0x10FFFF.
    static constexpr char32_t minimo[] = {0, 0x80, 0x800, 0x10000};
    if (c < minimo[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    // i moves only on success, so callers can still report where the bad sequence began.
    i += static_cast<size_t>(extra) + 1;
    return true;
}

bool soAscii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

void exigeSuportada(int pagina) {
    if (!suportada(pagina))
        throw ErroCodigoPagina("código de página não suportado: " + std::to_string(pagina));
}

}  // namespace

// Only these three numbers pass; any other page makes every conversion throw through
// exigeSuportada.
bool suportada(int pagina) { return pagina == CP850 || pagina == CP1252 || pagina == Latin1; }

std::string paraUtf8(std::string_view bytes, int pagina) {
    exigeSuportada(pagina);
    // Every supported page is ASCII below 0x80: most fields read are that and nothing else.
    if (soAscii(bytes)) return std::string(bytes);
    std::string s;
    // Each upper byte grows to 2 or 3 bytes, so this is only a first guess; the string grows past
    // it when needed.
    s.reserve(bytes.size() + bytes.size() / 4);
    for (unsigned char b : bytes) anexaUtf8(s, decodifica(b, pagina));
    return s;
}

std::string deUtf8(std::string_view utf8, int pagina) {
    exigeSuportada(pagina);
    if (soAscii(utf8)) return std::string(utf8);
    std::string s;
    s.reserve(utf8.size());
    const auto& inv = inversa(pagina);
    size_t i = 0;
    while (i < utf8.size()) {
        size_t inicio = i;
        char32_t c;
        // Throws at the first malformed sequence with its byte offset, so no partial result is
        // returned.
        if (!leCaractere(utf8, i, c))
            throw ErroCodigoPagina("texto UTF-8 inválido na posição " + std::to_string(inicio));
        if (c < 0x80) {
            s += static_cast<char>(c);
            continue;
        }
        auto it = inv.find(c);
        if (it == inv.end()) {
            // The message quotes the character's own UTF-8 bytes, from inicio to where leCaractere
            // left i.
            std::string ch(utf8.substr(inicio, i - inicio));
            throw ErroCodigoPagina("o caractere \"" + ch + "\" não existe no código de página " +
                                   std::to_string(pagina));
        }
        s += static_cast<char>(it->second);
    }
    return s;
}

bool utf8Valido(std::string_view texto) {
    size_t i = 0;
    char32_t c;
    while (i < texto.size())
        if (!leCaractere(texto, i, c)) return false;
    // Also true for the empty text.
    return true;
}

size_t caracteres(std::string_view utf8) {
    size_t n = 0;
    // Counts the bytes that are not trail bytes (10xxxxxx). For example, "ação" is 6 bytes and 4
    // characters. Nothing is validated here.
    for (unsigned char b : utf8) n += (b & 0xC0) != 0x80;
    return n;
}

std::string utf16ParaUtf8(std::u16string_view u) {
    std::string s;
    s.reserve(u.size());
    for (size_t i = 0; i < u.size(); ++i) {
        char32_t c = u[i];
        // A high surrogate followed by a low one is joined: D83D DE00 gives
        // 0x10000+(0x3D<<10)+0x200=0x1F600.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 &&
            u[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A low surrogate alone, or a high one without a low after it, becomes U+FFFD, so no
            // surrogate reaches the UTF-8 output.
            c = 0xFFFD;
        }
        anexaUtf8(s, c);
    }
    return s;
}

std::u16string utf8ParaUtf16(std::string_view utf8) {
    std::u16string u;
    u.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        size_t inicio = i;
        char32_t c;
        if (!leCaractere(utf8, i, c))
            throw ErroCodigoPagina("texto UTF-8 inválido na posição " + std::to_string(inicio));
        // A code point above 0xFFFF is split into a pair. For 0x1F600, subtracting 0x10000 leaves
        // 0xF600; the high unit is 0xD800+(0xF600>>10)=0xD83D and the low is 0xDC00+0x200=0xDE00.
        // leCaractere already refused lone surrogates.
        if (c >= 0x10000) {
            c -= 0x10000;
            u += static_cast<char16_t>(0xD800 + (c >> 10));
            u += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            u += static_cast<char16_t>(c);
        }
    }
    return u;
}

}  // namespace tecora::codepage
