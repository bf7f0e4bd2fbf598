// Test entry: every test runs with settings, state, data, home and temporary folders of its own,
// created afresh and removed after it, so no test reads or writes the real $HOME and no
// temporary file of a test outlives it. The settings folder itself does not exist when the test
// starts, as for an account that never ran the program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/db_fixture.h"
#include "support/filho.h"

namespace {

class PastasPorTeste : public testing::EmptyTestEventListener {
    std::string raiz_;
    std::string tmpOriginal_ = std::filesystem::temp_directory_path().string();

  public:
    PastasPorTeste() {
        // The embedded engine picks its lock folder once per process, under TMPDIR when
        // /tmp/firebird is not writable: fix it before TMPDIR starts moving with each test.
        if (!::getenv("FIREBIRD_LOCK") && ::access("/tmp/firebird", W_OK | X_OK) != 0)
            ::setenv("FIREBIRD_LOCK",
                     (tmpOriginal_ + "/firebird-" + std::to_string(::getuid())).c_str(), 0);
    }

  private:
    void OnTestStart(const testing::TestInfo&) override {
        ::setenv("TMPDIR", tmpOriginal_.c_str(), 1);
        raiz_ = tecora::teste::diretorioTemporario("tecora-teste");
        std::filesystem::create_directories(raiz_ + "/home");
        std::filesystem::create_directories(raiz_ + "/tmp");
        // Others may pass through (tests of other users' access need it), not list.
        ::chmod(raiz_.c_str(), 0711);
        ::chmod((raiz_ + "/tmp").c_str(), 0755);
        ::setenv("TMPDIR", (raiz_ + "/tmp").c_str(), 1);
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
    // A child process started by a test runs its entry and nothing of GoogleTest.
    if (auto status = tecora::teste::executarFilho(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new PastasPorTeste);
    return RUN_ALL_TESTS();
}
