// Text helpers of the data-access layer: Windows-1252 <-> UTF-8 and case folding for Find.
#pragma once

#include <optional>
#include <string>

namespace tecora::ado::texto {

std::string win1252ParaUtf8(const std::string& bytes);
// Empty when the text has a character that Windows-1252 cannot hold, or is not UTF-8.
std::optional<std::string> utf8ParaWin1252(const std::string& texto);
bool utf8Valido(const std::string& texto);
size_t caracteresUtf8(const std::string& texto);
// Without leading and trailing blanks, tabs and line breaks.
std::string aparar(const std::string& s);
// Lower case for ASCII and the Latin-1 letters, as Find compares texts.
std::string minusculas(const std::string& texto);
std::string maiusculasAscii(const std::string& texto);
bool iguaisSemCaixa(const std::string& a, const std::string& b);

}  // namespace tecora::ado::texto
