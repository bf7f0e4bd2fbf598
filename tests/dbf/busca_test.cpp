// Seeks that start from the page of the last position: every sequence of keys gives what a
// search over the keys in index order gives, across page boundaries and runs of equal keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "dbf/apoio.h"
#include "dbf/criacao.h"
#include "dbf/tabela.h"

using namespace tecora::dbf;
using namespace tecora::dbftest;

namespace {

// Keys in index order with their records, as the check walk sees them.
struct Ordem {
    std::vector<std::string> chaves;
    std::vector<uint32_t> recnos;

    explicit Ordem(Indice& ix) {
        std::vector<std::string> problemas;
        ix.verificar(problemas, recnos, chaves);
        EXPECT_TRUE(problemas.empty());
    }
    // What a seek of `k` must give: the code and the position of the first key not below it.
    std::pair<int, size_t> esperado(std::string_view k, size_t tamChave) const {
        size_t n = std::min(k.size(), tamChave);
        auto it = std::partition_point(chaves.begin(), chaves.end(), [&](const std::string& c) {
            return std::memcmp(c.data(), k.data(), n) < 0;
        });
        size_t j = static_cast<size_t>(it - chaves.begin());
        if (j == chaves.size()) return {3, j};
        return {std::memcmp(chaves[j].data(), k.data(), n) == 0 ? 0 : 2, j};
    }
};

std::string chave(int v) {
    char b[16];
    std::snprintf(b, sizeof b, "K%05d", v);
    return b;
}

// Long keys (few per page, a four-level tree) with runs of equal keys longer than a page.
std::string criaTabela(int registros) {
    std::string dir = novoDir();
    {
        GravadorTabela g(dir + "BUSCA.DBF", {{"CHAVE", 'C', 60}, {"N", 'N', 8}});
        for (int i = 0; i < registros; ++i) {
            int v = i % 5 == 0 ? 500 : i % 7 == 0 ? 700 + i % 3 : (i * 7919) % 1500;
            g.adicionar({chave(v), std::to_string(i)});
        }
    }
    auto t = Tabela::abrir(dir + "BUSCA", Configuracao{});
    criarIndice(*t, dir + "BUSCA.NTX", "CHAVE");
    return dir;
}

TEST(LeafFirstSeek, SequencesMatchASearchOverTheKeysInOrder) {
    std::string dir = criaTabela(2000);
    std::vector<std::string> todas;
    for (int v = -1; v <= 1501; ++v) todas.push_back(chave(v));
    std::vector<std::string> prefixos;
    for (int v = 0; v <= 150; ++v) prefixos.push_back(chave(v).substr(0, 5));
    auto ascendente = todas;
    auto descendente = todas;
    std::reverse(descendente.begin(), descendente.end());
    auto aleatoria = todas;
    std::shuffle(aleatoria.begin(), aleatoria.end(), std::mt19937(11));
    std::vector<std::string> vaiVolta;
    for (int v = 0; v < 1500; v += 3) {
        vaiVolta.push_back(chave(v + 40));
        vaiVolta.push_back(chave(v));
    }
    std::vector<std::string> repetidas;
    for (int v : {500, 500, 499, 500, 501, 700, 701, 702, 700, 702, 1499, 1500, 1501, 0, 500})
        repetidas.push_back(chave(v));
    std::vector<std::string> longas;
    for (int v = 0; v < 1500; v += 7) longas.push_back(chave(v) + std::string(70, ' '));

    struct Caso {
        const char* nome;
        const std::vector<std::string>& chaves;
        int pulos;  // skips after each seek, checked against the keys in order
    };
    const Caso casos[] = {
        {"every key and the misses around, ascending", ascendente, 0},
        {"descending", descendente, 0},
        {"random order", aleatoria, 0},
        {"forward and back across pages", vaiVolta, 0},
        {"runs of equal keys", repetidas, 0},
        {"prefixes", prefixos, 0},
        {"keys longer than the key size", longas, 0},
        {"ascending with two skips after each seek", ascendente, 2},
        {"random with a skip after each seek", aleatoria, 1},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto t = Tabela::abrir(dir + "BUSCA", Configuracao{});
        Indice* ix = t->abrirIndice(dir + "BUSCA.NTX");
        Ordem o(*ix);
        ASSERT_EQ(o.chaves.size(), 2000u);
        t->selecionarOrdem(ix);
        for (const auto& k : c.chaves) {
            auto [codigo, j] = o.esperado(k, ix->tamanhoChave());
            ASSERT_EQ(t->buscar(k), codigo) << k;
            if (codigo == 3) {
                EXPECT_TRUE(t->eof()) << k;
                continue;
            }
            ASSERT_EQ(t->recno(), o.recnos[j]) << k;
            for (int p = 1; p <= c.pulos; ++p) {
                if (j + p >= o.recnos.size()) {
                    EXPECT_EQ(t->pular(1), 3) << k;
                    break;
                }
                ASSERT_EQ(t->pular(1), 0) << k;
                ASSERT_EQ(t->recno(), o.recnos[j + p]) << k;
            }
        }
    }
}

// Seeks in ascending order while the index changes under them: each write moves a key, and
// the next seek must see the tree as it is now.
TEST(LeafFirstSeek, AscendingSeeksBetweenKeyChanges) {
    std::string dir = criaTabela(600);
    auto t = Tabela::abrir(dir + "BUSCA", Configuracao{});
    Indice* ix = t->abrirIndice(dir + "BUSCA.NTX");
    t->selecionarOrdem(ix);
    for (int v = 0; v < 1500; v += 5) {
        std::string k = chave(v);
        Ordem o(*ix);
        auto [codigo, j] = o.esperado(k, ix->tamanhoChave());
        ASSERT_EQ(t->buscar(k), codigo) << k;
        if (codigo == 3) break;
        ASSERT_EQ(t->recno(), o.recnos[j]) << k;
        // Move the found record's key forward or back, as the jobs' key writes do.
        t->atribuir(0, chave(v % 2 ? v + 37 : std::max(0, v - 23)));
        t->gravar();
    }
    Ordem o(*ix);
    EXPECT_EQ(o.chaves.size(), 600u);
}

// Numbers read from the record give what from_chars gives for the same text.
TEST(FieldRead, NumbersAsFromChars) {
    const char* casos[] = {"0",        "0.00",     "-0.00",    "12345.25", "  -7.5",  "+3.25",
                           "1.",       ".5",       "-.5",      "99999999", "0.1",     "0.3",
                           "1.005",    "2.675",    "-123.456", "1234567",  "12.3456", "000042.10",
                           "-",        ".",        "1-2",      "1.2.3",    "  ",      "+-4.5",
                           "12345678", "9999999.9"};
    std::string dir = novoDir();
    {
        GravadorTabela g(dir + "NUM.DBF", {{"T", 'C', 10}});
        for (const char* c : casos) g.adicionar({c});
    }
    auto t = Tabela::abrir(dir + "NUM", Configuracao{});
    uint32_t rec = 1;
    for (const char* c : casos) {
        SCOPED_TRACE(c);
        ASSERT_EQ(t->ir(rec++), 0);
        std::string s(c);
        while (!s.empty() && s.front() == ' ') s.erase(0, 1);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        if (!s.empty() && s[0] == '+') s.erase(0, 1);
        double esperado = 0;
        auto r = std::from_chars(s.data(), s.data() + s.size(), esperado, std::chars_format::fixed);
        if (r.ec != std::errc() || r.ptr != s.data() + s.size()) esperado = 0;
        EXPECT_EQ(t->numero(0), esperado);
        EXPECT_EQ(std::signbit(t->numero(0)), std::signbit(esperado));
    }
}

}  // namespace
