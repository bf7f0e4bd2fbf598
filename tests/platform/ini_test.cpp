/*
 * Tests for reading and writing INI keys, for where the default settings file lives, for the
 * file-existence check and for numbered file handles. Each IniTest case gets its own temporary
 * folder and a MIRABE.INI inside it. The case writes exact bytes with escrever, calls the function
 * under test, then compares the bytes read back with ler, so line endings, byte order marks and
 * untouched lines are checked byte for byte. Message boxes are captured by the ScriptedGuard
 * member instead of being shown, so a case can assert on each box's text and flags. Some cases set
 * XDG_CONFIG_HOME or HOME to steer where the default file goes.
 */
#include "platform/ini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ui.h"
#include "platform/vb.h"
#include "support/ini_codificado.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

class IniTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder name holds the process id and the test name, so concurrent runs and different
        // tests never share files.
        dir_ = fs::temp_directory_path() /
               ("tecora-ini-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // remove_all first clears anything left by an earlier run that had the same process id.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ini_ = (dir_ / "MIRABE.INI").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode writes "\r\n" and any leading bytes exactly as given. The temporary stream is
    // flushed and closed at the end of the statement, before the function under test opens the
    // file.
    void escrever(const std::string& texto) { std::ofstream(ini_, std::ios::binary) << texto; }
    // Reads the whole file in binary mode so that "\r" bytes remain in the comparison.
    std::string ler() {
        std::ifstream in(ini_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    std::string ini_;
    // Records every message box raised during the test; cases read caixas_->caixas to check text,
    // title and flags.
    ui::ScriptedGuard caixas_;
};

// Section and key match whatever their case, spaces around the value are dropped, and an unknown
// section yields "".
TEST_F(IniTest, ReadsWithoutRegardToCaseAndTrimsValues) {
    escrever("; comentario\r\n[dados]\r\nDatabase =  firebird  \r\nDovane=/x/dovane\r\n");
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::nullopt, ini_), "firebird");
    EXPECT_EQ(LerIni("DADOS", "dovane", std::nullopt, ini_), "/x/dovane");
    EXPECT_EQ(LerIni("Outra", "dovane", std::nullopt, ini_), "");
}

TEST_F(IniTest, AbsentKeyWithDefaultIsWrittenIntoItsSectionOthersUntouched) {
    const std::string antes =
        "; "
        "cabecalho\r\n[TECORA]\r\nVERSAO=1.0.0\r\n\r\n[Dados]\r\nDovane=/"
        "d\r\n\r\n[SOTALU]\r\nX=1\r\n";
    escrever(antes);
    // With a default, the absent key is added as the last line of [Dados], before its blank line,
    // using the file's CRLF. The comment and the other sections stay byte for byte.
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), ini_), "FIREBIRD");
    EXPECT_EQ(ler(),
              "; cabecalho\r\n[TECORA]\r\nVERSAO=1.0.0\r\n\r\n[Dados]\r\nDovane=/d\r\n"
              "DATABASE=FIREBIRD\r\n\r\n[SOTALU]\r\nX=1\r\n");
}

TEST_F(IniTest, AbsentKeyWithoutDefaultWritesNothing) {
    escrever("[Dados]\nDovane=/d\n");
    // With no default the result is "" and the file is left exactly as it was.
    EXPECT_EQ(LerIni("TECORA", "VERSAO", std::nullopt, ini_), "");
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\n");
}

TEST_F(IniTest, MissingSectionIsAppendedKeepingTheFilesLineEndings) {
    // The file has no final line break, so the writer must add the file's "\n" before appending
    // PWDB.
    escrever("[Dados]\nDovane=/d");  // no final line ending
    GravarIni("DADOS", "PWDB", "FALSE", ini_);
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\nPWDB=FALSE\n");
    // A section not found is appended at the end: its header, then the key, both with "\n".
    GravarIni("Novo", "A", "b", ini_);
    EXPECT_EQ(ler(), "[Dados]\nDovane=/d\nPWDB=FALSE\n[Novo]\nA=b\n");
    // 1 reports that the last write succeeded; the failure cases below expect 0.
    EXPECT_EQ(ResultadoGravacaoIni(), 1);
}

TEST_F(IniTest, WriteReplacesOnlyTheValueOfTheKey) {
    escrever("[Dados]\r\n  server = velho ; nao e comentario\r\nOutra=1\r\n");
    GravarIni("dados", "SERVER", "db01:pakiro", ini_);
    // The key's indentation and spelling stay, but everything after '=' is replaced, including the
    // space and the "; nao e comentario" text. So a ';' after a value is part of the value, not a
    // comment.
    EXPECT_EQ(ler(), "[Dados]\r\n  server =db01:pakiro\r\nOutra=1\r\n");
}

