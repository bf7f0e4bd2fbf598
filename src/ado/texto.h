// Text helpers of the data-access layer: trimming, character counts and case folding for Find
// and for names. The Windows-1252 codec is platform/codepage.h.
#pragma once

#include <string>

namespace tecora::ado::texto {

// Characters of a UTF-8 text: the bytes that start one.
size_t caracteresUtf8(const std::string& texto);
// Lower case for ASCII and the Latin-1 letters, as Find compares texts.
std::string minusculas(const std::string& texto);
std::string maiusculasAscii(const std::string& texto);
bool iguaisSemCaixa(const std::string& a, const std::string& b);

}  // namespace tecora::ado::texto
