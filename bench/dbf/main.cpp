// Seek every key of a 1,000,000-record table through its index, and scan it in index order
// reading three fields per record; each printed as a ratio to a plain sequential read of the
// same files measured in the same run; each the best of a few warm repetitions. Usage: bench_dbf
// [records] [directory]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "dbf/criacao.h"
#include "dbf/tabela.h"
#include "import/layout_dovane.h"

using namespace tecora::dbf;
using Relogio = std::chrono::steady_clock;

namespace {

double segundos(Relogio::time_point a) {
    return std::chrono::duration<double>(Relogio::now() - a).count();
}

uint64_t leSequencial(const std::string& caminho) {
    int fd = ::open(caminho.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    static std::vector<char> buf(1 << 20);
    uint64_t soma = 0;
    ssize_t n;
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t i = 0; i < n; i += 64)
            soma += static_cast<unsigned char>(buf[static_cast<size_t>(i)]);
    ::close(fd);
    return soma;
}

// The registry's fields that the passes read, declared as in the customs system: the whole
// record would make the files several times larger without measuring anything more.
std::vector<CampoNovo> camposLidos() {
    const auto& riregi = tecora::TabelaDovanePorNome("RIREGI");
    std::vector<CampoNovo> campos;
    for (const char* nome : {"REGISTRO", "REFERENCIA", "FOB_REAL", "DATA", "RRRFLA"})
        for (const auto& c : riregi.campos)
            if (c.nome == nome) campos.push_back(c);
    return campos;
}

// One run over a table whose records are in key order (`embaralhado` false: process numbers
// given out in sequence, as the customs registry has them) or in random key order.
int rodada(uint32_t n, const std::string& dir, bool embaralhado, bool manter) {
    std::vector<uint32_t> ordem(n);
    std::iota(ordem.begin(), ordem.end(), 0);
    if (embaralhado) std::shuffle(ordem.begin(), ordem.end(), std::mt19937(7));
    std::vector<std::string> chaves(n);
    {
        GravadorTabela g(dir + "RIREGI.DBF", camposLidos());
        for (uint32_t i = 0; i < n; ++i) {
            char k[16];
            std::snprintf(k, sizeof k, "%02u/%07u", 24 + ordem[i] / 500000, ordem[i]);
            chaves[i] = k;
            g.adicionar({k, "PROCESSO " + std::to_string(i), std::to_string(i % 100000) + ".25",
                         "2024" + std::string(i % 2 ? "03" : "11") + "15", " "});
        }
    }
    {
        auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
        criarIndice(*t, dir + "RIREGI.NTX", "REGISTRO");
    }

    // Every pass runs on files already in the page cache and is timed as the best of a few
    // repetitions (the machine is shared). The floor gets an untimed first read; each engine pass
    // gets a table of its own, opened afresh, whose first run (engine caches still empty) is
    // printed apart from the best of the runs that follow.
    constexpr int kRepeticoes = 4;
    uint64_t soma = leSequencial(dir + "RIREGI.DBF") + leSequencial(dir + "RIREGI.NTX");
    double piso = 1e9;
    for (int i = 0; i < kRepeticoes; ++i) {
        auto t0 = Relogio::now();
        soma += leSequencial(dir + "RIREGI.DBF") + leSequencial(dir + "RIREGI.NTX");
        piso = std::min(piso, segundos(t0));
    }

    auto medir = [&dir](auto&& passo, double& primeira) {
        auto t = Tabela::abrir(dir + "RIREGI", Configuracao{});
        t->selecionarOrdem(t->abrirIndice(dir + "RIREGI.NTX"));
        double melhor = 1e9;
        for (int i = 0; i <= kRepeticoes; ++i) {
            auto t0 = Relogio::now();
            passo(*t);
            double d = segundos(t0);
            if (i == 0)
                primeira = d;
            else
                melhor = std::min(melhor, d);
        }
        return melhor;
    };
    uint32_t achados = 0;
    double buscaPrimeira = 0;
    double busca = medir(
        [&](Tabela& t) {
            achados = 0;
            for (const auto& k : chaves) achados += t.buscar(k) == 0;
        },
        buscaPrimeira);
    uint32_t lidos = 0;
    double total = 0;
    double varreduraPrimeira = 0;
    double varredura = medir(
        [&](Tabela& t) {
            size_t data = static_cast<size_t>(t.indiceCampo("DATA"));
            lidos = 0;
            total = 0;
            for (int r = t.topo(); r == 0; r = t.pular(1)) {
                total += t.numero(2);
                soma += t.texto(0).size();
                soma += static_cast<unsigned char>(t.registro()[t.campos()[data].deslocamento]);
                ++lidos;
            }
        },
        varreduraPrimeira);

    std::printf("%s records: %u (found by seek %u, scanned %u)  [checksum %llu %.0f]\n",
                embaralhado ? "RANDOM KEY ORDER" : "KEY ORDER", n, achados, lidos,
                static_cast<unsigned long long>(soma), total);
    std::printf("floor  sequential read of .dbf + .ntx : %8.3f s\n", piso);
    std::printf("seek   every key through the index    : %8.3f s  ratio %.2f (goal <= 3)\n", busca,
                busca / piso);
    std::printf("scan   index order, three fields      : %8.3f s  ratio %.2f (goal <= 2)\n",
                varredura, varredura / piso);
    std::printf("first run after opening: seek %.3f s (ratio %.2f), scan %.3f s (ratio %.2f)\n",
                buscaPrimeira, buscaPrimeira / piso, varreduraPrimeira, varreduraPrimeira / piso);
    if (!manter) {
        std::remove((dir + "RIREGI.DBF").c_str());
        std::remove((dir + "RIREGI.NTX").c_str());
    }
    return achados == n && lidos == n ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t n = argc > 1 ? static_cast<uint32_t>(std::atol(argv[1])) : 1000000;
    std::string dir;
    if (argc > 2) {
        dir = std::string(argv[2]) + "/";
    } else {
        std::string m = "/tmp/tecora-bench-XXXXXX";
        if (!mkdtemp(m.data())) return 1;
        dir = m + "/";
    }
    int r = rodada(n, dir, false, false);
    r |= rodada(n, dir, true, argc > 2);
    if (argc <= 2) ::rmdir(dir.c_str());
    return r;
}
