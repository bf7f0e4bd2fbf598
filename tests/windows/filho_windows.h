// Child processes of the Windows test program: "--filho <nome> <argumentos>" runs an entry
// instead of the tests; a test starts one, and meets it through files in its own folder.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tecora::testwin {

using Entrada = int (*)(const std::vector<std::string>& argumentos);
bool registrar(const char* nome, Entrada entrada);
std::optional<int> executarFilho(int argc, char** argv);

// Starts this program's entry `nome`; the process's handle (closed by the caller with esperar).
void* iniciarFilho(const std::string& nome, const std::vector<std::string>& argumentos);
// Waits for the child's end and returns its exit status.
int esperar(void* processo);

// Waits until the file exists, at most `ms` milliseconds; false when it never appeared.
bool esperarArquivo(const std::string& caminho, int ms = 30000);

}  // namespace tecora::testwin

#define TECORA_FILHO_WIN(nome)                                              \
    static int filhoWin_##nome(const std::vector<std::string>& argumentos); \
    [[maybe_unused]] static const bool filhoWinRegistrado_##nome =          \
        ::tecora::testwin::registrar(#nome, &filhoWin_##nome);              \
    static int filhoWin_##nome([[maybe_unused]] const std::vector<std::string>& argumentos)