TEST_F(IniTest, ValuesAreCutAt127Characters) {
    std::string longo(300, 'x');
    escrever("[Dados]\nSERVER=" + longo + "\n");
    // 300 characters are stored, but only 127 come back.
    EXPECT_EQ(LerIni("Dados", "SERVER", std::nullopt, ini_).size(), 127u);
}

TEST_F(IniTest, LinesWithoutEqualsAndCommentsAreIgnored) {
    escrever("[Dados]\nlixo sem igual\n;SERVER=comentado\nSERVER=bom\n");
    // The line without '=' and the line starting with ';' are skipped, so the first real SERVER is
    // "bom".
    EXPECT_EQ(LerIni("Dados", "SERVER", std::nullopt, ini_), "bom");
}

// With no path given, the file is Tecora.INI in DiretorioWindows(), which is XDG_CONFIG_HOME with
// a slash added.
TEST_F(IniTest, EmptyPathUsesTheDefaultFileInTheConfigDirectory) {
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(DiretorioWindows(), dir_.string() + "/");
    EXPECT_EQ(LerIni("Dados", "NomeMsg", std::string("True")), "True");
    std::ifstream in(dir_ / "Tecora.INI");
    std::string l1, l2;
    std::getline(in, l1);
    std::getline(in, l2);
    // getline keeps the '\r', which shows that the newly created default file uses CRLF line
    // endings.
    EXPECT_EQ(l1, "[Dados]\r");
    EXPECT_EQ(l2, "NomeMsg=True\r");
    ::unsetenv("XDG_CONFIG_HOME");
}

// The parent folder does not exist, so the write fails. ResultadoGravacaoIni gives 0, and exactly
// one exclamation box names the path.
TEST_F(IniTest, UnwritableFileReportsTheWriteFailure) {
    std::string bloqueado = (dir_ / "naoexiste" / "X.INI").string();
    GravarIni("Dados", "A", "1", bloqueado);
    EXPECT_EQ(ResultadoGravacaoIni(), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto, "Erro na gravação do arquivo " + bloqueado + ".");
    EXPECT_EQ(caixas_->caixas[0].flags, ui::vbExclamation);
}

TEST_F(IniTest, FirstWriteOfTheDefaultFileCreatesAPrivateSettingsFolder) {
    // An account that never ran the program: neither the folder nor its parent exist.
    fs::path config = dir_ / "nova" / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    EXPECT_EQ(LerIni("Dados", "NomeMsg", std::string("True")), "True");
    EXPECT_TRUE(caixas_->caixas.empty());
    EXPECT_EQ(ResultadoGravacaoIni(), 1);
    // The folder that is created has mode 0700 exactly: every owner bit and nothing for group or
    // others.
    EXPECT_EQ(fs::status(config).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream in(config / "Tecora.INI", std::ios::binary);
    std::stringstream conteudo;
    conteudo << in.rdbuf();
    EXPECT_EQ(conteudo.str(), "[Dados]\r\nNomeMsg=True\r\n");
}

// ini_ is a plain file, so ini_/config cannot be created. The read still returns the default, and
// the failed write shows one box naming the full default path.
TEST_F(IniTest, SettingsFolderThatCannotBeCreatedStillReadsTheDefault) {
    escrever("x");  // a plain file where a folder would have to be
    ::setenv("XDG_CONFIG_HOME", (ini_ + "/config").c_str(), 1);
    EXPECT_EQ(LerIni("Dados", "NomeMsg", std::string("True")), "True");
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto,
              "Erro na gravação do arquivo " + ini_ + "/config/Tecora.INI.");
}

TEST_F(IniTest, WithoutHomeTheAccountsOwnHomeIsUsedNeverASharedFolder) {
    ::unsetenv("XDG_CONFIG_HOME");
    std::string home = ::getenv("HOME");
    ::unsetenv("HOME");
    std::string dir = DiretorioWindows();
    ::setenv("HOME", home.c_str(), 1);
    // With HOME unset, the folder must not start with /tmp and must still end in "/.config/".
    EXPECT_EQ(dir.rfind("/tmp", 0), std::string::npos) << dir;
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.substr(dir.size() - 9), "/.config/");
    // A relative XDG_CONFIG_HOME is not a settings folder (it would follow the working folder).
    ::setenv("XDG_CONFIG_HOME", "relativo", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the folder falls back to HOME plus "/.config/".
    EXPECT_EQ(DiretorioWindows(), home + "/.config/");
}

