// Entries of the test binary that run as child processes of a test, not as tests: a test starts
// its own binary with "--tecora-filho=<nome> [arguments]" and the entry runs instead of
// GoogleTest, its return value the exit status.
//
//     TECORA_FILHO(segura_registro) { ... return 0; }
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tecora::teste {

using EntradaFilho = int (*)(const std::vector<std::string>& argumentos);

// Registers `entrada` under `nome`; called by TECORA_FILHO during static initialisation.
bool registrarFilho(const char* nome, EntradaFilho entrada);

// When the command line names a child entry, runs it and returns its status.
std::optional<int> executarFilho(int argc, char** argv);

// The command line that runs child entry `nome` of this binary with `argumentos`.
std::vector<std::string> linhaFilho(const std::string& nome,
                                    const std::vector<std::string>& argumentos = {});

// This test binary.
std::string binarioDosTestes();

}  // namespace tecora::teste

#define TECORA_FILHO(nome)                                                     \
    static int tecoraFilho_##nome(const std::vector<std::string>& argumentos); \
    [[maybe_unused]] static const bool tecoraFilhoRegistrado_##nome =          \
        ::tecora::teste::registrarFilho(#nome, &tecoraFilho_##nome);           \
    static int tecoraFilho_##nome([[maybe_unused]] const std::vector<std::string>& argumentos)
