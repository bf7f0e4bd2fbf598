// Helpers of the engine tests: fixture copies in fresh temporary directories.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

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

}  // namespace tecora::dbftest
