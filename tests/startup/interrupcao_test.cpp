// A database server that takes the connection and never answers (a real listening socket on
// loopback that accepts nothing): the tecora binary bounds its wait and says so, and a run
// waiting there ends at once on SIGTERM with its line in the run log. A watchdog kills a run
// that outlives a generous bound, so a hang fails the test instead of hanging it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "db/texto.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

namespace fs = std::filesystem;

namespace tecora {
namespace {

// A server on loopback that lets connections in (the kernel completes them) and never reads,
// accepts or answers.
class ServidorMudo {
  public:
    // On `endereco` (any of 127.0.0.0/8) and `porta`; 0 takes a free port.
    explicit ServidorMudo(const std::string& endereco = "127.0.0.1", int porta = 0)
        : endereco_(endereco) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int um = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(porta));
        ::inet_pton(AF_INET, endereco.c_str(), &a.sin_addr);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        porta_ = ntohs(a.sin_port);
    }
    ~ServidorMudo() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ouvindo() const { return fd_ >= 0; }
    int porta() const { return porta_; }
    const std::string& endereco() const { return endereco_; }
    // Whether a client connected (its connection waits, never accepted) within `segundos`.
    bool clienteChegou(int segundos) const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, segundos * 1000) == 1;
    }

  private:
    std::string endereco_;
    int fd_ = -1, porta_ = 0;
};

// Kills the run with SIGKILL when it outlives `segundos`.
class Vigia {
  public:
    Vigia(pid_t pid, int segundos)
        : t_([this, pid, segundos] {
              std::unique_lock<std::mutex> l(m_);
              if (!cv_.wait_for(l, std::chrono::seconds(segundos), [this] { return fim_; }))
                  ::kill(pid, SIGKILL);
          }) {}
    ~Vigia() {
        {
            std::lock_guard<std::mutex> l(m_);
            fim_ = true;
        }
        cv_.notify_all();
        t_.join();
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool fim_ = false;
    std::thread t_;
};

bool driverOdbcInstalado(const std::string& nome) {
    std::FILE* p = ::popen("odbcinst -q -d 2>/dev/null", "r");
    if (!p) return false;
    std::string saida;
    char b[256];
    while (std::fgets(b, sizeof b, p)) saida += b;
    ::pclose(p);
    return saida.find("[" + nome + "]") != std::string::npos;
}

class ServidorSemResposta : public ::testing::Test {
  protected:
    void SetUp() override {
        raiz_ = teste::diretorioTemporario("tecora-mudo") + "/";
        fs::create_directories(raiz_ + "travas");
        ini_ = raiz_ + "MIRABE.INI";
        log_ = raiz_ + "estado/tecora/tecora.log";
    }
    void TearDown() override { fs::remove_all(raiz_); }

    void escreverIni(const std::string& dados) {
        std::ofstream(ini_, std::ios::binary)
            << teste::secaoTecora(raiz_ + "travas") << "[Dados]\r\n"
            << dados << "Dovane=" << raiz_ << "\r\nDados=" << raiz_ << "\r\n";
    }

    teste::Programa programa(std::vector<std::string> argumentos, const std::string& espera) {
        return {.binario = TECORA_BINARY_DIR "/tecora",
                .argumentos = std::move(argumentos),
                .ambiente = {{"TECORA_*", std::nullopt},
                             {"XDG_*", std::nullopt},
                             {"XDG_STATE_HOME", raiz_ + "estado"},
                             {"XDG_CONFIG_HOME", raiz_ + "config"},
                             {"TECORA_ESPERA_CONEXAO_S", espera},
                             {"TECORA_SQLSERVER_ODBC_DRIVER", "PostgreSQL ANSI"}}};
    }

