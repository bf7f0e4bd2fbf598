// The tecora program on an installation as other users and editors leave it: things another
// user planted at the lock's place, and INI files in each encoding the family's programs and
// editors save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "db/texto.h"
#include "platform/instancia.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"
#include "support/ini_codificado.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using teste::lerArquivo;

constexpr uid_t kNobody = 65534;

// A process of another user that does `acao` (0, or the errno of what failed) and keeps what it
// opened until this object goes.
class ProcessoAlheio {
  public:
    ProcessoAlheio(uid_t usuario, const std::function<int()>& acao) {
        int ida[2], volta[2];
        if (::pipe(ida) != 0 || ::pipe(volta) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ida[1]);
            ::close(volta[0]);
            int r = ::setgid(usuario) != 0 || ::setuid(usuario) != 0 ? 255 : acao();
            if (::write(volta[1], &r, sizeof r) != sizeof r) ::_exit(1);
            char c;
            while (::read(ida[0], &c, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ida[0]);
        ::close(volta[1]);
        if (::read(volta[0], &resultado_, sizeof resultado_) != sizeof resultado_) resultado_ = -1;
        ::close(volta[0]);
        libera_ = ida[1];
    }
    ~ProcessoAlheio() {
        ::close(libera_);
        int st = 0;
        if (pid_ > 0) ::waitpid(pid_, &st, 0);
    }
    ProcessoAlheio(const ProcessoAlheio&) = delete;
    ProcessoAlheio& operator=(const ProcessoAlheio&) = delete;
    int resultado() const { return resultado_; }

  private:
    pid_t pid_ = -1;
    int libera_ = -1, resultado_ = -1;
};

// An exclusive lock on the file, held by this process until it ends.
int travar(int fd) {
    if (fd < 0) return errno;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0 ? 0 : errno;
}

// A sample installation: the finance database, customs tables, an output folder and a copy of
// the program, in a folder that other users may enter; the INI file in its own folder.
class Instalacao : public ::testing::Test {
  protected:
    void SetUp() override {
        banco_ = teste::criarBancoFirebird(teste::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        ::chmod(raiz_.c_str(), 0755);
        {
            auto c = teste::abrir(banco_.conexao);
            teste::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_config.sql");
            teste::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_dados.sql");
            c->Close();
        }
        // Folders of the customs tables and the output named as users name them.
        dovane_ = raiz_ + "Importação/dovane/";
        saida_ = raiz_ + "saída/";
        fs::create_directories(saida_);
        fs::create_directories(raiz_ + "bin");
        fs::create_directories(raiz_ + "inst");
        ::chmod((raiz_ + "inst").c_str(), 0755);
        // A copy of the program of its own, so an Import.log stays in this test's folder.
        fs::copy_file(TECORA_BINARY_DIR "/tecora", raiz_ + "bin/tecora");
        ASSERT_EQ(teste::rodar({.binario = TECORA_BINARY_DIR "/tecora-sample-dovane",
                                .argumentos = {dovane_}})
                      .status,
                  0);
        ini_ = raiz_ + "inst/MIRABE.INI";
        escreverIni();
    }

    // The INI text (Latin-1, as the family's programs write it), saved in `forma`.
    void escreverIni(const std::string& travas = "", const std::string& versao = VersaoTexto(),
                     teste::FormaIni forma = teste::FormaIni::Utf8) {
        std::ofstream(ini_, std::ios::binary) << teste::salvarIni(textoIni(travas, versao), forma);
    }
    std::string textoIni(const std::string& travas, const std::string& versao) const {
        return "; MIRABE.INI da instala\xE7\xE3o\r\n[TECORA]\r\nVERSAO=" + versao + "\r\n" +
               (travas.empty() ? "" : "DIRETORIO_TRAVA=" + travas + "\r\n") +
               "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" + banco_.arquivo + "\r\n" + linhaDovane() +
               "Dados=" + raiz_ +
               "sa\xED"
               "da/\r\n";
    }
    std::string linhaDovane() const { return "Dovane=" + raiz_ + "Importa\xE7\xE3o/dovane/\r\n"; }

    teste::Resultado rodar(const std::vector<std::string>& argumentos) {
        return teste::rodar({.binario = raiz_ + "bin/tecora",
                             .argumentos = argumentos,
                             .ambiente = {{"TECORA_*", std::nullopt},
                                          {"XDG_STATE_HOME", raiz_ + "estado"},
                                          {"XDG_CONFIG_HOME", raiz_ + "config"}}});
    }

    // The line of `tecora --check` about the installation's lock.
    std::string verificarTrava() {
        std::istringstream linhas(rodar({"--check", ini_}).saida);
        for (std::string l; std::getline(linhas, l);)
            if (l.find(" Trava da instalação: ") != std::string::npos) return l;
        return "";
    }

    teste::BancoTeste banco_;
    std::string raiz_, dovane_, saida_, ini_;
};

// Each thing another user may plant where the lock goes: in a lock folder every user may
// write (as /run/lock) the run refuses it, names it and its owner, and leaves it alone; a
// file others could open that belongs to the installation's users is replaced. Beside the
// INI file, where only those users write, nothing can be planted and the run goes on.
TEST_F(Instalacao, ThingsAnotherUserPlantsAtTheLocksPlace) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::string compartilhada = raiz_ + "travas";
    fs::create_directory(compartilhada);
    ::chmod(compartilhada.c_str(), 01777);
    const std::string alvo = raiz_ + "alvo";
    const std::string nobody = "usuário nobody (uid 65534)";
    const std::string ok = "OK    Trava da instalação: ";

