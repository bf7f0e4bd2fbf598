#include "platform/ponto_teste.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/ambiente.h"

namespace tecora {

void PontoDeTeste(const char* variavel, const char* ponto, const std::string& detalhe) {
    const auto pedido = VariavelAmbiente(variavel);
    if (!pedido) return;
    const size_t dois = pedido->rfind(':');
    if (dois == std::string::npos || pedido->substr(0, dois) != ponto) return;
    // Passes counted per variable and point for the life of the (test child) process.
    static std::map<std::string, int> passagens;
    if (++passagens[std::string(variavel) + ":" + ponto] != std::atoi(pedido->c_str() + dois + 1))
        return;
    std::fprintf(stderr, "pausa %s %s\n", ponto, detalhe.c_str());
    std::fflush(stderr);
    // Goes on at the next line (or the end) of standard input.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
    }
}

}  // namespace tecora
