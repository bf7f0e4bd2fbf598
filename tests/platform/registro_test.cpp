// The run log file (blocks whole, bounded size, no password) and where the state files go.
#include "platform/registro.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/estado.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using teste::lerArquivo;

// A block of several lines, each naming its writer and number, so a mixed block shows.
std::string blocoDe(int escritor, int numero, size_t linhas) {
    // For example, blocoDe(2, 7, 1) gives "=== inicio 2/7\n", one "linha 2/7 " line of 60 x's,
    // then "=== fim 2/7\n".
    std::string marca = std::to_string(escritor) + "/" + std::to_string(numero);
    std::string b = "=== inicio " + marca + "\n";
    for (size_t i = 0; i < linhas; ++i) b += "linha " + marca + " " + std::string(60, 'x') + "\n";
    return b + "=== fim " + marca + "\n";
}

// Every block of the text, checked whole; returns how many there were.
int blocosInteiros(const std::string& texto, size_t linhas) {
    // Reads a start line and takes its mark after the 11 characters of "=== inicio ". It then
    // expects exactly linhas lines with that mark and the matching end line, so any interleaved
    // line fails an EXPECT.
    std::istringstream in(texto);
    std::string l;
    int blocos = 0;
    while (std::getline(in, l)) {
        EXPECT_EQ(l.rfind("=== inicio ", 0), 0u) << l;
        std::string marca = l.substr(11);
        for (size_t i = 0; i < linhas; ++i) {
            std::getline(in, l);
            EXPECT_EQ(l, "linha " + marca + " " + std::string(60, 'x'));
        }
        std::getline(in, l);
        EXPECT_EQ(l, "=== fim " + marca);
        ++blocos;
    }
    return blocos;
}

TEST(RegistroExecucao, BlockHoldsBoxesCountsAndStatusAsTheyWereGiven) {
    // The constructor's text is logged verbatim as the command line. Each box is logged as "[tipo]
    // titulo: texto -> resposta", with the CRLF in the text shown as " / ". bloco(3) ends with "
    // status 3".
    RegistroExecucao r("/d/M.INI|IMP_DESPESAS:1203;senha=x");
    r.linha("INI: /d/M.INI");
    r.caixa("ERRO", "Tecora", "Ocorreu o erro 5\r\nprocessos: Password", "OK");
    r.caixa("PERGUNTA", "Tecora", "Importar?", "Sim");
    r.contagem("conexão", "PWD=***;DBNAME=/d/pakiro.fdb");
    r.contagem("processos importados", "1");
    std::string b = r.bloco(3);
    EXPECT_EQ(b.rfind("=== execução ", 0), 0u) << b;
    EXPECT_NE(b.find("\nlinha de comando: /d/M.INI|IMP_DESPESAS:1203;senha=x\nINI: /d/M.INI\n"
                     "[ERRO] Tecora: Ocorreu o erro 5 / processos: Password -> OK\n"
                     "[PERGUNTA] Tecora: Importar? -> Sim\nconexão: PWD=***;DBNAME=/d/pakiro.fdb\n"
                     "processos importados: 1\n=== fim "),
              std::string::npos)
        << b;
    EXPECT_NE(b.find(" status 3\n"), std::string::npos) << b;
    EXPECT_EQ(b.back(), '\n');
}

