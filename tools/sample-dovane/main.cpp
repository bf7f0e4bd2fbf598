// tecora-sample-dovane: writes the customs tables of the sample installation.
#include <charconv>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "sample-dovane/amostra_dovane.h"

namespace {

// Usage text, printed to stdout for --help (exit 0) and to stderr for any bad argument (exit 2).
const char* kUso =
    "uso: tecora-sample-dovane DIR [--processos N]\n"
    "  grava em DIR as 16 tabelas do Dovane (.DBF) com seus índices Clipper (.NTX)\n"
    "  --processos N   processos em RIREGI, de 1 a 9999 (padrão 20)\n";

}  // namespace

// Exit codes: 0 for success or help, 2 for bad arguments, 1 when writing the tables throws.
int main(int argc, char** argv) {
    std::string dir;
    tecora::amostra::Opcoes opcoes;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUso;
            return 0;
        }
        // A trailing --processos with no value falls through to the usage error, since it starts
        // with '-'.
        if (a == "--processos" && i + 1 < argc) {
            const char* v = argv[++i];
            auto r = std::from_chars(v, v + std::strlen(v), opcoes.processos);
            // The whole value must parse: "12x" stops at 'x' and is rejected, while an int
            // overflow sets ec.
            if (r.ec != std::errc() || *r.ptr != '\0' || opcoes.processos < 1 ||
                opcoes.processos > 9999) {
                std::cerr << "tecora-sample-dovane: número de processos inválido: " << v << "\n";
                return 2;
            }
        } else if (dir.empty() && !a.empty() && a[0] != '-') {
            dir = a;
        } else {
            std::cerr << kUso;
            return 2;
        }
    }
    if (dir.empty()) {
        std::cerr << kUso;
        return 2;
    }
    // Any std::exception from writing, such as std::invalid_argument for an unknown field, is
    // reported with exit code 1.
    try {
        auto resumo = tecora::amostra::gerarAmostra(dir, opcoes);
        std::cout << tecora::amostra::textoResumo(resumo);
    } catch (const std::exception& e) {
        std::cerr << "tecora-sample-dovane: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
