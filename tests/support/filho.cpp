/*
 * Keeps named child entries in a map that registrarFilho fills during static initialisation.
 * executarFilho looks an entry up from argv[1] and runs it, and linhaFilho builds the matching
 * command line.
 */
#include "support/filho.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>

namespace tecora::teste {

namespace {

const std::string kOpcao = "--tecora-filho=";

// The map is a function-local static, so it exists before the first registration, whatever order
// other files' static initialisers run in.
std::map<std::string, EntradaFilho>& entradas() {
    static std::map<std::string, EntradaFilho> m;
    return m;
}

}  // namespace

bool registrarFilho(const char* nome, EntradaFilho entrada) {
    if (!entradas().emplace(nome, entrada).second)
        throw std::logic_error(std::string("child entry registered twice: ") + nome);
    return true;
}

std::optional<int> executarFilho(int argc, char** argv) {
    // Only argv[1] is checked, so the option must come first; nullopt lets main go on to
    // GoogleTest.
    if (argc < 2 || std::string(argv[1]).rfind(kOpcao, 0) != 0) return std::nullopt;
    const std::string nome = std::string(argv[1]).substr(kOpcao.size());
    auto e = entradas().find(nome);
    if (e == entradas().end()) {
        std::fprintf(stderr, "no child entry named %s\n", nome.c_str());
        // An unknown name ends the child with status 2 instead of running the tests.
        return 2;
    }
    return e->second(std::vector<std::string>(argv + 2, argv + argc));
}

std::vector<std::string> linhaFilho(const std::string& nome,
                                    const std::vector<std::string>& argumentos) {
    std::vector<std::string> r{kOpcao + nome};
    r.insert(r.end(), argumentos.begin(), argumentos.end());
    return r;
}

// Through /proc, so that a rebuild of the binary while the tests run does not matter.
std::string binarioDosTestes() { return "/proc/" + std::to_string(::getpid()) + "/exe"; }

}  // namespace tecora::teste
