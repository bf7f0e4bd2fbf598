// The tecora binary run as a process: what an installation sees (exit status and stderr), and
// one run at a time per installation between real processes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "db/texto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

namespace fs = std::filesystem;

namespace {

using tecora::test::Ambiente;
using tecora::test::Execucao;
using tecora::test::Resultado;

const std::string kBinario = std::string(TECORA_BINARY_DIR) + "/tecora";

// None of the program's switches of the environment the tests run in reaches it.
Resultado rodar(const std::vector<std::string>& argumentos) {
    return tecora::test::rodar(
        {.binario = kBinario, .argumentos = argumentos, .ambiente = {{"TECORA_*", std::nullopt}}});
}

TEST(Processo, VersionAndHelp) {
    auto v = rodar({"--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.saida, "Tecora " + tecora::VersaoTexto() + "\n");
    auto h = rodar({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.saida.find("IMP_DESPESAS"), std::string::npos);
    EXPECT_NE(h.saida.find("TECORA_ANSWERS"), std::string::npos);
    EXPECT_NE(h.saida.find("--dry-run"), std::string::npos);
}

TEST(Processo, StartUpMessagesAndExitStatus) {
    fs::path dir = tecora::test::diretorioTemporario("tecora-proc");
    std::ofstream(dir / "VELHO.INI")
        << "[TECORA]\r\nVERSAO=0.0.1\r\nDIRETORIO_TRAVA=" << dir.string() << "\r\n";
    std::ofstream(dir / "RELATIVA.INI") << "[TECORA]\r\nDIRETORIO_TRAVA=travas\r\n";
    std::ofstream(dir / "SEMPASTA.INI")
        << "[TECORA]\r\nDIRETORIO_TRAVA=" << (dir / "falta").string() << "\r\n";
    const std::string semTrava =
        "Não foi possível garantir uma única execução do Tecora nesta instalação.\n";
    struct Caso {
        std::vector<std::string> argumentos;
        std::string texto;
        int status;
    };
    const Caso casos[] = {
        {{}, "Nenhum parametro foi passado. O programa será fechado.", 1},
        {{(dir / "FALTA.INI").string() + "|IMP_PROCESSO"},
         "Não foi encontrado o arquivo MIRABE.INI\nO sistema será fechado.",
         1},
        {{"\"" + (dir / "velho.ini").string() + "\"|IMP_PROCESSO"},
         "VERSAO DO TECORA DESATUALIZA.\nVERSAO ATUAL: " + tecora::VersaoTexto() +
             "\nVERSAO ESPERADA: 0.0.1",
         1},
        // No lock, no run: said plainly, not taken for another instance.
        {{(dir / "RELATIVA.INI").string() + "|IMP_PROCESSO"},
         semTrava + "A pasta de travas travas não é um caminho absoluto.\nO sistema será fechado.",
         1},
        {{(dir / "SEMPASTA.INI").string() + "|IMP_PROCESSO"},
         semTrava + "Não foi possível abrir " + (dir / "falta").string() + "/tecora-",
         1},
    };
    for (const auto& c : casos) {
        auto r = rodar(c.argumentos);
        const std::string nome = testing::PrintToString(c.argumentos);
        EXPECT_EQ(r.status, c.status) << nome << "\n" << r.saida;
        EXPECT_NE(r.saida.find(c.texto), std::string::npos) << nome << "\n" << r.saida;
    }
    fs::remove_all(dir);
}

// An INI in a folder that does not exist is reported once: a run shows the folder's box and then
// its own closing box; the installation check says it in its own line, without a box.
TEST(Processo, AMissingFolderIsReportedOnce) {
    fs::path dir = tecora::test::diretorioTemporario("tecora-pasta");
    const std::string ini = (dir / "falta" / "MIRABE.INI").string();
    const std::string caixa = "O diretório especificado não existe\n" + ini;
    struct Caso {
        std::vector<std::string> argumentos;
        size_t caixas;
        std::string texto;
    };
    const Caso casos[] = {
        {{ini + "|IMP_PROCESSO"}, 1, "Não foi encontrado o arquivo MIRABE.INI"},
        {{"--check", ini}, 0, "ERRO  INI: Não foi encontrado o arquivo " + ini},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.argumentos));
        auto r = tecora::test::rodar({.binario = kBinario,
                                      .argumentos = c.argumentos,
                                      .ambiente = {{"TECORA_*", std::nullopt},
                                                   {"TECORA_LOG", (dir / "tecora.log").string()},
                                                   {"XDG_CONFIG_HOME", dir.string()}}});
        EXPECT_EQ(r.status, 1) << r.saida;
        size_t vezes = 0;
        for (size_t p = r.saida.find(caixa); p != std::string::npos; p = r.saida.find(caixa, p + 1))
            ++vezes;
        EXPECT_EQ(vezes, c.caixas) << r.saida;
        EXPECT_NE(r.saida.find(c.texto), std::string::npos) << r.saida;
    }
    fs::remove_all(dir);
}

// The Firebird client library is loaded when the database is opened: without it the start-up
// ends with a message naming the library, and no database file is made.
TEST(Processo, MissingFirebirdClientLibraryEndsTheStartUpNamingIt) {
    fs::path dir = tecora::test::diretorioTemporario("tecora-fbclient");
    std::ofstream(dir / "MIRABE.INI")
        << "[TECORA]\r\nVERSAO=" << tecora::VersaoTexto() << "\r\nDIRETORIO_TRAVA=" << dir.string()
        << "\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << (dir / "pakiro.fdb").string()
        << "\r\nDovane=" << dir.string() << "\r\n";
    const std::string biblioteca = (dir / "falta" / "libfbclient.so.2").string();
    auto r = tecora::test::rodar(
        {.binario = kBinario,
         .argumentos = {(dir / "MIRABE.INI").string() + "|IMP_PROCESSO"},
         .ambiente = {{"TECORA_*", std::nullopt}, {"TECORA_FBCLIENT", biblioteca}}});
    EXPECT_EQ(r.status, 1) << r.saida;
    EXPECT_NE(r.saida.find("A biblioteca cliente do Firebird " + biblioteca +
                           " não foi encontrada: instale o pacote libfbclient2"),
              std::string::npos)
        << r.saida;
    EXPECT_FALSE(fs::exists(dir / "pakiro.fdb"));
    fs::remove_all(dir);
}

// A run of the binary with its own environment, started in `pasta` when one is given.
Execucao iniciar(const std::string& binario, const std::string& linha, const Ambiente& ambiente,
                 const std::string& pasta = "") {
    return Execucao(
        {.binario = binario, .argumentos = {linha}, .ambiente = ambiente, .pasta = pasta});
}

// A database server that takes connections and never answers: a run that has passed the
// installation lock waits in its database opening until the connection is closed.
class ServidorMudo {
  public:
    ServidorMudo() {
        escuta_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(escuta_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(escuta_, 8);
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
    }
    ~ServidorMudo() {
        fecharConexoes();
        ::close(escuta_);
    }
    int porta() const { return porta_; }

    // True once the run has connected, i.e. it holds its installation's lock and is running;
    // false when it ended (or printed something) before that.
    bool esperarConexao(const Execucao& x) {
        pollfd p[2] = {{escuta_, POLLIN, 0}, {x.descritorSaida(), POLLIN, 0}};
        // Only a guard against a hang: the outcome never depends on this time.
        if (::poll(p, 2, 120000) <= 0 || (p[1].revents != 0 && !(p[0].revents & POLLIN)))
            return false;
        conexoes_.push_back(::accept4(escuta_, nullptr, nullptr, SOCK_CLOEXEC));
        return true;
    }
    void fecharUltima() {
        ::close(conexoes_.back());
        conexoes_.pop_back();
    }
    void fecharConexoes() {
        for (int c : conexoes_) ::close(c);
        conexoes_.clear();
    }

  private:
    int escuta_ = -1, porta_ = 0;
    std::vector<int> conexoes_;
};

class UmaExecucao : public ::testing::Test {
  protected:
    void SetUp() override {
        raiz_ = tecora::test::diretorioTemporario("tecora-instancia");
        travas_ = raiz_ + "/travas";
        fs::create_directories(travas_);
        ini_ = instalacao("inst", "MIRABE.INI");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    // An installation whose database is the silent server; its lock folder is the test's own.
    std::string instalacao(const std::string& pasta, const std::string& nome) {
        fs::create_directories(raiz_ + "/" + pasta);
        std::string ini = raiz_ + "/" + pasta + "/" + nome;
        std::ofstream(ini, std::ios::binary)
            << tecora::test::secaoTecora(travas_)
            << "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=127.0.0.1/" << servidor_.porta()
            << ":pakiro\r\nDovane=" << raiz_ << "\r\n";
        return ini;
    }
    Ambiente ambiente(const std::optional<std::string>& xdgRuntime) const {
        return {{"XDG_RUNTIME_DIR", xdgRuntime}, {"TECORA_*", std::nullopt}};
    }
    std::string copiaDoBinario(const std::string& pasta) {
        fs::create_directories(raiz_ + "/" + pasta);
        std::string b = raiz_ + "/" + pasta + "/tecora";
        fs::copy_file(kBinario, b);
        fs::permissions(b, fs::perms::owner_all);
        return b;
    }
    // A run that has closed its connection ends by reporting the failed opening (status 1).
    static void terminaComErroDeConexao(Execucao& x) {
        auto r = x.esperarFim();
        EXPECT_EQ(r.status, 1) << r.saida;
        EXPECT_NE(r.saida.find("Tecora.Sub_Main na linha 70"), std::string::npos) << r.saida;
    }

    ServidorMudo servidor_;
    std::string raiz_, travas_, ini_;
};

TEST_F(UmaExecucao, SecondRunOfTheInstallationEndsWith4WhateverItsEnvironment) {
    std::string copiaA = copiaDoBinario("a"), copiaB = copiaDoBinario("b");
    fs::create_directory_symlink(raiz_ + "/inst", raiz_ + "/atalho");
    // Kept open so that its inode number is not reused by the rewritten file.
    int original = ::open(ini_.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat antes {};
    ::fstat(original, &antes);

    Execucao primeira = iniciar(copiaA, ini_ + "|IMP_DESPESAS:1203", ambiente(raiz_ + "/xdg-a"));
    ASSERT_TRUE(servidor_.esperarConexao(primeira)) << primeira.esperarFim().saida;
    // The first run wrote its defaults back, which replaces the INI file by a new one.
    struct stat depois {};
    ::stat(ini_.c_str(), &depois);
    EXPECT_NE(depois.st_ino, antes.st_ino);
    ::close(original);

    struct Caso {
        std::string binario, linha;
        Ambiente ambiente;
        std::string pasta;
    };
    const Caso casos[] = {
        {copiaB, ini_ + "|IMP_DESPESAS:1203", ambiente(std::nullopt), ""},
        {copiaA, ini_ + "|IMP_DESPESAS:1204", ambiente(raiz_ + "/xdg-b"), ""},
        {kBinario, raiz_ + "/inst/mirabe.ini|IMP_PROCESSO", ambiente(std::nullopt), ""},
        {copiaB, raiz_ + "/atalho/MIRABE.INI|IMP_PROCESSO", ambiente(raiz_ + "/xdg-a"), ""},
        {copiaA, "atalho/../inst/MIRABE.INI|ACON2000_FATURAMENTO", ambiente(std::nullopt), raiz_},
    };
    for (const auto& c : casos) {
        Execucao x = iniciar(c.binario, c.linha, c.ambiente, c.pasta);
        // A run let through would wait on the server: let it go at once.
        bool passou = servidor_.esperarConexao(x);
        if (passou) servidor_.fecharUltima();
        EXPECT_FALSE(passou) << c.binario << " " << c.linha;
        auto r = x.esperarFim();
        EXPECT_EQ(r.status, 4) << c.binario << " " << c.linha << "\n" << r.saida;
        EXPECT_EQ(r.saida, "") << c.binario << " " << c.linha;
    }
    servidor_.fecharConexoes();
    terminaComErroDeConexao(primeira);

    // Once it has ended, the next run goes ahead.
    Execucao depoisDela = iniciar(copiaB, ini_ + "|IMP_PROCESSO", ambiente(std::nullopt));
    ASSERT_TRUE(servidor_.esperarConexao(depoisDela)) << depoisDela.esperarFim().saida;
    servidor_.fecharConexoes();
    terminaComErroDeConexao(depoisDela);
}

TEST_F(UmaExecucao, DifferentInstallationsRunAtTheSameTime) {
    // Another INI file in the same folder, and one of the same name in another folder.
    const std::string inis[] = {ini_, instalacao("inst", "OUTRA.INI"),
                                instalacao("outra", "MIRABE.INI")};
    std::vector<Execucao> execucoes;
    for (const auto& ini : inis) {
        execucoes.push_back(iniciar(kBinario, ini + "|IMP_PROCESSO", ambiente(std::nullopt)));
        ASSERT_TRUE(servidor_.esperarConexao(execucoes.back()))
            << ini << "\n"
            << execucoes.back().esperarFim().saida;
    }
    servidor_.fecharConexoes();
    for (auto& x : execucoes) terminaComErroDeConexao(x);
}

TEST_F(UmaExecucao, LockFileLeftByAKilledRunDoesNotBlock) {
    Execucao morta = iniciar(kBinario, ini_ + "|IMP_PROCESSO", ambiente(std::nullopt));
    ASSERT_TRUE(servidor_.esperarConexao(morta)) << morta.esperarFim().saida;
    morta.matar();
    auto r = morta.esperarFim();
    EXPECT_EQ(r.status, -1);  // killed, no clean end
    servidor_.fecharConexoes();
    size_t travas = 0;
    for (const auto& e : fs::directory_iterator(travas_))
        travas += e.path().filename().string().rfind("tecora-", 0) == 0;
    EXPECT_EQ(travas, 1u);

    Execucao seguinte = iniciar(kBinario, ini_ + "|IMP_PROCESSO", ambiente(raiz_ + "/xdg"));
    ASSERT_TRUE(servidor_.esperarConexao(seguinte)) << seguinte.esperarFim().saida;
    servidor_.fecharConexoes();
    terminaComErroDeConexao(seguinte);
}

}  // namespace
