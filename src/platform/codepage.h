// Single-byte code pages of the customs tables (850, Windows-1252, Latin-1) to and from UTF-8,
// the program's own text encoding.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace tecora::codepage {

constexpr int CP850 = 850;
constexpr int CP1252 = 1252;
constexpr int Latin1 = 28591;

// A text that cannot be represented (or a code page we do not know).
class ErroCodigoPagina : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

bool suportada(int pagina);
// Bytes in `pagina` to UTF-8. Every byte decodes (1252's unassigned bytes become the C1
// control of the same value, as Windows does).
std::string paraUtf8(std::string_view bytes, int pagina);
// UTF-8 to bytes in `pagina`; invalid UTF-8 or a character the page lacks is an error.
std::string deUtf8(std::string_view utf8, int pagina);
// Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool utf8Valido(std::string_view texto);
// The number of characters of a UTF-8 text.
size_t caracteres(std::string_view utf8);
// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ParaUtf8(std::u16string_view utf16);
// UTF-8 to UTF-16 code units; invalid UTF-8 is an error.
std::u16string utf8ParaUtf16(std::string_view utf8);

}  // namespace tecora::codepage
