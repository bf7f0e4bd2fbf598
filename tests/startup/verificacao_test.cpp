// tecora --check on a sample installation: every item OK and nothing written anywhere; each
// planted fault found on its own line with the exit status it calls for.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "db/banco.h"
#include "db/texto.h"
#include "dbf/tabela.h"
#include "import/layout_dovane.h"
#include "sample-dovane/amostra_dovane.h"
#include "startup/casos_inicio.h"
#include "startup/verificacao_instalacao.h"
#include "support/db_fixture.h"
#include "support/execucao.h"
#include "support/filho.h"

namespace tecora {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, not an
// exception, so a missing capture file reads as "".
std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Holds the database of a connection string open until a line arrives on its input.
TECORA_FILHO(segura_banco) {
    // Takes the connection string as its only argument and opens it. It prints "aberto" and
    // flushes at once so the parent's wait for that line returns while the database is held. It
    // then blocks on stdin until the parent sends a line.
    auto c = teste::abrir(argumentos.at(0));
    std::printf("aberto\n");
    std::fflush(stdout);
    std::getchar();
    c->Close();
    return 0;
}

class Verificacao : public ::testing::Test {
  protected:
    // Builds a fresh Firebird database and lays out the installation in the database's own folder.
    // raiz_ holds dovane/ with the generated sample tables, plus saida/, config/ and travas/. The
    // demo configuration and data are loaded through the fixture's connection before the INI is
    // written.
    void SetUp() override {
        banco_ = teste::criarBancoFirebird(teste::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        dovane_ = raiz_ + "dovane/";
        saida_ = raiz_ + "saida/";
        config_ = raiz_ + "config/";
        travas_ = raiz_ + "travas/";
        fs::create_directories(travas_);
        fs::create_directories(saida_);
        fs::create_directories(config_);
        amostra::gerarAmostra(dovane_);
        // The earlier value is kept only when the variable was set, so TearDown can tell restoring
        // apart from unsetting.
        if (const char* x = ::getenv("XDG_CONFIG_HOME")) xdgAnterior_ = x;
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        conexao_ = teste::abrir(banco_.conexao);
        teste::executarScript(*conexao_, TECORA_SOURCE_DIR "/sql/demo_config.sql");
        teste::executarScript(*conexao_, TECORA_SOURCE_DIR "/sql/demo_dados.sql");
        ini_ = raiz_ + "MIRABE.INI";
        // No DATABASE and no PWDB: a job's start-up would write both with their defaults.
        gravarIni("SERVER=" + banco_.arquivo + "\r\n");
    }

    // The connection is closed before the folder goes, since the database file lives inside raiz_
    // and is removed with it.
    void TearDown() override {
        if (conexao_) conexao_->Close();
        if (xdgAnterior_)
            ::setenv("XDG_CONFIG_HOME", xdgAnterior_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(raiz_);
    }

    // Replaces the INI with CRLF lines. [TECORA] carries VERSAO (the program's own version unless
    // a test passes another) and the lock folder. [Dados] carries the caller's keys first, then
    // Dovane and Dados. `dados` must end in "\r\n" itself, or its last key runs into "Dovane=".
    void gravarIni(const std::string& dados, const std::string& versao = VersaoTexto()) {
        std::ofstream(ini_, std::ios::binary)
            << "; installation of the check\r\n[TECORA]\r\nVERSAO=" << versao
            << "\r\nDIRETORIO_TRAVA=" << travas_ << "\r\n\r\n[Dados]\r\n"
            << dados << "Dovane=" << dovane_ << "\r\nDados=" << saida_ << "\r\n";
    }

    void sql(const std::string& s) { conexao_->Execute(s); }

    // Every row of every table of the database, and every file and folder of the installation
    // with its bytes (the database file aside: its header counters move on every attach).
    std::map<std::string, std::string> retrato() {
        // Keys are full paths. A folder maps to "<pasta>", so a folder created or removed changes
        // the map even when it is empty.
        std::map<std::string, std::string> r = teste::retratoDasTabelas(*conexao_);
        for (const auto& e : fs::recursive_directory_iterator(raiz_)) {
            std::string p = e.path().string();
            if (p == banco_.arquivo) continue;
            r[p] = e.is_directory() ? "<pasta>" : lerArquivo(p);
        }
        return r;
    }

    // Returns the first item with that name, as a pointer into `itens`, valid only while that
    // vector lives. Returns nullptr when no item has the name.
    static const ItemVerificacao* achar(const std::vector<ItemVerificacao>& itens,
                                        const std::string& item) {
        for (const auto& i : itens)
            if (i.item == item) return &i;
        return nullptr;
    }

    // One line per item, attached to failure messages so a failing assertion shows the whole
    // check.
    static std::string relatorio(const std::vector<ItemVerificacao>& itens) {
        std::string r;
        for (const auto& i : itens) r += LinhaVerificacao(i, false) + "\n";
        return r;
    }

    teste::BancoTeste banco_;
    std::unique_ptr<ado::Connection> conexao_;
    std::string raiz_, dovane_, saida_, config_, ini_, travas_;
    std::optional<std::string> xdgAnterior_;
};

// The check must leave the installation untouched: the snapshot of tables and files is compared
// before and after one run.
TEST_F(Verificacao, SampleInstallationIsAllOkAndNothingIsWritten) {
    auto antes = retrato();
    auto itens = VerificarInstalacao(ini_);
    auto depois = retrato();

    EXPECT_EQ(StatusVerificacao(itens), 0) << relatorio(itens);
    for (const auto& i : itens) EXPECT_EQ(i.nivel, NivelVerificacao::Ok) << relatorio(itens);
    for (const char* item : {"INI", "INI chaves", "Banco", "Banco conexão", "Tabelas",
                             "CONFIGMIRABE", "Taxas", "ConfigOutrasDespesas", "CONFIGINTEGRACAO",
                             "VINCULOS", "Dovane", "Trava", "Saída", "Configuração"})
        EXPECT_NE(achar(itens, item), nullptr) << item << "\n" << relatorio(itens);
    // The embedded engine opened the very file the INI names.
    EXPECT_NE(achar(itens, "Banco conexão")->texto.find("aberto: " + banco_.arquivo + " (local)"),
              std::string::npos)
        << relatorio(itens);

    // Equal sizes, plus every earlier key still present with the same value, rule out any entry
    // added, removed or changed.
    ASSERT_EQ(antes.size(), depois.size());
    for (const auto& [chave, valor] : antes) {
        ASSERT_TRUE(depois.count(chave)) << chave << " disappeared";
        EXPECT_TRUE(depois[chave] == valor) << chave << " changed";
    }
    // Nothing may be written under XDG_CONFIG_HOME either, which SetUp pointed at config_.
    EXPECT_FALSE(fs::exists(config_ + "Tecora.INI"));
}

// The check applies start-up's own rules: each case of the shared table gets the verdict that
// matches how start-up ends a run (start-up's side is in sub_main_test).
TEST_F(Verificacao, StartUpRulesGiveTheCheckTheirVerdict) {
    // Every case gets the same layout. Before each, the lock folder and raiz_/alvo are removed, so
    // what one case leaves does not decide the next. `vivo` stays in scope until the end of the
    // iteration, so whatever prepararCaso keeps alive lasts through the check.
    const teste::LocalInstalacao l{raiz_, ini_, banco_.arquivo, dovane_, saida_, travas_};
    for (const auto& caso : teste::CasosInicio()) {
        SCOPED_TRACE(caso.nome);
        fs::remove_all(travas_);
        fs::remove(raiz_ + "alvo");
        auto vivo = teste::prepararCaso(caso, l);
        auto itens = VerificarInstalacao(ini_);
        const ItemVerificacao* i = nullptr;
        // Several items may share a name. Only one with both the expected name and level counts;
        // the last such match is kept.
        for (const auto& x : itens)
            if (x.item == caso.item && x.nivel == caso.nivel) i = &x;
        EXPECT_NE(i, nullptr) << relatorio(itens);
        EXPECT_EQ(StatusVerificacao(itens), caso.statusCheck) << relatorio(itens);
        // Where the lock could be had, the check left no lock file behind.
        if (caso.statusCheck == 0) {
            // Only cases whose expected status is 0 are checked for leftover lock files.
            EXPECT_TRUE(fs::is_empty(travas_));
        }
    }
}

class VerificacaoFalhas;

// One planted fault. plantar changes the installation. item and nivel name the line that must
// report it, trecho is a fragment of that line's text, and status is the exit status expected for
// the whole check.
struct Falha {
    const char* nome;
    std::function<void(VerificacaoFalhas&)> plantar;
    const char* item;
    NivelVerificacao nivel;
    const char* trecho;
    int status;
};

class VerificacaoFalhas : public Verificacao {
  public:
    // Plants the fault and runs the check. It requires a line with the expected name and level
    // that contains trecho, and the expected status. No line may contain the Firebird password.
    void executar(const Falha& f) {
        f.plantar(*this);
        auto itens = VerificarInstalacao(ini_);
        SCOPED_TRACE(f.nome);
        const ItemVerificacao* i = nullptr;
        for (const auto& x : itens)
            if (x.item == f.item && x.nivel == f.nivel) i = &x;
        ASSERT_NE(i, nullptr) << relatorio(itens);
        EXPECT_NE(i->texto.find(f.trecho), std::string::npos) << relatorio(itens);
        EXPECT_EQ(StatusVerificacao(itens), f.status) << relatorio(itens);
        for (const auto& x : itens)
            EXPECT_EQ(x.texto.find(teste::kSenhaFirebird), std::string::npos) << x.texto;
    }
    using Verificacao::banco_;
    using Verificacao::config_;
    using Verificacao::dovane_;
    using Verificacao::gravarIni;
    using Verificacao::ini_;
    using Verificacao::saida_;
    using Verificacao::sql;
};

using E = NivelVerificacao;

// Built once on first call. Every Erro row expects status 1 and every Aviso row expects 3. The
// "missing INI" row plants nothing, because the test body swaps the INI path for it.
const std::vector<Falha>& falhas() {
    static const std::vector<Falha> f = {
        {"missing INI", [](VerificacaoFalhas&) {}, "INI", E::Erro, "Não foi encontrado o arquivo",
         1},
        {"table missing", [](VerificacaoFalhas& v) { v.sql("DROP TABLE DESPFATCANCELADOS"); },
         "Tabela DESPFATCANCELADOS", E::Erro, "não existe", 1},
        {"column missing",
         [](VerificacaoFalhas& v) { v.sql("ALTER TABLE LANCAMENTOS DROP NR_AVISO"); },
         "Tabela Lancamentos", E::Erro, "faltam as colunas NR_AVISO", 1},
        {"column of a type the jobs cannot use",
         [](VerificacaoFalhas& v) {
             auto& w = v;
             // NOME is dropped and added back as INTEGER, so the column exists but with a type the
             // check rejects.
             w.sql("ALTER TABLE FORNECEDORES DROP NOME");
             w.sql("ALTER TABLE FORNECEDORES ADD NOME INTEGER");
         },
         "Tabela Fornecedores", E::Erro, "tipo inadequado: Nome", 1},
        {"fee not configured",
         [](VerificacaoFalhas& v) {
             v.sql("DELETE FROM CNPPLANOCONTASCONFIG WHERE PROCEDIMENTO = 'SDA'");
         },
         "Taxas", E::Aviso, "cnpPlanoContasConfig: SDA:", 3},
        {"no CONFIGMIRABE row", [](VerificacaoFalhas& v) { v.sql("DELETE FROM CONFIGMIRABE"); },
         "CONFIGMIRABE", E::Erro, "não tem linha", 1},
        {"no other expense configured",
         [](VerificacaoFalhas& v) { v.sql("DELETE FROM CONFIGOUTRASDESPESAS"); },
         "ConfigOutrasDespesas", E::Aviso, "nenhuma despesa", 3},
        {"branch link missing",
         [](VerificacaoFalhas& v) { v.sql("DELETE FROM VINCULOS WHERE TABELA = 'FILIAIS'"); },
         "VINCULOS", E::Aviso, "filiais sem vínculo ACON2000: 1", 3},
        {"index damaged",
         [](VerificacaoFalhas& v) {
             // A key of the registry index no longer what its record gives.
             auto& w = v;
             std::string ntx = w.dovane_ + "RIREGI.NTX";
             std::string b = lerArquivo(ntx);
             // ASSERT_NE here returns only from the lambda, so the check still runs after a failed
             // search; the failure is still recorded.
             size_t p = b.find("1203", 1024);
             ASSERT_NE(p, std::string::npos);
             b[p] = '9';
             std::ofstream(ntx, std::ios::binary) << b;
         },
         "Dovane RIREGI", E::Erro, "RIREGI", 1},
        {"customs table in a code page we do not read",
         [](VerificacaoFalhas& v) {
             std::string dbf = v.dovane_ + "RIPAIS.DBF";
             std::string b = lerArquivo(dbf);
             b[29] = static_cast<char>(0x7A);  // a Chinese code page's language driver
             std::ofstream(dbf, std::ios::binary) << b;
         },
         "Dovane RIPAIS", E::Erro, "código de página não suportado", 1},
        {"index missing", [](VerificacaoFalhas& v) { fs::remove(v.dovane_ + "RIPREC.NTX"); },
         "Dovane", E::Erro, "RIPREC.NTX", 1},
        {"tables no job opens missing",
         [](VerificacaoFalhas& v) {
             // Five table and index pairs go, plus RIITEM.DBF and RIIT01.NTX. The expected line is
             // an Aviso with status 3, not an error.
             for (const char* t : {"RIARZE", "RIREG4", "RIRENU", "RINUME", "RIFRSE"}) {
                 fs::remove(v.dovane_ + t + ".DBF");
                 fs::remove(v.dovane_ + t + ".NTX");
             }
             fs::remove(v.dovane_ + "RIITEM.DBF");
             fs::remove(v.dovane_ + "RIIT01.NTX");
         },
         "Dovane", E::Aviso, "RIITEM.DBF, RIIT01.NTX", 3},
        {"output folder missing", [](VerificacaoFalhas& v) { fs::remove_all(v.saida_); }, "Saída",
         E::Erro, "não existe ou não é uma pasta", 1},
        {"a file in place of the output folder",
         [](VerificacaoFalhas& v) {
             auto& w = v;
             fs::remove_all(w.saida_);
             // substr drops the trailing "/", so a plain file takes the folder's name and the
             // folder path is no longer a directory.
             std::ofstream(w.saida_.substr(0, w.saida_.size() - 1)) << "x";
         },
         "Saída", E::Erro, "não é uma pasta", 1},
        {"settings folder cannot be created",
         [](VerificacaoFalhas& v) {
             auto& w = v;
             fs::remove_all(w.config_);
             // config_ becomes a plain file in the same way, and XDG_CONFIG_HOME then points
             // beneath that file, so no folder can be created there.
             std::ofstream(w.config_.substr(0, w.config_.size() - 1)) << "x";
             ::setenv("XDG_CONFIG_HOME", (w.config_ + "tecora").c_str(), 1);
         },
         "Configuração", E::Erro, "não pode ser criada", 1},
        {"version not the program's",
         [](VerificacaoFalhas& v) { v.gravarIni("SERVER=" + v.banco_.arquivo + "\r\n", "0.0.1"); },
         "INI", E::Erro, "VERSAO=0.0.1", 1},
        {"back-end kind unknown", [](VerificacaoFalhas& v) { v.gravarIni("DATABASE=ORACLE\r\n"); },
         "Banco", E::Erro, "DATABASE=ORACLE", 1},
        {"database file missing",
         [](VerificacaoFalhas& v) { v.gravarIni("SERVER=/nao/existe/pakiro.fdb\r\n"); },
         "Banco conexão", E::Erro, "o arquivo do banco não abre", 1},
    };
    return f;
}

// A fault changes the database or files, so each fault after the first gets a fresh installation
// by calling TearDown then SetUp by hand; gtest runs TearDown once more at the end. "missing INI"
// only points ini_ at an absent file and restores the path afterwards.
TEST_F(VerificacaoFalhas, EachPlantedFaultIsFoundOnItsLine) {
    for (const auto& f : falhas()) {
        if (std::string(f.nome) == "missing INI") {
            ini_ = raiz_ + "AUSENTE.INI";
            executar(f);
            ini_ = raiz_ + "MIRABE.INI";
            continue;
        }
        // A fresh installation per fault.
        TearDown();
        SetUp();
        executar(f);
    }
}

// Two pipes. The child sends the result of its record lock through `pronto`. It then blocks
// reading `fim` until the parent closes the write end (read returns at end of file). The lock is
// therefore held by another process for exactly the first check.
TEST_F(Verificacao, RecordLockHeldByAnotherProcessIsAnError) {
    int pronto[2], fim[2];
    ASSERT_EQ(::pipe(pronto), 0);
    ASSERT_EQ(::pipe(fim), 0);
    pid_t filho = ::fork();
    ASSERT_GE(filho, 0);
    // The child uses _exit, so the parent's test state and atexit handlers do not run in it.
    // Status 2 reports a failed write.
    if (filho == 0) {
        ::close(pronto[0]);
        ::close(fim[1]);
        auto t = dbf::Tabela::abrir(dovane_ + "RIREGI.DBF", dbf::Configuracao{});
        char c = t->bloquear(1) ? 'y' : 'n';
        if (::write(pronto[1], &c, 1) != 1) ::_exit(2);
        ::read(fim[0], &c, 1);  // holds the lock until the parent is done
        ::_exit(0);
    }
    ::close(pronto[1]);
    ::close(fim[0]);
    char c = 0;
    // Blocks until the child has tried the lock. Only 'y' means the lock is really held when the
    // check runs.
    ASSERT_EQ(::read(pronto[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    auto itens = VerificarInstalacao(ini_);
    ::close(fim[1]);
    // Reaping the child before the second check ensures its lock is released when that check runs.
    int st = 0;
    ::waitpid(filho, &st, 0);
    ::close(pronto[0]);

    const ItemVerificacao* trava = achar(itens, "Trava");
    ASSERT_NE(trava, nullptr) << relatorio(itens);
    EXPECT_EQ(trava->nivel, NivelVerificacao::Erro);
    EXPECT_NE(trava->texto.find("travado por outro processo"), std::string::npos);
    EXPECT_EQ(StatusVerificacao(itens), 1);
    // Released after the check: it takes the lock again once the other process has gone.
    auto depois = VerificarInstalacao(ini_);
    EXPECT_EQ(achar(depois, "Trava")->nivel, NivelVerificacao::Ok) << relatorio(depois);
}

// Binding port 0 on loopback lets the kernel choose a free port; getsockname reads the port back.
// The socket is closed before listening, so a connection there is refused.
TEST_F(Verificacao, UnreachableServerIsAnErrorThatNamesNoPassword) {
    // A port on loopback that nobody listens on.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n), 0);
    int porta = ntohs(a.sin_port);
    ::close(s);
    // PWDB=TRUE is set. The error text must mention "senha alternativa" but never the password
    // that SenhaFirebird(true) gives.
    gravarIni("DATABASE=FIREBIRD\r\nSERVER=127.0.0.1/" + std::to_string(porta) +
              ":pakiro\r\n"
              "PWDB=TRUE\r\n");

    auto itens = VerificarInstalacao(ini_);
    const ItemVerificacao* c = achar(itens, "Banco conexão");
    ASSERT_NE(c, nullptr) << relatorio(itens);
    EXPECT_EQ(c->nivel, NivelVerificacao::Erro);
    EXPECT_NE(c->texto.find("o servidor não responde"), std::string::npos) << c->texto;
    EXPECT_NE(c->texto.find("senha alternativa"), std::string::npos) << c->texto;
    // The whole report is searched, not just the connection line.
    EXPECT_EQ(relatorio(itens).find(SenhaFirebird(true)), std::string::npos);
    EXPECT_EQ(StatusVerificacao(itens), 1);
    // The checks that need no database still ran.
    EXPECT_EQ(achar(itens, "Dovane")->nivel, NivelVerificacao::Ok) << relatorio(itens);
}

// Skips without the private server. The same server refuses the login with PWDB=TRUE and accepts
// it without PWDB, and the accepted line must show a TCP connection.
TEST_F(Verificacao, ServerLoginRefusedAndAcceptedThroughTheTestServer) {
    auto porta = teste::portaServidorFirebird();
    if (!porta) GTEST_SKIP() << "no private Firebird server (scripts/fbserver.sh)";
    std::string servidor = "localhost/" + std::to_string(*porta) + ":pakiro";
    gravarIni("DATABASE=FIREBIRD\r\nSERVER=" + servidor + "\r\nPWDB=TRUE\r\n");
    auto recusado = VerificarInstalacao(ini_);
    const ItemVerificacao* c = achar(recusado, "Banco conexão");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nivel, NivelVerificacao::Erro);
    EXPECT_NE(c->texto.find("usuário ou senha recusados"), std::string::npos) << c->texto;
    EXPECT_EQ(relatorio(recusado).find(SenhaFirebird(true)), std::string::npos);

    gravarIni("DATABASE=FIREBIRD\r\nSERVER=" + servidor + "\r\n");
    auto aceito = VerificarInstalacao(ini_);
    c = achar(aceito, "Banco conexão");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nivel, NivelVerificacao::Ok) << relatorio(aceito);
    // Went over the network to the server, not to a local file.
    EXPECT_NE(c->texto.find(" via TCP"), std::string::npos) << c->texto;
}

// The program itself: exit status, text and JSON lines, unknown options.
struct Execucao {
    int status = -1;
    std::string saida, erros;
};

// Runs the built program through the shell, with stdin from /dev/null and stdout and stderr
// captured in files under raiz; the files are deleted afterwards. Arguments go into the shell line
// as given, so callers wrap paths in single quotes. Status is -1 when the program did not exit
// normally, for example when killed by a signal.
Execucao rodar(const std::string& raiz, const std::string& argumentos) {
    std::string out = raiz + "out.txt", err = raiz + "err.txt";
    std::string cmd = std::string(TECORA_BINARY_DIR) + "/tecora " + argumentos + " >" + out +
                      " 2>" + err + " </dev/null";
    int st = std::system(cmd.c_str());
    Execucao e;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    e.saida = lerArquivo(out);
    e.erros = lerArquivo(err);
    fs::remove(out);
    fs::remove(err);
    return e;
}

TEST_F(Verificacao, ProgramPrintsOneLinePerItemAsTextOrJsonWithTheStatus) {
    conexao_->Close();  // the program opens the embedded file itself
    auto texto = rodar(raiz_, "--check '" + ini_ + "'");
    EXPECT_EQ(texto.status, 0) << texto.saida << texto.erros;
    std::istringstream linhas(texto.saida);
    int n = 0;
    // Every text line starts with the level padded to six columns, here "OK    ". n counts the
    // lines.
    for (std::string l; std::getline(linhas, l); ++n) EXPECT_EQ(l.rfind("OK    ", 0), 0u) << l;
    // At least as many lines as the fourteen items the first test names.
    EXPECT_GE(n, 14);

    // The INI argument may carry a "|IMP_PROCESSO" suffix. The JSON run must give exactly as many
    // lines as the text run.
    auto json = rodar(raiz_, "--check --json '" + ini_ + "|IMP_PROCESSO'");
    EXPECT_EQ(json.status, 0) << json.erros;
    std::istringstream lj(json.saida);
    int m = 0;
    for (std::string l; std::getline(lj, l); ++m) {
        EXPECT_EQ(l.rfind("{\"nivel\":\"OK\",\"item\":\"", 0), 0u) << l;
        EXPECT_EQ(l.back(), '}') << l;
    }
    EXPECT_EQ(m, n);

    // The connection is reopened only to delete the SDA fee row, then closed again so the program
    // can open the file. A warning alone gives status 3, and quotes inside texto arrive escaped as
    // \".
    conexao_ = teste::abrir(banco_.conexao);
    sql("DELETE FROM CNPPLANOCONTASCONFIG WHERE PROCEDIMENTO = 'SDA'");
    conexao_->Close();
    auto aviso = rodar(raiz_, "--check --json '" + ini_ + "'");
    EXPECT_EQ(aviso.status, 3);
    EXPECT_NE(aviso.saida.find("{\"nivel\":\"AVISO\",\"item\":\"Taxas\",\"texto\":\"não "
                               "configuradas em cnpPlanoContasConfig: SDA: o IMP_DESPESAS não as "
                               "importa (\\\"Item não configurado\\\")\"}\n"),
              std::string::npos)
        << aviso.saida;

    // A missing INI gives status 1 and an output that starts with its ERRO line.
    auto semIni = rodar(raiz_, "--check '" + raiz_ + "AUSENTE.INI'");
    EXPECT_EQ(semIni.status, 1);
    EXPECT_EQ(semIni.saida.rfind("ERRO  INI: Não foi encontrado o arquivo ", 0), 0u)
        << semIni.saida;
    // Reopened so the fixture ends with an open connection, as SetUp left it.
    conexao_ = teste::abrir(banco_.conexao);
}

// Each line is malformed: an unknown option, --check or --check --json with no INI, or an unknown
// format option. Each must give status 2, nothing on stdout, a first stderr line starting "tecora:
// " and a second line starting "Uso: ".
TEST_F(Verificacao, UnknownOptionGetsOneLineAndTheUsageWithStatus2) {
    for (const char* argumentos :
         {"--nada", "-x", "--check", "--check --json", "--check --xml MIRABE.INI"}) {
        auto e = rodar(raiz_, argumentos);
        SCOPED_TRACE(argumentos);
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.saida, "");
        auto quebra = e.erros.find('\n');
        ASSERT_NE(quebra, std::string::npos);
        EXPECT_EQ(e.erros.rfind("tecora: ", 0), 0u) << e.erros;
        EXPECT_EQ(e.erros.compare(quebra + 1, 5, "Uso: "), 0) << e.erros;
    }
    EXPECT_NE(rodar(raiz_, "--nada").erros.find("opcao desconhecida: --nada\n"), std::string::npos);
}

// The check never shows a box (on a desktop it would wait for a person): an INI in a folder that
// does not exist gives its ERRO line, and with --json stdout holds JSON lines only.
TEST_F(Verificacao, NoBoxAndOnlyJsonLinesOnStdout) {
    conexao_->Close();
    // Both an INI in a missing folder and the real one must leave stderr empty. Each must print at
    // least one stdout line, and every line must be a JSON object.
    for (const std::string& ini : {raiz_ + "nao-existe/MIRABE.INI", ini_}) {
        SCOPED_TRACE(ini);
        auto e = rodar(raiz_, "--check --json '" + ini + "'");
        EXPECT_EQ(e.erros, "");
        std::istringstream linhas(e.saida);
        int n = 0;
        // Each string is a run of characters that are neither a quote nor a backslash, or
        // backslash-escaped pairs, so an unescaped quote inside item or texto fails the match.
        const std::regex objeto(
            R"re(\{"nivel":"(OK|AVISO|ERRO)","item":"([^"\\]|\\.)*","texto":"([^"\\]|\\.)*"\})re");
        for (std::string l; std::getline(linhas, l); ++n)
            EXPECT_TRUE(std::regex_match(l, objeto)) << l;
        EXPECT_GE(n, 1);
    }
    auto semPasta = rodar(raiz_, "--check '" + raiz_ + "nao-existe/MIRABE.INI'");
    EXPECT_EQ(semPasta.status, 1);
    EXPECT_EQ(semPasta.erros, "");
    EXPECT_NE(semPasta.saida.find("ERRO  INI: Não foi encontrado o arquivo " + raiz_ +
                                  "nao-existe/MIRABE.INI"),
              std::string::npos)
        << semPasta.saida;
    // Besides naming the file, the line carries the reason the folder gives.
    EXPECT_NE(semPasta.saida.find("O diretório especificado não existe"), std::string::npos)
        << semPasta.saida;
    conexao_ = teste::abrir(banco_.conexao);
}

// The embedded database held by another process: the check and a job say so, not "check the
// path in SERVER".
TEST_F(Verificacao, EmbeddedDatabaseHeldByAnotherProgramIsNamed) {
    // This test binary runs as a child that executes segura_banco above and holds the embedded
    // database. The wait for "aberto" makes sure the hold is in place before the check runs.
    conexao_->Close();
    teste::EmExecucao outro({.binario = teste::binarioDosTestes(),
                             .argumentos = teste::linhaFilho("segura_banco", {banco_.conexao}),
                             .entradaAberta = true});
    ASSERT_TRUE(outro.esperarLinha("aberto")) << outro.esperarFim().saida;

    auto itens = VerificarInstalacao(ini_);
    const ItemVerificacao* c = achar(itens, "Banco conexão");
    ASSERT_NE(c, nullptr) << relatorio(itens);
    EXPECT_EQ(c->nivel, NivelVerificacao::Erro);
    EXPECT_NE(c->texto.find("o banco " + banco_.arquivo + " está aberto em outro programa"),
              std::string::npos)
        << c->texto;
    EXPECT_EQ(c->texto.find("confira o caminho"), std::string::npos) << c->texto;
    // A job run must fail with status 1 and the same wording on stderr.
    auto job = rodar(raiz_, "'" + ini_ + "|IMP_DESPESAS'");
    EXPECT_EQ(job.status, 1) << job.erros;
    EXPECT_NE(job.erros.find("está aberto em outro programa"), std::string::npos) << job.erros;

    // Sends the line the child waits for, so it closes the database and exits with 0.
    outro.continuar();
    EXPECT_EQ(outro.esperarFim().status, 0);
    conexao_ = teste::abrir(banco_.conexao);
}

// A customs table counts as one the jobs open when the import code names it; the check lets
// only the others be missing.
TEST(VerificacaoTabelas, CustomsTablesNoJobOpensAreThoseTheImportCodeNeverNames) {
    // Gathers the import sources except layout_dovane.cpp. A table counts as named when its name
    // appears anywhere in that code inside double quotes.
    std::string codigo;
    for (const auto& e : fs::directory_iterator(std::string(TECORA_SOURCE_DIR) + "/src/import")) {
        if (e.path().extension() != ".cpp" || e.path().filename() == "layout_dovane.cpp") continue;
        codigo += lerArquivo(e.path().string());
    }
    int naoAbertas = 0;
    for (const auto& t : TabelasDovane()) {
        bool nomeada = codigo.find("\"" + t.nome + "\"") != std::string::npos;
        EXPECT_EQ(TabelaAbertaPelosJobs(t.nome), nomeada) << t.nome;
        naoAbertas += !nomeada;
    }
    // Exactly six customs tables are never named by the import code.
    EXPECT_EQ(naoAbertas, 6);
}

TEST(VerificacaoTabelas, EveryTableTheJobsSqlNamesIsChecked) {
    // Table names after FROM, INTO, UPDATE and JOIN inside the string literals of the jobs.
    std::set<std::string> lista, usadas;
    for (const auto& t : TabelasUsadasPelosJobs()) lista.insert(UCase(t.nome));
    const std::regex literal(R"re("((?:[^"\\]|\\.)*)")re");
    const std::regex sql(R"re(\b(?:from|into|update|join)\s+([A-Za-z_][A-Za-z0-9_]*))re",
                         std::regex::icase);
    for (const char* pasta : {"import", "export", "db", "startup"}) {
        for (const auto& e :
             fs::directory_iterator(std::string(TECORA_SOURCE_DIR) + "/src/" + pasta)) {
            if (e.path().extension() != ".cpp" ||
                e.path().filename() == "verificacao_instalacao.cpp")
                continue;
            std::ifstream f(e.path());
            for (std::string linha; std::getline(f, linha);) {
                for (std::sregex_iterator l(linha.begin(), linha.end(), literal), fim; l != fim;
                     ++l) {
                    std::string texto = (*l)[1];
                    // `fim` is a default sregex_iterator, which serves as the end iterator for
                    // both loops.
                    for (std::sregex_iterator m(texto.begin(), texto.end(), sql); m != fim; ++m)
                        usadas.insert(UCase((*m)[1]));
                }
            }
        }
    }
    // Requiring at least 20 names keeps the final loop from passing because the patterns found
    // nothing.
    EXPECT_GE(usadas.size(), 20u);
    for (const auto& t : usadas) EXPECT_TRUE(lista.count(t)) << t << " is not in the check's list";
}

}  // namespace
}  // namespace tecora
