// What each system provides to the portable files of this folder (POSIX beside them, Win32 in
// win32/).
#pragma once

#include <cstdio>
#include <string>

namespace tecora::sistema {

// The characters that separate folders in a path.
#ifdef _WIN32
inline constexpr const char* kSeparadores = "/\\";
#else
inline constexpr const char* kSeparadores = "/";
#endif

// A plain file named `nome` in the folder `dir` ("" the current one), name matched without
// regard to case: 0 when found, -1 when not, else the VB error of why the folder cannot be read.
int ProcurarArquivoSemCaixa(const std::string& dir, const std::string& nome);

// fopen for a UTF-8 path.
std::FILE* AbrirFluxo(const std::string& caminho, const char* modo);

}  // namespace tecora::sistema
