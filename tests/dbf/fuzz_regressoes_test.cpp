// The fuzz target's kept inputs run through the readers: each must end without a crash or an
// error other than the engine's own, and a failure names its input. (tests/fuzz/run.sh also runs
// them under the address and undefined-behaviour sanitizers.)
#include <gtest/gtest.h>

#include <filesystem>

#include "dbf/apoio.h"
#include "dbf/codebase.h"
#include "fuzz/alvo.h"

using namespace tecora;

TEST(FuzzRegressions, KeptInputsRunThroughTheReaders) {
    std::string dir = dbftest::novoDir();
    size_t n = 0;
    for (const auto& e :
         std::filesystem::directory_iterator(dbftest::dirFixtures() + "fuzz-regressions")) {
        SCOPED_TRACE("input " + e.path().filename().string());
        std::string dados = dbftest::lerArquivo(e.path().string());
        EXPECT_NO_THROW(
            fuzz::exercita(reinterpret_cast<const uint8_t*>(dados.data()), dados.size(), dir));
        ++n;
    }
    EXPECT_GT(n, 0u);
}
