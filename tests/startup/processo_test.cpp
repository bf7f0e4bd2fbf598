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
#include <regex>
#include <set>
#include <sstream>

#include "db/configuracao.h"
#include "db/texto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

namespace fs = std::filesystem;

namespace {

using tecora::teste::Ambiente;
using tecora::teste::EmExecucao;
using tecora::teste::Resultado;

const std::string kBinario = std::string(TECORA_BINARY_DIR) + "/tecora";

// None of the program's switches of the environment the tests run in reaches it.
Resultado rodar(const std::vector<std::string>& argumentos) {
    return tecora::teste::rodar(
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
    // Every INI key the program reads is listed, within a classic console's width.
    const std::string chaves = tecora::TextoChavesIni(79);
    EXPECT_NE(h.saida.find(chaves), std::string::npos) << h.saida;
    for (const auto& c : tecora::ChavesIni())
        EXPECT_NE(chaves.find(std::string(" ") + c.chave), std::string::npos) << c.chave;
    std::istringstream linhas(chaves);
    for (std::string l; std::getline(linhas, l);) EXPECT_LE(l.size(), 79u) << l;
}

// The README's table of INI keys names every key the program reads.
TEST(Processo, EveryIniKeyIsInTheReadme) {
    std::ifstream in(TECORA_SOURCE_DIR "/README.md");
    std::stringstream s;
    s << in.rdbuf();
    const std::string leiame = s.str();
    const size_t inicio = leiame.find("## INI keys read");
    ASSERT_NE(inicio, std::string::npos);
    const std::string tabela = leiame.substr(inicio, leiame.find("\n## ", inicio + 1) - inicio);
    for (const auto& c : tecora::ChavesIni())
        EXPECT_NE(tabela.find(std::string("`") + c.chave + "`"), std::string::npos) << c.chave;
}

// An option that does not go with the others is named as such, never called unknown; each
// gets one line and the usage on stderr, status 2.
TEST(Processo, OptionsThatDoNotCombineGetTheirOwnLine) {
    struct Caso {
        std::vector<std::string> argumentos;
        std::string linha;
    };
    const Caso casos[] = {
        {{"--version", "--check"}, "tecora: --version nao combina com outros argumentos"},
        {{"--check", "--version", "MIRABE.INI"},
         "tecora: --version nao combina com outros argumentos"},
        {{"--help", "/dados/MIRABE.INI|IMP_PROCESSO"},
         "tecora: --help nao combina com outros argumentos"},
        {{"--json", "MIRABE.INI"}, "tecora: --json vai com --check"},
        {{"--check", "A.INI", "B.INI"}, "tecora: --check pede o caminho do arquivo INI"},
        {{"--versao"}, "tecora: opcao desconhecida: --versao"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(testing::PrintToString(c.argumentos));
        auto r = rodar(c.argumentos);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.saida.substr(0, r.saida.find('\n')), c.linha) << r.saida;
        EXPECT_EQ(r.saida.compare(c.linha.size() + 1, 5, "Uso: "), 0) << r.saida;
    }
}

// The manual page and --help list the same options and the same exit statuses.
TEST(Processo, ManualPageAndHelpAgree) {
    auto ajuda = rodar({"--help"});
    ASSERT_EQ(ajuda.status, 0);
    std::ifstream f(TECORA_SOURCE_DIR "/man/tecora.1");
    std::string man((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(man.empty());
    // roff writes a minus as "\-".
    for (size_t p; (p = man.find("\\-")) != std::string::npos;) man.replace(p, 2, "-");

    auto opcoes = [](const std::string& texto) {
        std::set<std::string> r;
        const std::regex opcao(R"((?:^|[^A-Za-z0-9-])(--[a-z][a-z-]*|-h)\b)");
        for (std::sregex_iterator i(texto.begin(), texto.end(), opcao), fim; i != fim; ++i)
            r.insert((*i)[1]);
        return r;
    };
    EXPECT_EQ(opcoes(man), opcoes(ajuda.saida));
    EXPECT_TRUE(opcoes(ajuda.saida).count("--json"));

    // The statuses: the help's "Status de saida" paragraph, the page's section of that name.
    std::set<std::string> statusAjuda, statusMan;
    std::string paragrafo = ajuda.saida.substr(ajuda.saida.find("Status de saida:"));
    paragrafo = paragrafo.substr(0, paragrafo.find("\n\n"));
    const std::regex numero(R"((?:: |; |\n\s*)([0-9]+) )");
    for (std::sregex_iterator i(paragrafo.begin(), paragrafo.end(), numero), fim; i != fim; ++i)
        statusAjuda.insert((*i)[1]);
    std::string secao = man.substr(man.find(".SH STATUS DE SAÍDA\n"));
    secao = secao.substr(0, secao.find("\n.SH", 1));
    const std::regex item(R"(\n\.B ([0-9]+)\n)");
    for (std::sregex_iterator i(secao.begin(), secao.end(), item), fim; i != fim; ++i)
        statusMan.insert((*i)[1]);
    EXPECT_EQ(statusMan, statusAjuda);
    EXPECT_EQ(statusAjuda, (std::set<std::string>{"0", "1", "2", "3", "4", "143"}));
}

TEST(Processo, StartUpMessagesAndExitStatus) {
    fs::path dir = tecora::teste::diretorioTemporario("tecora-proc");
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
    fs::path dir = tecora::teste::diretorioTemporario("tecora-pasta");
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
        auto r = tecora::teste::rodar({.binario = kBinario,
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
    fs::path dir = tecora::teste::diretorioTemporario("tecora-fbclient");
    std::ofstream(dir / "MIRABE.INI")
        << "[TECORA]\r\nVERSAO=" << tecora::VersaoTexto() << "\r\nDIRETORIO_TRAVA=" << dir.string()
        << "\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << (dir / "pakiro.fdb").string()
        << "\r\nDovane=" << dir.string() << "\r\n";
    const std::string biblioteca = (dir / "falta" / "libfbclient.so.2").string();
    auto r = tecora::teste::rodar(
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
EmExecucao iniciar(const std::string& binario, const std::string& linha, const Ambiente& ambiente,
                   const std::string& pasta = "") {
    return EmExecucao(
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
    bool esperarConexao(const EmExecucao& x) {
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
        raiz_ = tecora::teste::diretorioTemporario("tecora-instancia");
        travas_ = raiz_ + "/travas";
        fs::create_directories(travas_);
        ini_ = instalacao("inst", "MIRABE.INI");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    // An installation whose database is the silent server; its lock folder is the test's own.
    // With `aoLadoDoIni` the lock lies where it does by default, beside the INI file.
    std::string instalacao(const std::string& pasta, const std::string& nome,
                           bool aoLadoDoIni = false) {
        fs::create_directories(raiz_ + "/" + pasta);
        std::string ini = raiz_ + "/" + pasta + "/" + nome;
        std::ofstream(ini, std::ios::binary)
            << (aoLadoDoIni ? "[TECORA]\r\nVERSAO=" + tecora::VersaoTexto() + "\r\n"
                            : tecora::teste::secaoTecora(travas_))
            << "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=127.0.0.1/" << servidor_.porta()
            << ":pakiro\r\nDovane=" << raiz_ << "\r\n";
        return ini;
    }
    Ambiente ambiente(const std::optional<std::string>& xdgRuntime) const {
        // The silent server holds a run until the test closes its connection.
        return {{"XDG_RUNTIME_DIR", xdgRuntime},
                {"TECORA_*", std::nullopt},
                {"TECORA_ESPERA_CONEXAO_S", "600"}};
    }
    std::string copiaDoBinario(const std::string& pasta) {
        fs::create_directories(raiz_ + "/" + pasta);
        std::string b = raiz_ + "/" + pasta + "/tecora";
        fs::copy_file(kBinario, b);
        fs::permissions(b, fs::perms::owner_all);
        return b;
    }
    // A run that has closed its connection ends by reporting the failed opening (status 1).
    static void terminaComErroDeConexao(EmExecucao& x) {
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

    EmExecucao primeira = iniciar(copiaA, ini_ + "|IMP_DESPESAS:1203", ambiente(raiz_ + "/xdg-a"));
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
        EmExecucao x = iniciar(c.binario, c.linha, c.ambiente, c.pasta);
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
    EmExecucao depoisDela = iniciar(copiaB, ini_ + "|IMP_PROCESSO", ambiente(std::nullopt));
    ASSERT_TRUE(servidor_.esperarConexao(depoisDela)) << depoisDela.esperarFim().saida;
    servidor_.fecharConexoes();
    terminaComErroDeConexao(depoisDela);
}

// Beside the INI file, the lock is a file of the installation's owner that no one else can open:
// root's runs and the owner's meet there, anyone else is told plainly that they cannot run it.
TEST_F(UmaExecucao, LockBesideTheIniIsSharedByRootAndTheOwnerAndNobodyElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
    const uid_t dono = 65534, estranho = 60001;
    ::chmod(raiz_.c_str(), 0755);
    std::string ini = instalacao("casa", "MIRABE.INI", true);
    const std::string trava = raiz_ + "/casa/.tecora-MIRABE.INI.lock";
    ::chown((raiz_ + "/casa").c_str(), dono, dono);
    ::chown(ini.c_str(), dono, dono);
    ::chmod(ini.c_str(), 0644);
    // Each user's own state folder, for the run log.
    auto ambienteDe = [&](uid_t u) {
        std::string estado = raiz_ + "/estado-" + std::to_string(u);
        fs::create_directories(estado);
        ::chown(estado.c_str(), u, u);
        Ambiente a = ambiente(std::nullopt);
        a["XDG_STATE_HOME"] = estado;
        a["HOME"] = estado;
        return a;
    };
    auto rodarComo = [&](std::optional<uid_t> u) {
        return EmExecucao({.binario = kBinario,
                           .argumentos = {ini + "|IMP_PROCESSO"},
                           .ambiente = ambienteDe(u.value_or(0)),
                           .usuario = u});
    };

    for (std::optional<uid_t> primeiro : {std::optional<uid_t>(), std::optional<uid_t>(dono)}) {
        SCOPED_TRACE(primeiro ? "the owner runs first" : "root runs first");
        // Whatever the umask of the run that makes it.
        mode_t mascara = ::umask(0);
        EmExecucao x = rodarComo(primeiro);
        ::umask(mascara);
        ASSERT_TRUE(servidor_.esperarConexao(x)) << x.esperarFim().saida;
        struct stat st {};
        ASSERT_EQ(::lstat(trava.c_str(), &st), 0) << trava;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_uid, dono);

        // The other of the two is another run of the installation: status 4, silently.
        EmExecucao outra = rodarComo(primeiro ? std::nullopt : std::optional<uid_t>(dono));
        bool passou = servidor_.esperarConexao(outra);
        if (passou) servidor_.fecharUltima();
        EXPECT_FALSE(passou);
        auto r = outra.esperarFim();
        EXPECT_EQ(r.status, 4) << r.saida;
        EXPECT_EQ(r.saida, "");
        // Anyone else cannot open the lock, and says so.
        auto e = rodarComo(estranho).esperarFim();
        EXPECT_EQ(e.status, 1) << e.saida;
        EXPECT_NE(e.saida.find(trava + " pertence ao usuário nobody (uid 65534) e o usuário "),
                  std::string::npos)
            << e.saida;
        EXPECT_NE(e.saida.find("(uid 60001) não pode abri-la"), std::string::npos) << e.saida;

        servidor_.fecharConexoes();
        terminaComErroDeConexao(x);
        EXPECT_FALSE(fs::exists(fs::symlink_status(trava)));
    }
}

TEST_F(UmaExecucao, DifferentInstallationsRunAtTheSameTime) {
    // Another INI file in the same folder, and one of the same name in another folder.
    const std::string inis[] = {ini_, instalacao("inst", "OUTRA.INI"),
                                instalacao("outra", "MIRABE.INI")};
    std::vector<EmExecucao> execucoes;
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
    EmExecucao morta = iniciar(kBinario, ini_ + "|IMP_PROCESSO", ambiente(std::nullopt));
    ASSERT_TRUE(servidor_.esperarConexao(morta)) << morta.esperarFim().saida;
    morta.matar();
    auto r = morta.esperarFim();
    EXPECT_EQ(r.status, -1);  // killed, no clean end
    servidor_.fecharConexoes();
    size_t travas = 0;
    for (const auto& e : fs::directory_iterator(travas_))
        travas += e.path().filename().string().rfind("tecora-", 0) == 0;
    EXPECT_EQ(travas, 1u);

    EmExecucao seguinte = iniciar(kBinario, ini_ + "|IMP_PROCESSO", ambiente(raiz_ + "/xdg"));
    ASSERT_TRUE(servidor_.esperarConexao(seguinte)) << seguinte.esperarFim().saida;
    servidor_.fecharConexoes();
    terminaComErroDeConexao(seguinte);
}

}  // namespace