    std::string raiz_, ini_, log_;
};

// Without a bound the attach waits for Firebird's ConnectionTimeout (180 s) and the login of an
// ODBC driver as long as it likes; with it, the check and the job end and name the address.
TEST_F(ServidorSemResposta, TheWaitIsBoundedAndTheAddressNamed) {
    ServidorMudo fb;
    ASSERT_TRUE(fb.ouvindo());
    // psqlODBC (the SQL Server stand-in here) goes to port 5432 of the address it is given.
    std::mt19937 g{std::random_device{}()};
    std::unique_ptr<ServidorMudo> odbc;
    for (int i = 0; i < 20 && !(odbc && odbc->ouvindo()); ++i)
        odbc = std::make_unique<ServidorMudo>(
            "127.31." + std::to_string(g() % 250 + 1) + "." + std::to_string(g() % 250 + 1), 5432);
    const std::string fbServidor = "127.0.0.1/" + std::to_string(fb.porta());
    struct Caso {
        const char* nome;
        std::string ini;
        std::vector<std::string> argumentos;
        std::string endereco;
        bool odbc;
    };
    const Caso casos[] = {
        {"check, Firebird",
         "DATABASE=FIREBIRD\r\nSERVER=" + fbServidor + ":pakiro\r\n",
         {"--check", ini_},
         fbServidor,
         false},
        {"job, Firebird",
         "DATABASE=FIREBIRD\r\nSERVER=" + fbServidor + ":pakiro\r\n",
         {ini_ + "|IMP_DESPESAS"},
         fbServidor,
         false},
        {"check, ODBC",
         "DATABASE=SQLSERVER\r\nSERVER=" + odbc->endereco() + "\r\n",
         {"--check", ini_},
         odbc->endereco(),
         true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.odbc && !(odbc->ouvindo() && driverOdbcInstalado("PostgreSQL ANSI"))) {
            std::printf("note: no psqlODBC driver or loopback address here, ODBC case left out\n");
            continue;
        }
        escreverIni(c.ini);
        teste::EmExecucao x(programa(c.argumentos, "2"));
        teste::Resultado r;
        {
            Vigia vigia(x.pid(), 120);
            r = x.esperarFim();
        }
        ASSERT_FALSE(r.morto) << "still waiting for the server after 120 s";
        EXPECT_EQ(r.status, 1) << r.saida;
        EXPECT_NE(r.saida.find("o servidor não responde: " + c.endereco), std::string::npos)
            << r.saida;
    }
}

// SIGTERM ends a run waiting for the server at once, with its status and the end of its entry
// in the run log; SIGKILL cannot be handled, but the line written when the run began stays.
TEST_F(ServidorSemResposta, ASignalEndsARunWaitingThereAndTheLogTellsIt) {
    struct Caso {
        int sinal;
        int status;  // -1: ended by the signal itself
        const char* fim;
    };
    const Caso casos[] = {
        {SIGTERM, 143, " status 143 (interrompido por SIGTERM)"},
        {SIGKILL, -1, nullptr},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.sinal);
        fs::remove_all(raiz_ + "estado");
        ServidorMudo fb;  // a server of its own: the last run's connection still waits in one
        ASSERT_TRUE(fb.ouvindo());
        escreverIni("DATABASE=FIREBIRD\r\nSERVER=127.0.0.1/" + std::to_string(fb.porta()) +
                    ":pakiro\r\n");
        // The wait is long: only the signal can end this run in time.
        teste::EmExecucao x(programa({ini_ + "|IMP_DESPESAS:1203"}, "600"));
        ASSERT_TRUE(fb.clienteChegou(60)) << "the run never connected";
        const std::string pid = " pid " + std::to_string(x.pid());
        ::kill(x.pid(), c.sinal);
        teste::Resultado r;
        {
            Vigia vigia(x.pid(), 60);
            r = x.esperarFim();
        }
        EXPECT_EQ(r.status, c.status) << r.saida;
        std::string log = teste::lerArquivo(log_);
        EXPECT_TRUE(std::regex_search(
            log, std::regex("^=== início execução [0-9-]+ [0-9:]+ [+-][0-9]{4}" + pid + ": " +
                            "[^\n]*MIRABE\\.INI\\|IMP_DESPESAS:1203\n")))
            << log;
        if (c.fim) {
            EXPECT_NE(log.find("=== fim "), std::string::npos) << log;
            EXPECT_NE(log.find(pid + c.fim + "\n"), std::string::npos) << log;
            EXPECT_NE(r.saida.find("interrompido por SIGTERM"), std::string::npos) << r.saida;
        } else {
            EXPECT_TRUE(r.morto);
            EXPECT_EQ(log.find("=== fim "), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace tecora