TEST_F(IniTest, ValueWrittenAgainUnchangedLeavesTheFileAlone) {
    escrever("[Dados]\r\nDATABASE=FIREBIRD\r\n");
    auto antes = fs::last_write_time(ini_);
    // The inode and the time are taken before the calls, and the 20 ms sleep lets any rewrite show
    // up as a new timestamp.
    struct stat st0 {};
    ::stat(ini_.c_str(), &st0);
    ::usleep(20000);
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), ini_), "FIREBIRD");
    GravarIni("dados", "database", "FIREBIRD", ini_);
    struct stat st1 {};
    ::stat(ini_.c_str(), &st1);
    // Same inode and same time: neither the read with an equal default nor the write of an equal
    // value (section and key in another case) touched the file, yet the result is still 1.
    EXPECT_EQ(st0.st_ino, st1.st_ino);
    EXPECT_EQ(fs::last_write_time(ini_), antes);
    EXPECT_EQ(ResultadoGravacaoIni(), 1);
}

TEST_F(IniTest, WriteKeepsOwnerModeSymbolicAndHardLinks) {
    escrever("[Dados]\r\nDovane=/d\r\n");
    // Another user's file, readable by its group only.
    ASSERT_EQ(::chown(ini_.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);
    fs::create_symlink(ini_, dir_ / "ligacao.ini");
    fs::create_hard_link(ini_, dir_ / "outro-nome.ini");

    // Writing through the symbolic link must update its target in place. The link stays a link,
    // and the hard-linked name shows the same new content.
    GravarIni("Dados", "DATABASE", "FIREBIRD", (dir_ / "ligacao.ini").string());
    EXPECT_EQ(ResultadoGravacaoIni(), 1);
    EXPECT_TRUE(fs::is_symlink(dir_ / "ligacao.ini"));
    EXPECT_EQ(ler(), "[Dados]\r\nDovane=/d\r\nDATABASE=FIREBIRD\r\n");
    std::ifstream outro(dir_ / "outro-nome.ini", std::ios::binary);
    std::stringstream s;
    s << outro.rdbuf();
    EXPECT_EQ(s.str(), ler());
    struct stat st {};
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // With a single name the file is replaced by a complete copy, owner and mode carried over.
    fs::remove(dir_ / "outro-nome.ini");
    // Once only one name is left, the file is replaced by a full copy. Owner and mode must carry
    // over.
    GravarIni("Dados", "Dovane", "/outro", ini_);
    EXPECT_EQ(ler(), "[Dados]\r\nDovane=/outro\r\nDATABASE=FIREBIRD\r\n");
    ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only MIRABE.INI and ligacao.ini remain, so a count of 2 shows that no temporary file was
    // left.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 2)
        << "no temporary file left behind";
}

TEST_F(IniTest, ByteOrderMarkIsSkippedOnReadAndKeptOnWrite) {
    escrever("\xEF\xBB\xBF[TECORA]\r\nVERSAO=1.2.3\r\n[Dados]\r\nDovane=/d\r\n");
    // The three leading bytes are skipped, so "[TECORA]" still matches. The write keeps them at
    // the start.
    EXPECT_EQ(LerIni("tecora", "VERSAO", std::nullopt, ini_), "1.2.3");
    EXPECT_EQ(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), ini_), "FIREBIRD");
    GravarIni("TECORA", "VERSAO", "1.2.4", ini_);
    EXPECT_EQ(ler(),
              "\xEF\xBB\xBF[TECORA]\r\nVERSAO=1.2.4\r\n[Dados]\r\nDovane=/d\r\n"
              "DATABASE=FIREBIRD\r\n");
}

// Replaces every occurrence of de with para. The search resumes after the inserted text, so a para
// that contains de is never scanned again. For example, trocar("a\r\nb\r\n", "\r\n", "\n") gives
// "a\nb\n".
std::string trocar(std::string t, const std::string& de, const std::string& para) {
    for (size_t p = t.find(de); p != std::string::npos; p = t.find(de, p + para.size()))
        t.replace(p, de.size(), para);
    return t;
}