    enum Lugar { Compartilhada, AoLadoDoIni };
    struct Caso {
        const char* nome;
        Lugar lugar;
        std::function<void(const std::string&)> antes;  // by root, before the other user
        std::function<int(const std::string&)> plantar;
        int status;
        std::string mensagem;     // in the run's output and the check's line, when refused
        std::string verificacao;  // start of the check's line
    };
    auto arquivoAlheio = [](const std::string& t) {
        int fd = ::open(t.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        return fd < 0 ? errno : 0;
    };
    auto fifo = [](const std::string& t) { return ::mkfifo(t.c_str(), 0600) == 0 ? 0 : errno; };
    auto link = [&](const std::string& t) {
        return ::symlink(alvo.c_str(), t.c_str()) == 0 ? 0 : errno;
    };
    auto alheioTravado = [](const std::string& t) {
        int fd = ::open(t.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
        if (fd >= 0) ::fchmod(fd, 0666);
        return travar(fd);
    };
    auto legado = [](const std::string& t) {
        // A lock file as earlier versions left it: root's, open to everyone.
        std::ofstream(t, std::ios::binary).flush();
        ::chmod(t.c_str(), 0666);
    };
    auto abrirETravar = [](const std::string& t) { return travar(::open(t.c_str(), O_RDWR)); };
    const std::string erro = "ERRO  Trava da instalação: ";
    const Caso casos[] = {
        {"file", Compartilhada, nullptr, arquivoAlheio, 1, "pertence ao " + nobody, erro},
        {"fifo", Compartilhada, nullptr, fifo, 1, " é um fifo do " + nobody, erro},
        {"symbolic link", Compartilhada, nullptr, link, 1, " é um link simbólico do " + nobody,
         erro},
        {"file held", Compartilhada, nullptr, alheioTravado, 1, "pertence ao " + nobody, erro},
        {"0666 file", Compartilhada, legado, nullptr, 0, "", "AVISO Trava da instalação: "},
        {"0666 file held", Compartilhada, legado, abrirETravar, 1,
         "do usuário root (uid 0) pode ser aberta por outros usuários (modo 0666) e está "
         "travada por outro processo",
         erro},
        {"file", AoLadoDoIni, nullptr, arquivoAlheio, 0, "", ok},
        {"fifo", AoLadoDoIni, nullptr, fifo, 0, "", ok},
        {"symbolic link", AoLadoDoIni, nullptr, link, 0, "", ok},
        {"file held", AoLadoDoIni, nullptr, alheioTravado, 0, "", ok},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nome) +
                     (c.lugar == Compartilhada ? " in a shared folder" : " beside the INI"));
        fs::remove_all(compartilhada);
        fs::create_directory(compartilhada);
        ::chmod(compartilhada.c_str(), 01777);
        std::ofstream(alvo, std::ios::binary) << "conteudo";
        ::chmod(alvo.c_str(), 0600);
        escreverIni(c.lugar == Compartilhada ? compartilhada : "");
        std::string trava = c.lugar == Compartilhada ? *ArquivoTravaInstalacao(ini_)
                                                     : raiz_ + "inst/.tecora-MIRABE.INI.lock";
        if (c.antes) c.antes(trava);
        std::optional<ProcessoAlheio> alheio;
        if (c.plantar) {
            alheio.emplace(kNobody, [&] { return c.plantar(trava); });
            // Nobody but the installation's users writes beside the INI file.
            EXPECT_EQ(alheio->resultado(), c.lugar == Compartilhada ? 0 : EACCES);
        }
        struct stat antes {};
        bool havia = ::lstat(trava.c_str(), &antes) == 0;

        std::string verificacao = verificarTrava();
        auto r = rodar({ini_ + "|IMP_PROCESSO:1203"});
        EXPECT_EQ(r.status, c.status) << r.saida;
        EXPECT_EQ(verificacao.rfind(c.verificacao, 0), 0u) << verificacao;
        if (!c.mensagem.empty()) {
            const std::string& m = c.mensagem;
            EXPECT_NE(r.saida.find("Não foi possível garantir uma única execução do Tecora nesta "
                                   "instalação.\n"),
                      std::string::npos)
                << r.saida;
            EXPECT_NE(r.saida.find(trava), std::string::npos) << r.saida;
            EXPECT_NE(r.saida.find(m), std::string::npos) << r.saida;
            EXPECT_NE(verificacao.find(trava), std::string::npos) << verificacao;
            EXPECT_NE(verificacao.find(m), std::string::npos) << verificacao;
        }
        // What another user planted stays as it was; the run's own lock went with it.
        struct stat depois {};
        bool ha = ::lstat(trava.c_str(), &depois) == 0;
        if (c.status == 0) {
            EXPECT_FALSE(ha) << trava;
        } else {
            ASSERT_TRUE(havia && ha) << trava;
            EXPECT_EQ(depois.st_ino, antes.st_ino);
            EXPECT_EQ(depois.st_uid, antes.st_uid);
            EXPECT_EQ(depois.st_mode, antes.st_mode);
        }
        EXPECT_EQ(fs::file_size(alvo), 8u);
    }
}

// The same INI saved in each encoding: the VERSAO and the customs folder's name with accents
// read as written, the job finds its tables, and the value written back keeps the file's
// encoding and every other line.
TEST_F(Instalacao, IniInEachEncodingRunsTheJob) {
    using teste::FormaIni;
    for (FormaIni forma : {FormaIni::Utf8Bom, FormaIni::Utf8, FormaIni::Utf16Le, FormaIni::Utf16Be,
                           FormaIni::Windows1252}) {
        SCOPED_TRACE(teste::nomeForma(forma));
        escreverIni("", "9.9.9", forma);
        auto velha = rodar({ini_ + "|IMP_DESPESAS:1203"});
        EXPECT_EQ(velha.status, 1) << velha.saida;
        EXPECT_NE(velha.saida.find("VERSAO ESPERADA: 9.9.9\n"), std::string::npos) << velha.saida;

        escreverIni("", VersaoTexto(), forma);
        std::string antes = lerArquivo(ini_);
        auto r = rodar({ini_ + "|IMP_DESPESAS:1203"});
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(r.saida.find("Não localizado"), std::string::npos) << r.saida;
        EXPECT_NE(r.saida.find("; processos importados 1, "), std::string::npos) << r.saida;

        // PWDB, absent, was written back: in the file's encoding, after what was there.
        std::string depois = lerArquivo(ini_);
        EXPECT_EQ(depois.substr(0, antes.size()), antes);
        EXPECT_EQ(depois.substr(antes.size()), teste::salvarIni("PWDB=FALSE\r\n", forma, false));
    }
}

}  // namespace
