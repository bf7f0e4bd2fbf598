// One input through the .dbf, .dbt and .ntx readers: shared by the libFuzzer target and the
// regression test. Layout: 2 bytes length of the .dbf part, 2 bytes length of the .dbt part,
// the .dbf, the .dbt, the rest is the .ntx.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "dbf/tabela.h"
#include "dbf/verificacao.h"

namespace tecora::fuzz {

inline void grava(const std::string& caminho, const uint8_t* p, size_t n) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
}

// Reads everything the engine offers; any failure must be an ErroDbf, never a crash.
inline void exercita(const uint8_t* dados, size_t n, const std::string& dir) {
    if (n < 4) return;
    size_t nDbf = dados[0] | (dados[1] << 8);
    size_t nDbt = dados[2] | (dados[3] << 8);
    dados += 4;
    n -= 4;
    if (nDbf > n) nDbf = n;
    if (nDbt > n - nDbf) nDbt = n - nDbf;
    grava(dir + "F.DBF", dados, nDbf);
    grava(dir + "F.DBT", dados + nDbf, nDbt);
    grava(dir + "F.NTX", dados + nDbf + nDbt, n - nDbf - nDbt);
    try {
        auto t = dbf::Tabela::abrir(dir + "F", dbf::Configuracao{});
        int passos = 0;
        for (int r = t->topo(); r == 0 && passos < 2000; r = t->pular(1), ++passos) {
            for (size_t c = 0; c < t->campos().size(); ++c) {
                t->texto(c);
                t->numero(c);
                try {
                    t->memo(c);
                } catch (const dbf::ErroDbf&) {
                }
            }
        }
        dbf::Indice* ix = t->abrirIndice(dir + "F.NTX");
        dbf::verificarIndice(*t, *ix);
        t->selecionarOrdem(ix);
        passos = 0;
        for (int r = t->topo(); r == 0 && passos < 2000; r = t->pular(1), ++passos) {
        }
        for (int r = t->fundo(); r == 0 && passos < 4000; r = t->pular(-1), ++passos) {
        }
        t->buscar("0");
        t->buscar("");
        t->buscar("zzzz");
    } catch (const dbf::ErroDbf&) {
    }
}

}  // namespace tecora::fuzz
