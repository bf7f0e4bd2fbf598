// Test entry of the Windows test program: every test gets temporary folders of its own (TMP and
// TEMP, which the system's temporary-path call reads), removed after it. A command line that
// names a child entry runs it instead of the tests.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

#include "windows/filho_windows.h"

namespace {

class PastasPorTeste : public testing::EmptyTestEventListener {
    std::filesystem::path original_ = std::filesystem::temp_directory_path();
    std::filesystem::path raiz_;
    std::mt19937_64 sorteio_{std::random_device{}()};

    void OnTestStart(const testing::TestInfo&) override {
        do {
            raiz_ = original_ / ("tecora-teste-" + std::to_string(sorteio_()));
        } while (!std::filesystem::create_directory(raiz_));
        ::SetEnvironmentVariableW(L"TMP", raiz_.c_str());
        ::SetEnvironmentVariableW(L"TEMP", raiz_.c_str());
    }

    void OnTestEnd(const testing::TestInfo&) override {
        ::SetEnvironmentVariableW(L"TMP", original_.c_str());
        ::SetEnvironmentVariableW(L"TEMP", original_.c_str());
        std::error_code ec;
        std::filesystem::remove_all(raiz_, ec);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (auto status = tecora::testwin::executarFilho(argc, argv)) return *status;
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new PastasPorTeste);
    return RUN_ALL_TESTS();
}
