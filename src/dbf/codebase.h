// The engine's call interface in the manner of the CodeBase library the program was written
// against: opaque 32-bit handles (context, table, index/tag, field), 0 meaning failure.
// Calls that return a status give 0 on success, a positive code for a normal outcome
// (r4after, r4eof, r4bof, r4locked) and a negative engine error code on failure; the text of
// the last failure is kept in the context (code4errorText) and reported through the error
// reporter (stderr unless replaced).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "dbf/tabela.h"

namespace tecora::dbf {

constexpr int r4success = 0;
constexpr int r4bof = 1;
constexpr int r4after = 2;
constexpr int r4eof = 3;
constexpr int r4locked = 50;

using Relator = std::function<void(const std::string&)>;
// Where engine failures are reported (the previous reporter is returned).
Relator definirRelator(Relator r);

int32_t d4init_v();
int32_t code4autoOpen(int32_t cb, int32_t valor);
int32_t code4lockAttempts(int32_t cb, int32_t tentativas);
int32_t code4codePage(int32_t cb, int32_t pagina);  // for tables without a language driver
int32_t code4errorCode(int32_t cb);
std::string code4errorText(int32_t cb);
int32_t code4flush(int32_t cb);
int32_t code4close(int32_t cb);
int32_t code4initUndo(int32_t cb);

int32_t d4open(int32_t cb, const std::string& caminhoSemExtensao);
int32_t d4close(int32_t dbf);
int32_t i4open(int32_t dbf, const std::string& caminhoNtx);
int32_t d4tag(int32_t dbf, const std::string& nome);
int32_t d4tagSelect(int32_t dbf, int32_t tag);
int32_t d4seek(int32_t dbf, const std::string& chave);
int32_t d4top(int32_t dbf);
int32_t d4bottom(int32_t dbf);
int32_t d4skip(int32_t dbf, int32_t n);
int32_t d4go(int32_t dbf, int32_t rec);
int32_t d4eof(int32_t dbf);
int32_t d4bof(int32_t dbf);
int32_t d4deleted(int32_t dbf);
int32_t d4recNo(int32_t dbf);
int32_t d4recCountDo(int32_t dbf);
int32_t d4numFields(int32_t dbf);
int32_t d4fieldJ(int32_t dbf, int32_t j);  // 1-based
int32_t d4field(int32_t dbf, const std::string& nome);
int32_t d4appendStartVB(int32_t dbf, int32_t usaMemos);
int32_t d4blank(int32_t dbf);
int32_t d4append(int32_t dbf);
int32_t d4delete(int32_t dbf);
int32_t d4lock(int32_t dbf, int32_t rec);
int32_t d4unlock(int32_t dbf);
int32_t d4flush(int32_t dbf);

int32_t f4type(int32_t campo);  // 'C', 'D', 'L', 'M', 'N'; 0 on a bad handle
int32_t f4len_v(int32_t campo);
int32_t f4decimals(int32_t campo);
const char* f4ptr(int32_t campo);  // raw bytes of the record buffer (table's code page)
double f4double(int32_t campo);
int32_t f4memoLenVB(int32_t campo);  // bytes
const char* f4memoPtr(int32_t campo);
std::string f4strVB(int32_t campo);      // raw width decoded to UTF-8
std::string f4memoStrVB(int32_t campo);  // memo decoded to UTF-8
const char* f4name(int32_t campo);
int32_t f4assignNVB(int32_t campo, const std::string& texto, int32_t tamanho);
void u4memCpy(char* destino, const char* origem, int32_t tamanho);
int32_t u4ncpy(char* destino, const char* origem, int32_t tamanho);

// The engine objects behind the handles (support tool and tests).
Tabela* tabelaDe(int32_t dbf);
Indice* indiceDe(int32_t ndx);

}  // namespace tecora::dbf