TEST_F(IniTest, EveryEncodingReadsAsUtf8AndAWriteKeepsTheFilesEncodingAndOtherLines) {
    const std::string antes =
        "; instala\xE7\xE3o de teste\r\n[TECORA]\r\nVERSAO=1.2.3\r\n\r\n[Dados]\r\n"
        "Dovane=/dados/Importa\xE7\xE3o/dovane/\r\n;  coment\xE1rio \r\nSERVER=velho\r\n"
        "[SOTALU]\r\nX=\xE9";
    using teste::FormaIni;
    // One file saved with LF only, the others with CR LF.
    const std::pair<FormaIni, std::string> casos[] = {
        {FormaIni::Utf8Bom, "\r\n"}, {FormaIni::Utf8, "\n"},          {FormaIni::Utf16Le, "\r\n"},
        {FormaIni::Utf16Be, "\r\n"}, {FormaIni::Windows1252, "\r\n"},
    };
    // Each case saves the same reference text in one encoding and with one line ending. Reading
    // must always give UTF-8, and writing must keep the file's form.
    for (const auto& [forma, fim] : casos) {
        SCOPED_TRACE(teste::nomeForma(forma));
        // comFim turns the CRLF of the reference text into this case's line ending before it is
        // encoded.
        auto comFim = [&](std::string t) { return trocar(t, "\r\n", fim); };
        escrever(teste::salvarIni(comFim(antes), forma));
        EXPECT_EQ(LerIni("Dados", "Dovane", std::nullopt, ini_), "/dados/Importação/dovane/");
        EXPECT_EQ(LerIni("tecora", "VERSAO", std::nullopt, ini_), "1.2.3");
        EXPECT_EQ(LerIni("SOTALU", "X", std::nullopt, ini_), "é");

        // A new key and a changed value, each in the file's own encoding and line ending;
        // every other line as it was.
        EXPECT_EQ(LerIni("Dados", "DATABASE", std::string("FIREBIRD"), ini_), "FIREBIRD");
        // DATABASE was just added after SERVER=velho, the last line of [Dados]. Now SERVER changes
        // in place.
        GravarIni("DADOS", "SERVER", "/dados/Ação", ini_);
        EXPECT_EQ(ResultadoGravacaoIni(), 1);
        // The expected file is the reference with both changes applied, encoded again the same
        // way. So the comment with its trailing spaces, the other sections and the final line
        // without a break must all stay identical.
        std::string depois =
            trocar(antes, "SERVER=velho\r\n", "SERVER=/dados/A\xE7\xE3o\r\nDATABASE=FIREBIRD\r\n");
        EXPECT_EQ(ler(), teste::salvarIni(comFim(depois), forma));
        EXPECT_EQ(LerIni("Dados", "SERVER", std::nullopt, ini_), "/dados/Ação");

        // A character Windows-1252 lacks is never written as something else.
        std::string anterior = ler();
        // This value has characters outside Windows-1252. For that form the write must fail and
        // leave the file byte-identical; every other form stores the value and reads it back.
        GravarIni("Dados", "NOME", "Łódź", ini_);
        if (forma == FormaIni::Windows1252) {
            EXPECT_EQ(ResultadoGravacaoIni(), 0);
            EXPECT_EQ(ler(), anterior);
        } else {
            EXPECT_EQ(ResultadoGravacaoIni(), 1);
            EXPECT_EQ(LerIni("Dados", "NOME", std::nullopt, ini_), "Łódź");
        }
    }
}

TEST_F(IniTest, LengthOfAValueIsCountedInCharactersNotBytes) {
    // Each byte reads back as "ç", two bytes in UTF-8, so 127 characters take 254 bytes. The limit
    // counts characters: LerIni cuts the 128-character value to 127, while LerIniCaminho refuses
    // it with an error that names 128.
    const std::string c127(127, '\xE7'), c128(128, '\xE7');
    escrever(teste::salvarIni("[Dados]\r\nDovane=" + c127 + "\r\nDados=" + c128 + "\r\n",
                              teste::FormaIni::Windows1252));
    std::string esperado;
    for (int i = 0; i < 127; ++i) esperado += "ç";
    EXPECT_EQ(LerIniCaminho("Dados", "Dovane", std::nullopt, ini_), esperado);
    EXPECT_EQ(LerIni("Dados", "Dados", std::nullopt, ini_), esperado);
    try {
        LerIniCaminho("Dados", "Dados", std::nullopt, ini_);
        FAIL() << "a cut path was used";
    } catch (const VbError& e) {
        EXPECT_NE(e.descricao().find("128 caracteres"), std::string::npos) << e.descricao();
    }
}

