// Helpers of the engine tests: fixture copies in fresh temporary directories, and a work area
// over them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>

#include "dbf/clsCodeBase.h"

namespace tecora::dbftest {

inline std::string dirFixtures() { return std::string(TECORA_SOURCE_DIR) + "/tests/fixtures/"; }

inline std::string novoDir() {
#ifdef _WIN32
    // No mkdtemp: a random name that create_directory refuses when it already exists.
    static std::mt19937_64 sorteio{std::random_device{}()};
    for (;;) {
        auto p =
            std::filesystem::temp_directory_path() / ("tecora-dbf-" + std::to_string(sorteio()));
        if (std::filesystem::create_directory(p)) return p.generic_string() + "/";
    }
#else
    std::string modelo = (std::filesystem::temp_directory_path() / "tecora-dbf-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp");
    return modelo + "/";
#endif
}

// Copies the .dbf/.dbt/.ntx files of tests/fixtures/<sub> into a new directory.
inline std::string copiaFixture(const std::string& sub) {
    std::string dir = novoDir();
    for (const auto& e : std::filesystem::directory_iterator(dirFixtures() + sub)) {
        std::string ext = e.path().extension().string();
        for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".dbf" || ext == ".dbt" || ext == ".ntx") {
            std::filesystem::copy_file(e.path(), dir + e.path().filename().string());
            std::filesystem::permissions(dir + e.path().filename().string(),
                                         std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add);
        }
    }
    return dir;
}

inline std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline void gravarArquivo(const std::string& caminho, const std::string& dados) {
    std::ofstream f(caminho, std::ios::binary | std::ios::trunc);
    f << dados;
}

// Loads `cb` as the importers load theirs (17 slots, one index each, every handle 0), with the
// tables the engine tests use in the slots of the customs set: RIIMPO in 1, RIREGI in 2, and so
// on; the other slots stay empty.
inline void carregarArea(clsCodeBase& cb, const std::string& dir) {
    constexpr size_t kSlots = 17;
    const char* const tabelas[] = {"RIIMPO", "RIREGI", "RIPAIS", "RIADIC", "RIFABR"};
    clsCodeBase::Lista nomes(kSlots + 1), caminhos(kSlots + 1);
    clsCodeBase::Lista2 ntxs(kSlots + 1, clsCodeBase::Lista(kSlots + 1));
    for (size_t i = 1; i <= std::size(tabelas); ++i) {
        nomes[i] = tabelas[i - 1];
        caminhos[i] = dir;
        ntxs[i][1] = tabelas[i - 1];  // each table's index has its name
    }
    cb.NoMaxNtxs = kSlots;
    cb.NumDbfs = kSlots;
    cb.DbfNames(nomes);
    cb.DBFPaths(caminhos);
    cb.DBFNtxs(ntxs);
    cb.ptrDbfs(clsCodeBase::Handles(kSlots + 1, 0));
    cb.ptrNtxs(clsCodeBase::Handles2(kSlots + 1, clsCodeBase::Handles(kSlots + 1, 0)));
}

}  // namespace tecora::dbftest
