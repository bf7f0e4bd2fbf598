// INI files saved as the family's programs and editors save them: the family's Windows programs
// in the ANSI code page (Windows-1252), Notepad's "Unicode" as UTF-16 with a byte-order mark,
// other editors as UTF-8 with or without one. Made here byte by byte, not by the program's own
// codecs.
#pragma once

#include <string>

namespace tecora::teste {

enum class FormaIni { Utf8Bom, Utf8, Utf16Le, Utf16Be, Windows1252 };

inline const char* nomeForma(FormaIni f) {
    switch (f) {
        case FormaIni::Utf8Bom:
            return "UTF-8 with BOM";
        case FormaIni::Utf8:
            return "UTF-8";
        case FormaIni::Utf16Le:
            return "UTF-16 LE";
        case FormaIni::Utf16Be:
            return "UTF-16 BE";
        case FormaIni::Windows1252:
            return "Windows-1252";
    }
    return "?";
}

// `latin1` (one byte per character, as Windows-1252 is from 0xA0 up) in the given form, with
// its byte-order mark when `marca`.
inline std::string salvarIni(const std::string& latin1, FormaIni f, bool marca = true) {
    std::string r;
    switch (f) {
        case FormaIni::Utf8Bom:
            if (marca) r = "\xEF\xBB\xBF";
            [[fallthrough]];
        case FormaIni::Utf8:
            for (unsigned char c : latin1) {
                if (c < 0x80) {
                    r += static_cast<char>(c);
                } else {
                    r += static_cast<char>(0xC0 | (c >> 6));
                    r += static_cast<char>(0x80 | (c & 0x3F));
                }
            }
            return r;
        case FormaIni::Utf16Le:
            if (marca) r = "\xFF\xFE";
            for (char c : latin1) r += std::string{c, '\0'};
            return r;
        case FormaIni::Utf16Be:
            if (marca) r = "\xFE\xFF";
            for (char c : latin1) r += std::string{'\0', c};
            return r;
        case FormaIni::Windows1252:
            return latin1;
    }
    return r;
}

}  // namespace tecora::teste
