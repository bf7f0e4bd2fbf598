// The tecora binary run as a process: what an installation sees (exit status and stderr).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "db/texto.h"
#include "platform/instancia.h"

namespace fs = std::filesystem;

namespace {

struct Resultado {
    int status = -1;
    std::string saida;  // stdout and stderr together
};

// A run directory of its own for the instance lock, so tests running side by side do not
// meet each other's lock.
std::string diretorioExecucao() {
    static int n = 0;
    auto d = fs::temp_directory_path() /
             ("tecora-run-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::create_directories(d);
    return d.string();
}

Resultado rodar(const std::string& argumentos, const std::string& ambiente = "",
                const std::string& execucao = diretorioExecucao()) {
    std::string cmd = "XDG_RUNTIME_DIR=" + execucao + " " + ambiente + " " +
                      std::string(TECORA_BINARY_DIR) + "/tecora " + argumentos + " </dev/null 2>&1";
    Resultado r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) r.saida.append(buf.data(), n);
    int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(Processo, VersionAndHelp) {
    auto v = rodar("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.saida, "Tecora " + tecora::VersaoTexto() + "\n");
    auto h = rodar("--help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.saida.find("IMP_DESPESAS"), std::string::npos);
    EXPECT_NE(h.saida.find("TECORA_ANSWERS"), std::string::npos);
}

TEST(Processo, StartUpMessagesAndExitStatus) {
    fs::path dir = fs::temp_directory_path() / ("tecora-proc-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "VELHO.INI") << "[TECORA]\r\nVERSAO=0.0.1\r\n";
    struct Caso {
        std::string argumentos, texto;
        int status;
    };
    const Caso casos[] = {
        {"", "Nenhum parametro foi passado. O programa será fechado.", 1},
        {"'" + (dir / "FALTA.INI").string() + "|IMP_PROCESSO'",
         "Não foi encontrado o arquivo MIRABE.INI\nO sistema será fechado.", 1},
        {"'\"" + (dir / "velho.ini").string() + "\"|IMP_PROCESSO'",
         "VERSAO DO TECORA DESATUALIZA.\nVERSAO ATUAL: " + tecora::VersaoTexto() +
             "\nVERSAO ESPERADA: 0.0.1",
         1},
    };
    for (const auto& c : casos) {
        auto r = rodar(c.argumentos, "XDG_CONFIG_HOME=" + dir.string());
        EXPECT_EQ(r.status, c.status) << c.argumentos << "\n" << r.saida;
        EXPECT_NE(r.saida.find(c.texto), std::string::npos) << c.argumentos << "\n" << r.saida;
    }
    fs::remove_all(dir);
}

TEST(Processo, SecondInstanceEndsSilentlyWithStatus4) {
    std::string exe = fs::canonical(std::string(TECORA_BINARY_DIR) + "/tecora").string();
    std::string execucao = diretorioExecucao();
    pid_t filho = ::fork();
    if (filho == 0) {
        // Holds the instance lock of the real binary for a moment.
        ::setenv("XDG_RUNTIME_DIR", execucao.c_str(), 1);
        if (!tecora::AdquirirInstancia(exe)) ::_exit(2);
        ::sleep(5);
        ::_exit(0);
    }
    ::usleep(300 * 1000);
    auto r = rodar("'/nao/existe.ini|IMP_PROCESSO'", "", execucao);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.saida, "");
    ::kill(filho, SIGTERM);
    int st;
    ::waitpid(filho, &st, 0);
}

}  // namespace