TEST_F(IniTest, PathLongerThan127CharactersIsRefusedNamingKeyAndLength) {
    // "/" plus 149 characters makes 150. LerIniCaminho throws PathNotFound naming the section, the
    // key and the length, while a short key in the same file still reads.
    std::string longo = "/" + std::string(149, 'p');
    escrever("[Dados]\nDados=" + longo + "\nDovane=/curto\n");
    try {
        LerIniCaminho("Dados", "Dados", std::nullopt, ini_);
        FAIL() << "a cut path was used";
    } catch (const VbError& e) {
        EXPECT_EQ(e.numero(), vberr::PathNotFound);
        EXPECT_NE(e.descricao().find("[Dados] Dados"), std::string::npos) << e.descricao();
        EXPECT_NE(e.descricao().find("150 caracteres"), std::string::npos) << e.descricao();
    }
    EXPECT_EQ(LerIniCaminho("Dados", "Dovane", std::nullopt, ini_), "/curto");
}

TEST_F(IniTest, ArquivoExisteComparesNamesWithoutCaseAndRejectsDirectories) {
    escrever("[x]\n");
    // The name matches whatever its case, a folder is not a file, and the one-argument form shows
    // no box.
    EXPECT_TRUE(ArquivoExiste((dir_ / "mirabe.ini").string()));
    EXPECT_TRUE(ArquivoExiste(ini_));
    EXPECT_FALSE(ArquivoExiste(dir_.string()));
    EXPECT_FALSE(ArquivoExiste((dir_ / "OUTRO.INI").string()));
    EXPECT_TRUE(caixas_->caixas.empty());
}

// Each case gives a path, the show switch and the expected reason. The reason must equal both the
// out parameter and the only box's text, with "\r" before the path.
TEST_F(IniTest, ArquivoExisteMessages) {
    struct Caso {
        std::string caminho;
        bool mostrar;
        std::string texto;  // "" = no box
    };
    std::string d = dir_.string() + "/";
    std::vector<Caso> casos = {
        {d + "FALTA.INI", false, ""},
        {d + "FALTA.INI", true, "O arquivo FALTA.INI não existe em:\r" + d},
        // A platform error is shown whatever the switch says.
        {d + "nao/existe/A.INI", false,
         "O diretório especificado não existe\r" + d + "nao/existe/A.INI"},
        {d, false, "Nome de arquivo invalido !\r" + d},
    };
    for (const auto& c : casos) {
        // Boxes are cleared for each case, so the size checked below counts only this case's
        // boxes.
        caixas_->caixas.clear();
        std::string motivo;
        EXPECT_FALSE(ArquivoExiste(c.caminho, c.mostrar, &motivo)) << c.caminho;
        EXPECT_EQ(motivo, c.texto);
        if (c.texto.empty()) {
            EXPECT_TRUE(caixas_->caixas.empty()) << c.caminho;
        } else {
            ASSERT_EQ(caixas_->caixas.size(), 1u) << c.caminho;
            EXPECT_EQ(caixas_->caixas[0].texto, c.texto);
            EXPECT_EQ(caixas_->caixas[0].titulo, "Erro na abertura do arquivo");
            EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
        }
    }
}

TEST(AcrescentaBarra, AppendsOnlyWhenMissing) {
    EXPECT_EQ(AcrescentaBarra("/x"), "/x/");
    EXPECT_EQ(AcrescentaBarra("/x/"), "/x/");
    // An empty input becomes "/".
    EXPECT_EQ(AcrescentaBarra(""), "/");
}

TEST(AbrirArquivo, FileNumbersAndModes) {
    auto p = fs::temp_directory_path() / ("tecora-arq-" + std::to_string(::getpid()));
    // Numbers are positive; FreeFile gives one not in use.
    int n1 = AbrirArquivo(p.string(), ModoGravacao);
    ASSERT_GT(n1, 0);
    std::fputs("linha\r\n", ArquivoAberto(n1));
    int n2 = FreeFile();
    EXPECT_NE(n1, n2);
    // 9 is not a known mode: n2 is returned, but nothing is attached to it, so ArquivoAberto(n2)
    // stays null.
    EXPECT_EQ(AbrirArquivo(p.string(), 9), n2);  // unknown mode: nothing opened
    EXPECT_EQ(ArquivoAberto(n2), nullptr);
    FecharArquivo(n1);
    // Once n1 is closed, FreeFile hands out that number again.
    EXPECT_EQ(FreeFile(), n1);
    // A missing file gives FileNotFound, and a missing parent folder gives PathNotFound.
    for (auto [caminho, numero] : {std::pair{p.string() + ".falta", vberr::FileNotFound},
                                   std::pair{(p / "sub" / "x").string(), vberr::PathNotFound}}) {
        try {
            AbrirArquivo(caminho, ModoLeitura);
            ADD_FAILURE() << "no error for " << caminho;
        } catch (const VbError& e) {
            EXPECT_EQ(e.numero(), numero) << caminho;
        }
    }
    fs::remove(p);
}

}  // namespace
