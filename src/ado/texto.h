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

// A number parameter as the decimal the program would have written as a literal: the shortest
// text that reads back as the same value (of a Single, as a Single), without an exponent; empty
// when it needs one. Sent so, a value such as 10.075 reaches a NUMERIC(15,2) column as 10.08,
// exactly as the literal did, and not as the binary double just below it.
std::string decimalExato(double valor, bool simples);
// That decimal times 10^casas, a half rounded away from zero, as the engine rounds a literal;
// false when it does not fit in 64 bits.
bool decimalEscalado(const std::string& decimal, int casas, long long& resultado);

}  // namespace tecora::ado::texto
