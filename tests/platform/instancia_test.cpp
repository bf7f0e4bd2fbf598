// The installation lock: where it lies, which folders and files it accepts, exclusion between
// processes, and who else can open it.
#include "platform/instancia.h"

#include <fcntl.h>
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

// A second account used by the cases that need root; the refusal text later names it nobody.
constexpr uid_t kNobody = 65534;

// An installation folder and a shared lock folder (sticky and world-writable, as /run/lock) in a
// temporary folder that other users may enter.
class Trava : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root folder is made canonical so that expected lock paths compare exactly. Mode 0755
        // lets the other accounts used below enter it.
        raiz_ = fs::canonical(teste::diretorioTemporario("tecora-trava")).string();
        ::chmod(raiz_.c_str(), 0755);
        travas_ = raiz_ + "/travas";
        fs::create_directory(travas_);
        ::chmod(travas_.c_str(), 01777);
        fs::create_directory(raiz_ + "/inst");
        ::chmod((raiz_ + "/inst").c_str(), 0755);
        ini_ = raiz_ + "/inst/MIRABE.INI";
        // MIRABE.INI names the shared sticky folder in DIRETORIO_TRAVA. PADRAO.INI has no such
        // key, so its lock goes beside it in inst.
        escreverIni(ini_, travas_);
        iniPadrao_ = raiz_ + "/inst/PADRAO.INI";
        escreverIni(iniPadrao_, "");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    static void escreverIni(const std::string& caminho, const std::string& travas) {
        // DIRETORIO_TRAVA is written only when travas is non-empty; mode 0644 lets other accounts
        // read the file.
        std::ofstream(caminho, std::ios::binary)
            << "[TECORA]\r\nVERSAO=1.0.0\r\n"
            << (travas.empty() ? "" : "DIRETORIO_TRAVA=" + travas + "\r\n") << "[Dados]\r\n";
        ::chmod(caminho.c_str(), 0644);
    }

    // What Adquirir gives in a new process (optionally as another user), which then ends its
    // run: 0 Obtida, 1 OutraInstancia, 2 Indisponivel.
    static int emOutroProcesso(const std::string& ini, uid_t usuario = 0, mode_t mascara = 022) {
        // The lock is taken in a forked child, so it is held by a separate process. The exit code
        // is the EstadoTrava value: 9 when the user switch fails, -1 when the child did not exit
        // normally.
        pid_t p = ::fork();
        if (p == 0) {
            ::umask(mascara);
            // The group must change before the user: after setuid to another account, setgid is no
            // longer allowed.
            if (usuario != 0 && (::setgid(usuario) != 0 || ::setuid(usuario) != 0)) ::_exit(9);
            TravaInstalacao t;
            int r = static_cast<int>(t.Adquirir(ini));
            // _exit skips destructors and exit handlers, so the child never runs the parent's test
            // framework teardown.
            t.Liberar();
            ::_exit(r);
        }
        int st = 0;
        ::waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    // errno of opening `arquivo` for reading as another user (0 when it opened).
    static int abrirComo(const std::string& arquivo, uid_t usuario) {
        pid_t p = ::fork();
        if (p == 0) {
            // 255 marks a failed user switch, kept apart from errno values.
            if (::setgid(usuario) != 0 || ::setuid(usuario) != 0) ::_exit(255);
            // O_NONBLOCK keeps open from waiting if the path is a fifo. The child exits with
            // errno, or 0 when the file opened.
            int fd = ::open(arquivo.c_str(), O_RDONLY | O_NONBLOCK);
            ::_exit(fd >= 0 ? 0 : errno);
        }
        int st = 0;
        ::waitpid(p, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }

    static mode_t modo(const std::string& caminho) {
        struct stat st {};
        // lstat, so a symbolic link reports its own mode and not its target's; 0 means nothing is
        // there.
        return ::lstat(caminho.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::string raiz_, travas_, ini_, iniPadrao_;
};

// The enum values as ints, to compare with the child's exit code.
constexpr int kObtida = static_cast<int>(EstadoTrava::Obtida);
constexpr int kOutra = static_cast<int>(EstadoTrava::OutraInstancia);
constexpr int kIndisponivel = static_cast<int>(EstadoTrava::Indisponivel);

TEST_F(Trava, NameDependsOnTheInstallationOnlyNotOnSpellingOrEnvironment) {
    std::string outroNome = raiz_ + "/inst/OUTRO.INI", outraPasta = raiz_ + "/outra/MIRABE.INI";
    fs::create_directory(raiz_ + "/outra");
    fs::create_directory_symlink(raiz_ + "/inst", raiz_ + "/atalho");
    // The working folder and three environment variables are saved, since the cases change them,
    // and restored after the loop.
    fs::path antes = fs::current_path();
    fs::current_path(raiz_);
    std::vector<std::pair<std::string, std::optional<std::string>>> guardado;
    for (const char* v : {"XDG_RUNTIME_DIR", "TMPDIR", "HOME"}) {
        const char* x = std::getenv(v);
        guardado.emplace_back(v, x ? std::optional<std::string>(x) : std::nullopt);
    }
    // Beside the INI file by default, in the folder DIRETORIO_TRAVA names otherwise.
    for (const std::string& travas : {std::string(), travas_}) {
        // The same table runs twice. Without DIRETORIO_TRAVA the lock is ".tecora-MIRABE.INI.lock"
        // beside the INI; with it, the name starts with "tecora-" inside that folder.
        SCOPED_TRACE(travas.empty() ? "beside the INI file" : "in " + travas);
        // All three INI files get the same lock setting for this round.
        escreverIni(ini_, travas);
        escreverIni(outroNome, travas);
        escreverIni(outraPasta, travas);
        auto esperado = ArquivoTravaInstalacao(ini_);
        ASSERT_TRUE(esperado);
        if (travas.empty())
            EXPECT_EQ(*esperado, raiz_ + "/inst/.tecora-MIRABE.INI.lock");
        else
            EXPECT_EQ(esperado->rfind(travas_ + "/tecora-", 0), 0u) << *esperado;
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
            // Changes to the environment accumulate from case to case; each case sets only the
            // variables it lists.
            for (const auto& [nome, valor] : c.ambiente)
                valor ? ::setenv(nome.c_str(), valor, 1) : ::unsetenv(nome.c_str());
            auto a = ArquivoTravaInstalacao(c.ini);
            ASSERT_TRUE(a) << c.ini;
            // Other case, a symbolic-linked folder, "." and ".." in a relative path, or other
            // environment values must all give the same lock. Another file name or folder must
            // not.
            EXPECT_EQ(*a == *esperado, c.mesma) << c.ini << "\n" << *a << "\n" << *esperado;
        }
    }
    fs::current_path(antes);
    for (const auto& [nome, valor] : guardado)
        valor ? ::setenv(nome.c_str(), valor->c_str(), 1) : ::unsetenv(nome.c_str());
}

TEST_F(Trava, FolderThatOthersCouldChangeOrThatIsMissingIsRefused) {
    // Creates the folder with mode m. When dono is given it also changes the owner, and gives ""
    // if that fails.
    auto pasta = [&](const std::string& nome, mode_t m, uid_t dono = 0) {
        std::string d = raiz_ + "/" + nome;
        fs::create_directory(d);
        ::chmod(d.c_str(), m);
        if (dono != 0 && ::chown(d.c_str(), dono, dono) != 0) return std::string();
        return d;
    };
    struct Caso {
        std::string pasta;
        std::string motivo;  // "" when the lock can be had there
    };
    // An owner-only folder and sticky shared folders are accepted. A folder others can write
    // without the sticky bit is refused, with its mode in the message, and so are a relative path
    // and a missing folder.
    std::vector<Caso> casos = {
        {pasta("propria", 0755), ""},
        {pasta("comum", 01777), ""},
        {pasta("grupo-sticky", 01770), ""},
        {pasta("todos", 0777), "(modo 0777, sem o bit sticky)"},
        {pasta("grupo", 0775), "(modo 0775, sem o bit sticky)"},
        {"travas", "A pasta de travas travas não é um caminho absoluto."},
        {raiz_ + "/falta", "Não foi possível abrir " + raiz_ + "/falta/tecora-"},
    };
    // A folder of another user: only root can make one.
    if (::geteuid() == 0)
        casos.push_back({pasta("alheia", 0755, kNobody), "pertence ao usuário nobody (uid 65534)"});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.pasta);
        escreverIni(ini_, c.pasta);
        TravaInstalacao t;
        // ExaminarTrava runs first and must agree with Adquirir: the same verdict, and exactly the
        // same text when the lock is refused.
        ExameTrava exame = ExaminarTrava(ini_);
        if (c.motivo.empty()) {
            EXPECT_EQ(exame.situacao, ExameTrava::Livre) << exame.texto;
            EXPECT_EQ(t.Adquirir(ini_), EstadoTrava::Obtida) << t.Motivo();
            continue;
        }
        EXPECT_EQ(t.Adquirir(ini_), EstadoTrava::Indisponivel);
        EXPECT_NE(t.Motivo().find(c.motivo), std::string::npos) << t.Motivo();
        EXPECT_EQ(exame.situacao, ExameTrava::Impedida);
        EXPECT_EQ(exame.texto, t.Motivo());
        // Nothing was made there.
        if (c.pasta[0] == '/' && fs::is_directory(c.pasta)) {
            // A refused folder must receive no lock file; only absolute folders that exist are
            // checked.
            EXPECT_TRUE(fs::is_empty(c.pasta));
        }
    }
}

