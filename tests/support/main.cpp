// Test entry: every test runs with settings, state, data and home folders of its own, created
// afresh and removed after it, so no test reads or writes the real $HOME. The settings folder
// itself does not exist when the test starts, as for an account that never ran the program.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "support/db_fixture.h"

namespace {

class PastasPorTeste : public testing::EmptyTestEventListener {
    std::string raiz_;

    void OnTestStart(const testing::TestInfo&) override {
        raiz_ = tecora::test::diretorioTemporario("tecora-conta");
        std::filesystem::create_directories(raiz_ + "/home");
        ::setenv("HOME", (raiz_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (raiz_ + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (raiz_ + "/state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (raiz_ + "/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (raiz_ + "/cache").c_str(), 1);
    }

    void OnTestEnd(const testing::TestInfo&) override {
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new PastasPorTeste);
    return RUN_ALL_TESTS();
}
