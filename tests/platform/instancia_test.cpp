// The installation lock: its name, the machine's lock folder, exclusion between processes and
// the safe opening of a lock file in a folder that everyone can write.
#include "platform/instancia.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/ini.h"
#include "support/db_fixture.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

// A temporary folder that other users may enter (mkdtemp makes it 0700).
class Trava : public ::testing::Test {
  protected:
    void SetUp() override {
        raiz_ = test::diretorioTemporario("tecora-trava");
        ::chmod(raiz_.c_str(), 0755);
        travas_ = raiz_ + "/travas";
        fs::create_directory(travas_);
        ::chmod(travas_.c_str(), 01777);
        fs::create_directory(raiz_ + "/inst");
        ini_ = raiz_ + "/inst/MIRABE.INI";
        escreverIni(ini_, travas_);
    }
    void TearDown() override { fs::remove_all(raiz_); }

    static void escreverIni(const std::string& caminho, const std::string& travas) {
        std::ofstream(caminho, std::ios::binary)
            << "[TECORA]\r\nVERSAO=1.0.0\r\n"
            << (travas.empty() ? "" : "DIRETORIO_TRAVA=" + travas + "\r\n") << "[Dados]\r\n";
        ::chmod(caminho.c_str(), 0644);
    }

    // What Adquirir gives in a new process (optionally as another user): 0 Obtida,
    // 1 OutraInstancia, 2 Indisponivel.
    static int emOutroProcesso(const std::string& ini, uid_t usuario = 0, mode_t mascara = 022) {
        pid_t p = ::fork();
        if (p == 0) {
            ::umask(mascara);
            if (usuario != 0 && (::setgid(usuario) != 0 || ::setuid(usuario) != 0)) ::_exit(9);
            TravaInstalacao t;
            ::_exit(static_cast<int>(t.Adquirir(ini)));
        }
        int st = 0;
        ::waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    std::string raiz_, travas_, ini_;
};

constexpr int kObtida = static_cast<int>(EstadoTrava::Obtida);
constexpr int kOutra = static_cast<int>(EstadoTrava::OutraInstancia);

TEST_F(Trava, NameDependsOnTheInstallationOnlyNotOnSpellingOrEnvironment) {
    // Without a folder of its own the installation uses the machine's: only the name is asked
    // for here, nothing is created there.
    escreverIni(ini_, "");
    std::string outroNome = raiz_ + "/inst/OUTRO.INI", outraPasta = raiz_ + "/outra/MIRABE.INI";
    fs::create_directory(raiz_ + "/outra");
    escreverIni(outroNome, "");
    escreverIni(outraPasta, "");
    fs::create_directory_symlink(raiz_ + "/inst", raiz_ + "/atalho");

    auto esperado = ArquivoTravaInstalacao(ini_);
    ASSERT_TRUE(esperado);
    auto padrao = EscolherDiretorioTrava();
    ASSERT_TRUE(padrao);
    EXPECT_EQ(esperado->rfind(*padrao + "/tecora-", 0), 0u) << *esperado;

    fs::path antes = fs::current_path();
    fs::current_path(raiz_);
    std::vector<std::pair<std::string, std::optional<std::string>>> guardado;
    for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
        const char* x = std::getenv(v);
        guardado.emplace_back(v, x ? std::optional<std::string>(x) : std::nullopt);
    }
    struct Caso {
        std::string ini;
        std::vector<std::pair<std::string, const char*>> ambiente;
        bool mesma;
    };
    const Caso casos[] = {
        {raiz_ + "/inst/mirabe.ini", {{"XDG_RUNTIME_DIR", nullptr}}, true},
        {raiz_ + "/atalho/MIRABE.INI", {{"XDG_RUNTIME_DIR", "/run/user/1000"}}, true},
        {"inst/../inst/./Mirabe.Ini", {{"TMPDIR", "/var/tmp"}, {"HOME", "/nao/existe"}}, true},
        {"atalho/MIRABE.INI", {{"XDG_RUNTIME_DIR", "/tmp"}}, true},
        {outroNome, {}, false},
        {outraPasta, {}, false},
    };
    for (const auto& c : casos) {
        for (const auto& [nome, valor] : c.ambiente)
            valor ? ::setenv(nome.c_str(), valor, 1) : ::unsetenv(nome.c_str());
        auto a = ArquivoTravaInstalacao(c.ini);
        ASSERT_TRUE(a) << c.ini;
        EXPECT_EQ(*a == *esperado, c.mesma) << c.ini << "\n" << *a << "\n" << *esperado;
    }
    fs::current_path(antes);
    for (const auto& [nome, valor] : guardado)
        valor ? ::setenv(nome.c_str(), valor->c_str(), 1) : ::unsetenv(nome.c_str());
}