TEST_F(Trava, HeldLockRefusesOtherRunsEvenAfterTheIniWasRewrittenAndGoesWithTheRun) {
    for (const std::string& ini : {ini_, iniPadrao_}) {
        SCOPED_TRACE(ini);
        TravaInstalacao t;
        // Whatever the umask, the file is its owner's alone.
        mode_t mascara = ::umask(0);
        // With umask 0 in force, the lock file must still come out as 0600.
        ASSERT_EQ(t.Adquirir(ini), EstadoTrava::Obtida) << t.Motivo();
        ::umask(mascara);
        EXPECT_EQ(modo(t.Arquivo()), 0600u) << t.Arquivo();

        // A key written into the INI replaces the file: the lock must still be the same.
        struct stat st {};
        ::stat(ini.c_str(), &st);
        ino_t antes = st.st_ino;
        // GravarIni replaces the INI with a new inode, as checked next. Another run must still be
        // refused, so the lock cannot depend on the INI's inode.
        GravarIni("Dados", "DATABASE", "FIREBIRD", ini);
        ::stat(ini.c_str(), &st);
        EXPECT_NE(st.st_ino, antes);

        std::string outro = raiz_ + "/inst/OUTRO.INI";
        // outro gets the same lock setting, so it is another installation in the same folder and
        // its lock is free.
        escreverIni(outro, ini == ini_ ? travas_ : "");
        EXPECT_EQ(emOutroProcesso(ini), kOutra);
        EXPECT_EQ(emOutroProcesso(outro), kObtida);
        EXPECT_EQ(ExaminarTrava(ini).situacao, ExameTrava::EmUso);
        std::string arquivo = t.Arquivo();
        // Liberar removes the lock file. After that the state is Livre, and a child with umask 0
        // obtains the lock.
        t.Liberar();
        EXPECT_FALSE(fs::exists(fs::symlink_status(arquivo)));
        EXPECT_EQ(ExaminarTrava(ini).situacao, ExameTrava::Livre);
        EXPECT_EQ(emOutroProcesso(ini, 0, 0), kObtida);
    }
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
    // Each case plants something at the lock's path. Adquirir must refuse it with a message naming
    // the path and the kind, never follow it, never create the dangling link's target, and never
    // change alvo's 8 bytes or its mode.
    const Caso casos[] = {
        {"symbolic link", [&](const std::string& a) { fs::create_symlink(alvo, a); },
         " é um link simbólico do usuário "},
        {"dangling symbolic link",
         [&](const std::string& a) { fs::create_symlink(raiz_ + "/nada", a); },
         " é um link simbólico do usuário "},
        {"hard link", [&](const std::string& a) { fs::create_hard_link(alvo, a); },
         " tem outros nomes (links físicos)"},
        {"fifo", [](const std::string& a) { ::mkfifo(a.c_str(), 0600); }, " é um fifo do usuário "},
        {"directory", [](const std::string& a) { fs::create_directory(a); },
         " é uma pasta do usuário "},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // alvo is recreated in every round, since the hard link case shares it.
        std::ofstream(alvo, std::ios::binary) << "conteudo";
        ::chmod(alvo.c_str(), 0600);
        c.plantar(*arquivo);
        ExameTrava exame = ExaminarTrava(ini_);
        TravaInstalacao t;
        EXPECT_EQ(t.Adquirir(ini_), EstadoTrava::Indisponivel);
        EXPECT_NE(t.Motivo().find(*arquivo + c.motivo), std::string::npos) << t.Motivo();
        EXPECT_EQ(exame.situacao, ExameTrava::Impedida);
        EXPECT_EQ(exame.texto, t.Motivo());
        EXPECT_FALSE(fs::exists(raiz_ + "/nada"));
        EXPECT_EQ(modo(alvo), 0600u);
        EXPECT_EQ(fs::file_size(alvo), 8u);
        // remove_all deletes what was planted, whether link, fifo or folder, but not a link's
        // target.
        fs::remove_all(*arquivo);
    }
}