// One run adds a bounded block whatever it met: 4,000 boxes (a list of bad process numbers) or a
// line of 100,000 characters; what was asked and how the run ended stay.
TEST(RegistroExecucao, OneRunsBlockIsBounded) {
    struct Caso {
        const char* nome;
        std::function<void(tecora::RegistroExecucao&)> encher;
    };
    const Caso casos[] = {
        {"many boxes",
         [](tecora::RegistroExecucao& r) {
             for (int i = 0; i < 4000; ++i)
                 r.caixa("ERRO", "Tecora",
                         "Processo " + std::to_string(100000 + i) +
                             " nao encontrado no Dovane: confira o numero",
                         "OK");
         }},
        {"one long line",
         [&](tecora::RegistroExecucao& r) {
             // The x's fill the line up to 45 below the limit, and 100,000 y's push far past it.
             // Each line must fit LimiteLinha and the block LimiteBloco.
             std::string l(RegistroExecucao::LimiteLinha - 45, 'x');
             r.linha(l + std::string(100000, 'y'));
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        tecora::RegistroExecucao r("/dados/MIRABE.INI|IMP_PROCESSO:1:2");
        r.linha("job: IMP_PROCESSO");
        c.encher(r);
        r.contagem("processos importados", "0");
        std::string b = r.bloco(3);
        EXPECT_LE(b.size(), RegistroExecucao::LimiteBloco);
        EXPECT_EQ(b.rfind("=== execução ", 0), 0u);
        // Even after trimming, the command line, the first line, the final count and the status
        // must survive.
        EXPECT_NE(b.find("\nlinha de comando: /dados/MIRABE.INI|IMP_PROCESSO:1:2\njob: "),
                  std::string::npos);
        EXPECT_NE(b.find("\nprocessos importados: 0\n=== fim "), std::string::npos);
        EXPECT_EQ(b.substr(b.size() - 10), " status 3\n");
        std::istringstream linhas(b);
        for (std::string l; std::getline(linhas, l);)
            EXPECT_LE(l.size(), RegistroExecucao::LimiteLinha) << l.substr(0, 80);
    }
}

TEST(AcrescentarRegistro, CreatesTheFolderAndRotatesKeepingTheNewest) {
    std::string dir = teste::diretorioTemporario("registro") + "/a/b/";
    std::string log = dir + "tecora.log";
    std::string erro;
    // Each block is 100 bytes: two fit under the limit of 250.
    for (int i = 0; i < 9; ++i) {
        // Each block is exactly 100 bytes, so a file of 250 holds two. Nine blocks leave bloco 8
        // in the log, 6 and 7 in .1, 4 and 5 in .2, and nothing older.
        std::string bloco = "bloco " + std::to_string(i) + "\n";
        // Dots go in before the final '\n': "bloco 0\n" is 8 bytes, so 92 are added.
        bloco.insert(bloco.size() - 1, std::string(100 - bloco.size(), '.'));
        ASSERT_TRUE(AcrescentarRegistro(log, bloco, 250, 2, &erro)) << erro;
    }
    // The folders that are created get mode 0700, and the log gets 0600.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Takes the first 7 bytes of the first block and of the second block.
    auto primeiros = [](const std::string& t) { return t.substr(0, 7) + "|" + t.substr(100, 7); };
    EXPECT_EQ(primeiros(lerArquivo(log)).substr(0, 7), "bloco 8");
    EXPECT_EQ(lerArquivo(log).size(), 100u);
    EXPECT_EQ(primeiros(lerArquivo(log + ".1")), "bloco 6|bloco 7");
    EXPECT_EQ(primeiros(lerArquivo(log + ".2")), "bloco 4|bloco 5");
    EXPECT_FALSE(fs::exists(log + ".3"));
}

TEST(AcrescentarRegistro, FailureSaysWhy) {
    std::string dir = teste::diretorioTemporario("registro");
    std::string arquivo = dir + "/arquivo";
    std::ofstream(arquivo) << "x";
    std::string erro;
    // A folder that cannot be made: its parent is a file.
    EXPECT_FALSE(AcrescentarRegistro(arquivo + "/tecora.log", "b\n", 1000, 1, &erro));
    // The parent is a file, so the log folder cannot be made. The error names the log path and the
    // file stays untouched.
    EXPECT_NE(erro.find(arquivo + "/tecora.log"), std::string::npos) << erro;
    EXPECT_EQ(lerArquivo(arquivo), "x");
}

TEST(AcrescentarRegistro, RunsAtTheSameTimeNeverMixTheirBlocks) {
    // Four processes write 150 blocks each, about 2.9 KB apiece, roughly 1.7 MB in total. One case
    // never rotates (1 GiB limit); the other rotates at 64 KiB into about 27 files, all within the
    // 100 kept.
    const int escritores = 4, blocos = 150;
    const size_t linhas = 40;  // about 3 KB a block
    struct Caso {
        uint64_t limite;
        int manter;
    } casos[] = {{uint64_t{1} << 30, 0}, {64 * 1024, 100}};
    for (const auto& c : casos) {
        std::string log = teste::diretorioTemporario("registro") + "/tecora.log";
        std::vector<pid_t> filhos;
        for (int e = 0; e < escritores; ++e) {
            pid_t p = ::fork();
            if (p == 0) {
                for (int n = 0; n < blocos; ++n)
                    if (!AcrescentarRegistro(log, blocoDe(e, n, linhas), c.limite, c.manter))
                        ::_exit(1);
                ::_exit(0);
            }
            filhos.push_back(p);
        }
        for (pid_t p : filhos) {
            int st = 0;
            ::waitpid(p, &st, 0);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
        }
        // Every block must turn up whole and exactly once across the log and its rotated files:
        // 600 in all.
        int total = blocosInteiros(lerArquivo(log), linhas);
        for (int i = 1; fs::exists(log + "." + std::to_string(i)); ++i) {
            // No rotated file may grow past the limit.
            EXPECT_LE(fs::file_size(log + "." + std::to_string(i)), c.limite);
            total += blocosInteiros(lerArquivo(log + "." + std::to_string(i)), linhas);
        }
        EXPECT_EQ(total, escritores * blocos) << "limit " << c.limite;
    }
}

// A non-empty TECORA_LOG wins. Otherwise an absolute XDG_STATE_HOME is followed by
// "tecora/tecora.log", without a doubled slash; a relative or unset one falls back to
// HOME/.local/state.
TEST(CaminhoRegistro, SettingThenStateFolderThenHome) {
    struct Caso {
        const char *log, *estado, *home;
        std::string esperado;
    } casos[] = {
        {"/var/log/t.log", "/s", "/h", "/var/log/t.log"},
        {nullptr, "/s", "/h", "/s/tecora/tecora.log"},
        {nullptr, "/s/", "/h", "/s/tecora/tecora.log"},
        {nullptr, "relativo", "/h", "/h/.local/state/tecora/tecora.log"},
        {nullptr, nullptr, "/h", "/h/.local/state/tecora/tecora.log"},
        {"", nullptr, "/h", "/h/.local/state/tecora/tecora.log"},
    };
    for (const auto& c : casos) {
        auto definir = [](const char* nome, const char* v) {
            if (v)
                ::setenv(nome, v, 1);
            else
                ::unsetenv(nome);
        };
        definir("TECORA_LOG", c.log);
        definir("XDG_STATE_HOME", c.estado);
        definir("HOME", c.home);
        EXPECT_EQ(CaminhoRegistro(), c.esperado);
    }
    ::unsetenv("TECORA_LOG");
}

// The Import.log rule, run in a child under another account when this one is root (root may
// write any folder), so a folder without write permission is really one the run cannot write.
std::string importLogComo(const std::string& dirPrograma, const std::string& estado) {
    // The child sends its result through a pipe. As root it first drops to uid and gid 65534;
    // failures come back as bracketed markers.
    int canal[2];
    if (::pipe(canal) != 0) return "<pipe>";
    pid_t p = ::fork();
    if (p == 0) {
        ::close(canal[0]);
        if (::geteuid() == 0 &&
            (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(1);
        ::setenv("XDG_STATE_HOME", estado.c_str(), 1);
        std::string r = CaminhoImportLog(dirPrograma);
        if (::write(canal[1], r.data(), r.size()) != static_cast<ssize_t>(r.size())) ::_exit(1);
        ::_exit(0);
    }
    ::close(canal[1]);
    std::string r;
    char buf[512];
    // Reads until end of file, which comes when the child exits and its write end closes.
    for (ssize_t n; (n = ::read(canal[0], buf, sizeof buf)) > 0;) r.append(buf, size_t(n));
    ::close(canal[0]);
    int st = 0;
    ::waitpid(p, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? r : "<child failed>";
}

TEST(CaminhoImportLog, BesideTheProgramWhenWritableElseInTheStateFolder) {
    std::string raiz = teste::diretorioTemporario("importlog");
    ::chmod(raiz.c_str(), 0777);
    // The root folder is 0777, so that 65534 can create the state folder inside it.
    std::string livre = raiz + "/livre", fechado = raiz + "/fechado", estado = raiz + "/estado";
    fs::create_directories(livre);
    fs::create_directories(fechado);
    ::chmod(livre.c_str(), 0777);
    ::chmod(fechado.c_str(), 0555);

    // A writable program folder is used as it is, and no state folder is created.
    EXPECT_EQ(importLogComo(livre, estado), livre + "/Import.log");
    EXPECT_FALSE(fs::exists(estado));
    // A read-only or missing program folder sends the log to the state folder's tecora subfolder,
    // which is created.
    EXPECT_EQ(importLogComo(fechado + "/", estado), estado + "/tecora/Import.log");
    EXPECT_TRUE(fs::is_directory(estado + "/tecora"));
    EXPECT_EQ(importLogComo(raiz + "/nao-existe", estado), estado + "/tecora/Import.log");
    // Without any state folder to be had, the program's folder stands (its write says why).
    std::string arquivo = raiz + "/arquivo";
    std::ofstream(arquivo) << "x";
    ::chmod(arquivo.c_str(), 0666);
    // When the state folder is a file, the read-only program folder is still returned.
    EXPECT_EQ(importLogComo(fechado, arquivo), fechado + "/Import.log");
}

TEST(DiretorioEstado, XdgThenHome) {
    ::setenv("XDG_STATE_HOME", "/estado", 1);
    // "tecora/" is appended to XDG_STATE_HOME, or to HOME plus ".local/state/" when that is unset.
    EXPECT_EQ(DiretorioEstado(), "/estado/tecora/");
    ::unsetenv("XDG_STATE_HOME");
    ::setenv("HOME", "/casa", 1);
    EXPECT_EQ(DiretorioEstado(), "/casa/.local/state/tecora/");
}

}  // namespace
