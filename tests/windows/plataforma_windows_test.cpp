// The Win32 side of the platform: byte-range locks between handles and between processes,
// drive paths, backslashes and non-ASCII names, INI files in each encoding, the per-user settings
// folder, the installation's lock file and the run-time loading of the Firebird client.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off
#include <aclapi.h>
#include <sddl.h>
// clang-format on
// The platform's own private-profile routines, not the system's macros.
#undef GetPrivateProfileString
#undef WritePrivateProfileString

#include <filesystem>
#include <fstream>

#include "ado/ado.h"
#include "dbf/apoio.h"
#include "dbf/tabela.h"
#include "platform/ambiente.h"
#include "platform/ini.h"
#include "platform/instancia.h"
#include "platform/io.h"
#include "platform/janelas.h"
#include "platform/ui.h"
#include "support/ini_codificado.h"
#include "windows/filho_windows.h"

namespace {

using tecora::io::Arquivo;
using Trava = tecora::io::Arquivo::Trava;

constexpr uint64_t kBaseClipper = 1000000000;

// The test's folder with backslashes, as a Windows user writes it.
std::string pastaWindows() {
    std::string d = tecora::dbftest::novoDir();
    for (auto& c : d)
        if (c == '/') c = '\\';
    return d;
}

void escrever(const std::string& caminho, const std::string& texto) {
    std::u8string u(caminho.begin(), caminho.end());
    std::ofstream f(std::filesystem::path(u), std::ios::binary);
    f << texto;
}

TEST(TravasWindows, RecordLockedThroughOneHandleIsRefusedThroughAnotherUntilReleased) {
    std::string arq = pastaWindows() + "RIREGI.DBF";
    tecora::io::escreverArquivo(arq, std::string(64, ' '));
    Arquivo a = Arquivo::abrir(arq, tecora::io::Modo::LeituraEscrita);
    Arquivo b = Arquivo::abrir(arq, tecora::io::Modo::LeituraEscrita);
    EXPECT_EQ(a.travar(kBaseClipper + 5, 1, true), Trava::Obtida);
    EXPECT_EQ(b.travar(kBaseClipper + 5, 1, true), Trava::Ocupada);
    EXPECT_EQ(b.travar(kBaseClipper + 5, 1, false), Trava::Ocupada);
    EXPECT_EQ(b.travar(kBaseClipper + 6, 1, true), Trava::Obtida);
    a.destravar(kBaseClipper + 5, 1);
    EXPECT_EQ(b.travar(kBaseClipper + 5, 1, true), Trava::Obtida);
    // Shared locks of two readers meet; a writer is refused while they hold them.
    Arquivo l1 = Arquivo::abrir(arq, tecora::io::Modo::Leitura);
    Arquivo l2 = Arquivo::abrir(arq, tecora::io::Modo::Leitura);
    EXPECT_EQ(l1.travar(kBaseClipper + 9, 1, false), Trava::Obtida);
    EXPECT_EQ(l2.travar(kBaseClipper + 9, 1, false), Trava::Obtida);
    EXPECT_EQ(a.travar(kBaseClipper + 9, 1, true), Trava::Ocupada);
}

// Holds a record lock of the table until the test lets it go.
TECORA_FILHO_WIN(segura_registro) {
    auto t = tecora::dbf::Tabela::abrir(argumentos.at(0), tecora::dbf::Configuracao{});
    if (!t->bloquear(static_cast<uint32_t>(std::stoul(argumentos.at(1))))) return 3;
    escrever(argumentos.at(2), "travado");
    return tecora::testwin::esperarArquivo(argumentos.at(3), 60000) ? 0 : 4;
}

// Tries the record lock once: status 0 when had, 1 when another holds it (the lock-sharing check
// of tests/windows/run.sh, against a lock held by a Linux process).
TECORA_FILHO_WIN(tenta_registro) {
    auto t = tecora::dbf::Tabela::abrir(argumentos.at(0), tecora::dbf::Configuracao{});
    return t->bloquear(static_cast<uint32_t>(std::stoul(argumentos.at(1)))) ? 0 : 1;
}

// A Yes/No question through the interface start-up chooses; the answer is the status (6 Yes,
// 7 No). With "2" the second button is the default one (the dialog check of run.sh).
TECORA_FILHO_WIN(pergunta) {
    tecora::ui::definir(tecora::ui::escolherPadrao());
    int flags = tecora::ui::vbYesNo | tecora::ui::vbQuestion;
    if (!argumentos.empty() && argumentos[0] == "2") flags |= 256;  // vbDefaultButton2
    return tecora::ui::MsgBox("Deseja importar o processo 1203?\r\nÚltima importação: hoje.", flags,
                              "Tecora - pergunta");
}

// An input box through the interface start-up chooses: status 0 when the typed answer came
// back, 1 when cancelled, 2 for another text (the dialog check of run.sh types "1203").
TECORA_FILHO_WIN(entrada) {
    tecora::ui::definir(tecora::ui::escolherPadrao());
    std::string r = tecora::ui::InputBox(
        "Informe a data inicial da importação:", "Tecora - entrada", "01/01/2026");
    return r == argumentos.at(0) ? 0 : r.empty() ? 1 : 2;
}

// The fixed message window with its bar at 40% until the file appears (the progress-window
// check of run.sh takes its screenshot meanwhile).
TECORA_FILHO_WIN(progresso) {
    tecora::ui::definir(tecora::ui::escolherPadrao());
    tecora::MostraMensagem("Importando processos do Dovane...");
    tecora::AtualizaBarra(40, 100);
    while (!std::filesystem::exists(
        std::filesystem::path(std::u8string(argumentos.at(0).begin(), argumentos.at(0).end())))) {
        tecora::Pausa(0.05f);
    }
    tecora::FechaMensagem();
    return 0;
}

TEST(TravasWindows, RecordHeldByAnotherProcessIsRefusedToTheEngine) {
    std::string dir = tecora::dbftest::copiaFixture("dbf");
    std::string tabela = dir + "DOISNIV";
    void* filho = tecora::testwin::iniciarFilho(
        "segura_registro", {tabela, "2", dir + "travado.txt", dir + "solta.txt"});
    ASSERT_NE(filho, nullptr);
    ASSERT_TRUE(tecora::testwin::esperarArquivo(dir + "travado.txt"));
    auto t = tecora::dbf::Tabela::abrir(tabela, tecora::dbf::Configuracao{});
    EXPECT_FALSE(t->bloquear(2));
    EXPECT_TRUE(t->bloquear(3));
    t->desbloquear();
    escrever(dir + "solta.txt", "");
    EXPECT_EQ(tecora::testwin::esperar(filho), 0);
    EXPECT_TRUE(t->bloquear(2));
    t->desbloquear();
}

TEST(CaminhosWindows, DrivePathsBackslashesAndNonAsciiNamesReachTheSameFiles) {
    std::string dir = pastaWindows() + "Importação\\";
    ASSERT_TRUE(tecora::io::diretorioGravavel(dir));
    escrever(dir + "MIRABE.INI", "\xEF\xBB\xBF[Dados]\r\nDovane=C:\\dados\\dovane\r\n");
    EXPECT_TRUE(tecora::ArquivoExiste(dir + "mirabe.ini"));
    EXPECT_FALSE(tecora::ArquivoExiste(dir + "OUTRO.INI"));
    EXPECT_EQ(tecora::GetPrivateProfileString("dados", "DOVANE", "", dir + "Mirabe.Ini"),
              "C:\\dados\\dovane");
    ASSERT_TRUE(
        tecora::WritePrivateProfileString("Dados", "Dados", "D:\\saída", dir + "MIRABE.INI"));
    std::string tudo;
    {
        std::ifstream f(std::filesystem::path(std::u8string(dir.begin(), dir.end())) / "MIRABE.INI",
                        std::ios::binary);
        tudo.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(tudo, "\xEF\xBB\xBF[Dados]\r\nDovane=C:\\dados\\dovane\r\nDados=D:\\saída\r\n");
    auto nomes = tecora::io::nomesNoDiretorio(dir);
    EXPECT_EQ(nomes, std::vector<std::string>{"MIRABE.INI"});
    tecora::io::renomear(dir + "MIRABE.INI", dir + "Cópia.ini");
    EXPECT_TRUE(tecora::io::arquivoRegular(dir + "CÓPIA.INI"));
}

TEST(CaminhosWindows, FolderNamesGetTheSeparatorTheyAlreadyUse) {
    struct Caso {
        std::string entrada, esperado;
    };
    for (const Caso& c : std::vector<Caso>{{"C:\\dados", "C:\\dados\\"},
                                           {"C:\\dados\\", "C:\\dados\\"},
                                           {"\\\\servidor\\dovane", "\\\\servidor\\dovane\\"},
                                           {"C:/dados", "C:/dados/"},
                                           {"dados/", "dados/"}})
        EXPECT_EQ(tecora::AcrescentaBarra(c.entrada), c.esperado) << c.entrada;
}

TEST(ConfiguracaoWindows, PerUserSettingsLiveInTheRoamingApplicationDataFolder) {
    auto appdata = tecora::VariavelAmbiente("APPDATA");
    ASSERT_TRUE(appdata);
    EXPECT_EQ(tecora::DiretorioWindows(), tecora::AcrescentaBarra(*appdata) + "Tecora\\");
}

// The manifest makes the program's narrow calls take UTF-8: the ODBC driver manager's text and
// paths opened with fopen keep every character.
TEST(TextoWindows, NarrowCallsTakeUtf8) {
    EXPECT_EQ(::GetACP(), static_cast<UINT>(CP_UTF8));
    std::string arq = pastaWindows() + "Ação nº 1.txt";
    escrever(arq, "conteúdo");
    std::FILE* f = std::fopen(arq.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    EXPECT_EQ(std::string(buf, n), "conteúdo");
}

TEST(InstanciaWindows, OneInstallationOneRunWhateverTheSpellingThroughALockFileBesideTheIni) {
    std::string dir = pastaWindows();
    escrever(dir + "MIRABE.INI", "[Dados]\r\n");
    escrever(dir + "OUTRA.INI", "[Dados]\r\n");
    tecora::TravaInstalacao a, b, c;
    ASSERT_EQ(a.Adquirir(dir + "MIRABE.INI"), tecora::EstadoTrava::Obtida) << a.Motivo();
    const std::string nome = "\\.tecora-MIRABE.INI.lock";
    ASSERT_GT(a.Arquivo().size(), nome.size());
    EXPECT_EQ(a.Arquivo().substr(a.Arquivo().size() - nome.size()), nome) << a.Arquivo();
    EXPECT_EQ(b.Adquirir(dir + "mirabe.ini"), tecora::EstadoTrava::OutraInstancia);
    EXPECT_EQ(c.Adquirir(dir + "OUTRA.INI"), tecora::EstadoTrava::Obtida);

    // While held, a check sees it in use without taking it: Windows refuses the read of a byte
    // another handle has locked; Wine does not, so there it reads as free.
    auto situacao = tecora::ExaminarTrava(dir + "MIRABE.INI").situacao;
    if (::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) {
        EXPECT_EQ(situacao, tecora::ExameTrava::Livre);
    } else {
        EXPECT_EQ(situacao, tecora::ExameTrava::EmUso);
    }

    // Its access list admits the system, the administrators and this user only.
    auto texto = [](PSID s) {
        LPWSTR w = nullptr;
        ::ConvertSidToStringSidW(s, &w);
        std::string r = std::filesystem::path(w).string();
        ::LocalFree(w);
        return r;
    };
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> buf(256);
    DWORD n = 0;
    ASSERT_TRUE(::GetTokenInformation(token, TokenUser, buf.data(), 256, &n));
    ::CloseHandle(token);
    const std::string eu = texto(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid);
    std::wstring arquivo =
        std::filesystem::path(std::u8string(a.Arquivo().begin(), a.Arquivo().end())).wstring();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_EQ(::GetNamedSecurityInfoW(arquivo.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    bool euPresente = false;
    for (DWORD k = 0; k < dacl->AceCount; ++k) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, k, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        std::string quem = texto(&ace->SidStart);
        EXPECT_TRUE(quem == "S-1-5-18" || quem == "S-1-5-32-544" || quem == eu) << quem;
        euPresente = euPresente || quem == eu;
    }
    ::LocalFree(sd);
    EXPECT_TRUE(euPresente);

    a.Liberar();
    EXPECT_EQ(b.Adquirir(dir + "mirabe.ini"), tecora::EstadoTrava::Obtida);
    tecora::TravaInstalacao d;
    EXPECT_EQ(d.Adquirir(dir + "FALTA.INI"), tecora::EstadoTrava::Indisponivel);
    EXPECT_NE(d.Motivo().find("FALTA.INI"), std::string::npos) << d.Motivo();
    // A folder under the lock's name is refused and named.
    escrever(dir + "PASTA.INI", "[Dados]\r\n");
    std::filesystem::create_directory(std::filesystem::path(std::u8string(dir.begin(), dir.end())) /
                                      ".tecora-PASTA.INI.lock");
    tecora::TravaInstalacao e;
    EXPECT_EQ(e.Adquirir(dir + "PASTA.INI"), tecora::EstadoTrava::Indisponivel);
    EXPECT_NE(e.Motivo().find(".tecora-PASTA.INI.lock é uma pasta"), std::string::npos)
        << e.Motivo();
    EXPECT_EQ(tecora::ExaminarTrava(dir + "PASTA.INI").situacao, tecora::ExameTrava::Impedida);
}

// The INI as the family's programs (ANSI) and editors (UTF-16, UTF-8) save it: the customs
// folder's accented name reaches the file system whole.
TEST(CaminhosWindows, IniInEachEncodingNamesTheFolderWithAccents) {
    std::string dir = pastaWindows();
    std::string dovane = dir + "Importação\\";
    ASSERT_TRUE(tecora::io::diretorioGravavel(dovane));
    escrever(dovane + "RIREGI.DBF", "x");
    std::string latin1 = "[Dados]\r\nDovane=" + dir + "Importa\xE7\xE3o\\\r\n";
    for (tecora::teste::FormaIni forma :
         {tecora::teste::FormaIni::Utf8Bom, tecora::teste::FormaIni::Utf8,
          tecora::teste::FormaIni::Utf16Le, tecora::teste::FormaIni::Utf16Be,
          tecora::teste::FormaIni::Windows1252}) {
        SCOPED_TRACE(tecora::teste::nomeForma(forma));
        // The folder of the test has no accent: its name is the same in every form.
        escrever(dir + "MIRABE.INI", tecora::teste::salvarIni(latin1, forma));
        std::string lido =
            tecora::LerIniCaminho("Dados", "Dovane", std::nullopt, dir + "MIRABE.INI");
        EXPECT_EQ(lido, dovane);
        EXPECT_TRUE(tecora::ArquivoExiste(lido + "riregi.dbf"));
    }
}

}  // namespace