TEST_F(Trava, InstallationOfAnotherUserSharesOneLockWithRootAndNobodyElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    const uid_t estranho = 60001;
    // The installation belongs to nobody: its folder and INI file.
    ::chown((raiz_ + "/inst").c_str(), kNobody, kNobody);
    ::chown(iniPadrao_.c_str(), kNobody, kNobody);

    // Root takes the lock of an installation owned by nobody. The file it creates must belong to
    // nobody with mode 0600, so that nobody's own runs meet it.
    TravaInstalacao raiz;
    ASSERT_EQ(raiz.Adquirir(iniPadrao_), EstadoTrava::Obtida) << raiz.Motivo();
    struct stat st {};
    ASSERT_EQ(::stat(raiz.Arquivo().c_str(), &st), 0);
    // Made by root, it is the installation owner's, so that their runs meet root's.
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(emOutroProcesso(iniPadrao_, kNobody), kOutra);
    // Any other user cannot even open it, so cannot hold it.
    EXPECT_EQ(abrirComo(raiz.Arquivo(), estranho), EACCES);
    // The unrelated account gets EACCES on open, and Adquirir reports Indisponivel, not
    // OutraInstancia.
    EXPECT_EQ(emOutroProcesso(iniPadrao_, estranho), kIndisponivel);
    raiz.Liberar();

    // Once root releases, nobody obtains the lock. The unrelated account also cannot create the
    // file in nobody's 0755 folder, and nothing is left behind.
    EXPECT_EQ(emOutroProcesso(iniPadrao_, kNobody), kObtida);
    // Nor can another user create it where the installation's owner alone writes.
    EXPECT_EQ(emOutroProcesso(iniPadrao_, estranho), kIndisponivel);
    EXPECT_FALSE(fs::exists(raiz_ + "/inst/.tecora-PADRAO.INI.lock"));
}

}  // namespace