TEST_F(Trava, MachineFolderIsTheFirstStickyWorldWritableOne) {
    std::string d = raiz_ + "/cand";
    fs::create_directory(d);
    auto pasta = [&](const std::string& nome, mode_t modo) {
        fs::create_directory(d + "/" + nome);
        ::chmod((d + "/" + nome).c_str(), modo);
        return d + "/" + nome;
    };
    std::string falta = d + "/falta", arquivo = d + "/arquivo";
    std::ofstream(arquivo) << "x";
    std::string fechada = pasta("fechada", 0755), semSticky = pasta("sem-sticky", 0777);
    std::string comum = pasta("comum", 01777), outra = pasta("outra", 01777);
    std::string atalho = d + "/atalho";
    fs::create_directory_symlink(comum, atalho);  // as /var/lock is a link to /run/lock

    struct Caso {
        std::vector<std::string> candidatos;
        std::optional<std::string> escolhida;
    };
    const Caso casos[] = {
        {{falta, arquivo, fechada, semSticky, comum, outra}, comum},
        {{atalho, outra}, atalho},
        {{fechada, semSticky, falta}, std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(EscolherDiretorioTrava(c.candidatos), c.escolhida);
}

TEST_F(Trava, HeldLockRefusesOtherProcessesEvenAfterTheIniWasRewritten) {
    TravaInstalacao t;
    ASSERT_EQ(t.Adquirir(ini_), EstadoTrava::Obtida) << t.Motivo();
    EXPECT_EQ(t.Arquivo().rfind(travas_ + "/tecora-", 0), 0u) << t.Arquivo();

    // A key written into the INI replaces the file: the lock must still be the same.
    struct stat st {};
    ::stat(ini_.c_str(), &st);
    ino_t antes = st.st_ino;
    GravarIni("Dados", "DATABASE", "FIREBIRD", ini_);
    ::stat(ini_.c_str(), &st);
    EXPECT_NE(st.st_ino, antes);

    std::string outro = raiz_ + "/inst/OUTRO.INI";
    escreverIni(outro, travas_);
    EXPECT_EQ(emOutroProcesso(ini_), kOutra);
    EXPECT_EQ(emOutroProcesso(outro), kObtida);
    t.Liberar();
    EXPECT_EQ(emOutroProcesso(ini_), kObtida);
}

TEST_F(Trava, UnsafeThingsUnderTheLockNameAreRefusedAndLeftAlone) {
    std::string alvo = raiz_ + "/alvo";
    auto arquivo = ArquivoTravaInstalacao(ini_);
    ASSERT_TRUE(arquivo);
    struct Caso {
        std::string nome;
        std::function<void(const std::string&)> plantar;
        std::string motivo;
    };
    const std::string link = " é um link simbólico.", incomum = " não é um arquivo comum.";
    const Caso casos[] = {
        {"symbolic link", [&](const std::string& a) { fs::create_symlink(alvo, a); }, link},
        {"dangling symbolic link",
         [&](const std::string& a) { fs::create_symlink(raiz_ + "/nada", a); }, link},
        {"hard link", [&](const std::string& a) { fs::create_hard_link(alvo, a); }, incomum},
        {"fifo", [](const std::string& a) { ::mkfifo(a.c_str(), 0666); }, incomum},
        {"directory", [](const std::string& a) { fs::create_directory(a); }, "Is a directory"},
    };
    for (const auto& c : casos) {
        std::ofstream(alvo, std::ios::binary) << "conteudo";
        ::chmod(alvo.c_str(), 0600);
        c.plantar(*arquivo);
        TravaInstalacao t;
        EXPECT_EQ(t.Adquirir(ini_), EstadoTrava::Indisponivel) << c.nome;
        EXPECT_NE(t.Motivo().find(*arquivo), std::string::npos) << c.nome << ": " << t.Motivo();
        EXPECT_NE(t.Motivo().find(c.motivo), std::string::npos) << c.nome << ": " << t.Motivo();
        EXPECT_FALSE(fs::exists(raiz_ + "/nada")) << c.nome;
        struct stat st {};
        ::stat(alvo.c_str(), &st);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << c.nome;
        EXPECT_EQ(fs::file_size(alvo), 8u) << c.nome;
        fs::remove_all(*arquivo);
    }
}

TEST_F(Trava, FolderThatCannotHoldTheLockIsReported) {
    struct Caso {
        std::string pasta, motivo;
    };
    const Caso casos[] = {
        {"travas", "A pasta de travas travas não é um caminho absoluto."},
        {raiz_ + "/falta", "Não foi possível abrir " + raiz_ + "/falta/tecora-"},
    };
    for (const auto& c : casos) {
        escreverIni(ini_, c.pasta);
        TravaInstalacao t;
        EXPECT_EQ(t.Adquirir(ini_), EstadoTrava::Indisponivel) << c.pasta;
        EXPECT_EQ(t.Motivo().rfind(c.motivo, 0), 0u) << t.Motivo();
    }
}

TEST_F(Trava, LockFileOfOneUserIsLockableByAnother) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as two other users";
    const uid_t usuarioA = 60001, usuarioB = 60002;
    std::string outro = raiz_ + "/inst/OUTRO.INI";
    escreverIni(outro, travas_);
    // Created by root, then by a user with a strict umask; locked afterwards by another user.
    {
        TravaInstalacao t;
        ASSERT_EQ(t.Adquirir(ini_), EstadoTrava::Obtida) << t.Motivo();
    }
    EXPECT_EQ(emOutroProcesso(outro, usuarioA, 077), kObtida);
    for (const auto& ini : {ini_, outro}) {
        auto a = ArquivoTravaInstalacao(ini);
        ASSERT_TRUE(a);
        struct stat st {};
        ASSERT_EQ(::stat(a->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u) << *a;
        EXPECT_EQ(emOutroProcesso(ini, usuarioB), kObtida) << *a;
    }
}

}  // namespace
