// tecora.exe as Windows and its users see it: a windowed program with its version, icon and
// manifest; folders with any characters through the platform's UTF-16 calls; the run log as a
// Windows text file; the Firebird client that cannot be loaded, said in one sentence.
#include <gtest/gtest.h>
#include <windows.h>
// The platform's own private-profile routines, not the system's macros.
#undef GetPrivateProfileString
#undef WritePrivateProfileString

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "ado/ado.h"
#include "ado/firebird/fbclient.h"
#include "db/texto.h"
#include "dbf/apoio.h"
#include "platform/ini.h"
#include "platform/io.h"
#include "platform/registro.h"
#include "platform/vb.h"
#include "sample-dovane/amostra_dovane.h"
#include "startup/verificacao_instalacao.h"

namespace {

std::wstring amplo(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end())).wstring();
}

std::string estreito(const std::wstring& w) {
    auto u = std::filesystem::path(w).u8string();
    return std::string(u.begin(), u.end());
}

// The test's folder with backslashes, as a Windows user writes it.
std::string pastaWindows() {
    std::string d = tecora::dbftest::novoDir();
    std::replace(d.begin(), d.end(), '/', '\\');
    return d;
}

std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(std::filesystem::path(amplo(caminho)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void escrever(const std::string& caminho, const std::string& texto) {
    std::ofstream f(std::filesystem::path(amplo(caminho)), std::ios::binary);
    f << texto;
}

std::string binario(const char* nome) { return std::string(TECORA_BINARY_DIR) + "/" + nome; }

WORD subsistema(const std::string& exe) {
    std::string b = lerArquivo(exe);
    if (b.size() < sizeof(IMAGE_DOS_HEADER)) return 0;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(b.data());
    if (static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > b.size()) return 0;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(b.data() + dos->e_lfanew);
    return nt->OptionalHeader.Subsystem;
}

std::string textoVersao(const std::vector<char>& info, const wchar_t* chave) {
    wchar_t* v = nullptr;
    UINT n = 0;
    std::wstring caminho = std::wstring(L"\\StringFileInfo\\041604B0\\") + chave;
    if (!::VerQueryValueW(info.data(), caminho.c_str(), reinterpret_cast<void**>(&v), &n) || !v)
        return "";
    return estreito(std::wstring(v, n > 0 && v[n - 1] == L'\0' ? n - 1 : n));
}

std::string recurso(HMODULE m, LPCWSTR tipo) {
    HRSRC r = ::FindResourceW(m, MAKEINTRESOURCEW(1), tipo);
    if (!r) return "";
    HGLOBAL g = ::LoadResource(m, r);
    return std::string(static_cast<const char*>(::LockResource(g)), ::SizeofResource(m, r));
}

// What Explorer's Details tab and the loader read: the subsystem (the family's windowed programs
// start tecora.exe without a console window beside it; the dBASE tool stays a console program),
// the version of the project, the icon and the manifest of both programs.
TEST(ProgramaWindows, ExecutablesCarryTheirSubsystemVersionIconAndManifest) {
    struct Caso {
        const char* programa;
        WORD subsistema;
    };
    for (const Caso& c : {Caso{"tecora.exe", IMAGE_SUBSYSTEM_WINDOWS_GUI},
                          Caso{"tecora-dbf.exe", IMAGE_SUBSYSTEM_WINDOWS_CUI}}) {
        SCOPED_TRACE(c.programa);
        const std::string exe = binario(c.programa);
        EXPECT_EQ(subsistema(exe), c.subsistema);

        std::wstring w = amplo(exe);
        DWORD tamanho = ::GetFileVersionInfoSizeW(w.c_str(), nullptr);
        ASSERT_GT(tamanho, 0u) << "no version resource";
        std::vector<char> info(tamanho);
        ASSERT_TRUE(::GetFileVersionInfoW(w.c_str(), 0, tamanho, info.data()));
        VS_FIXEDFILEINFO* fixo = nullptr;
        UINT n = 0;
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixo), &n));
        const std::string versao = tecora::VersaoTexto();
        EXPECT_EQ(std::to_string(HIWORD(fixo->dwFileVersionMS)) + "." +
                      std::to_string(LOWORD(fixo->dwFileVersionMS)) + "." +
                      std::to_string(HIWORD(fixo->dwFileVersionLS)),
                  versao);
        EXPECT_EQ(textoVersao(info, L"ProductVersion"), versao);
        EXPECT_EQ(textoVersao(info, L"FileVersion"), versao);
        EXPECT_EQ(textoVersao(info, L"ProductName"), "Tecora");
        EXPECT_EQ(textoVersao(info, L"OriginalFilename"), c.programa);
        EXPECT_EQ(textoVersao(info, L"FileDescription").rfind("Tecora - ", 0), 0u);

        HMODULE m = ::LoadLibraryExW(w.c_str(), nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m, nullptr);
        EXPECT_NE(::FindResourceW(m, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)),
                  nullptr)  // RT_GROUP_ICON
            << "no icon";
        std::string manifesto = recurso(m, MAKEINTRESOURCEW(24));
        ::FreeLibrary(m);
        for (const char* parte : {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                                  ">true/pm</dpiAware>", ">PerMonitorV2, PerMonitor</dpiAwareness>",
                                  ">UTF-8</activeCodePage>", "level=\"asInvoker\""})
            EXPECT_NE(manifesto.find(parte), std::string::npos) << parte << "\n" << manifesto;
    }
}

// The same manifest in this program takes effect: the common controls loaded are those of the
// side-by-side assembly of version 6 (not version 5 of the system folder), and the process is
// per-monitor DPI aware (its windows are never stretched).
TEST(ProgramaWindows, TheManifestBringsCommonControls6AndPerMonitorDpiAwareness) {
    HMODULE cc = ::LoadLibraryW(L"comctl32.dll");
    ASSERT_NE(cc, nullptr);
    wchar_t caminho[MAX_PATH] = {};
    ::GetModuleFileNameW(cc, caminho, MAX_PATH);
    std::string c = estreito(caminho);
    for (auto& x : c) x = static_cast<char>(std::tolower(static_cast<unsigned char>(x)));
    EXPECT_NE(c.find("\\winsxs\\amd64_microsoft.windows.common-controls_6595b64144ccf1df_6."),
              std::string::npos)
        << c;

    HMODULE user = ::GetModuleHandleW(L"user32.dll");
    using Contexto = HANDLE;
    auto contexto = reinterpret_cast<Contexto(WINAPI*)()>(
        reinterpret_cast<void*>(::GetProcAddress(user, "GetThreadDpiAwarenessContext")));
    auto consciencia = reinterpret_cast<int(WINAPI*)(Contexto)>(
        reinterpret_cast<void*>(::GetProcAddress(user, "GetAwarenessFromDpiAwarenessContext")));
    ASSERT_NE(contexto, nullptr);
    ASSERT_NE(consciencia, nullptr);
    EXPECT_EQ(consciencia(contexto()), 2) << "DPI_AWARENESS_PER_MONITOR_AWARE";
}

// Folders whose names hold accents are found, measured, walked up and written through the
// platform: the installation check sees the customs and output folders of such an installation,
// and names their files with the separator the user wrote.
TEST(ProgramaWindows, TheInstallationCheckFindsFoldersWithAccents) {
    const std::string raiz = pastaWindows();
    const std::string base = raiz + "Importação\\";
    // The sample is made in a plain folder and moved under the accented one.
    tecora::amostra::gerarAmostra(raiz + "amostra");
    ASSERT_TRUE(tecora::io::diretorioGravavel(base));
    tecora::io::renomear(raiz + "amostra", base + "Dovane ção");
    ASSERT_TRUE(tecora::io::diretorioGravavel(base + "saída"));
    escrever(base + "MIRABE.INI", "[TECORA]\r\nVERSAO=" + tecora::VersaoTexto() +
                                      "\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" + base +
                                      "PAKIRO.FDB\r\nDovane=" + base +
                                      "Dovane ção\r\nDados=" + base + "saída\r\n");

    EXPECT_TRUE(tecora::io::ehDiretorio(base + "saída"));
    EXPECT_FALSE(tecora::io::ehDiretorio(base + "MIRABE.INI"));
    EXPECT_FALSE(tecora::io::ehDiretorio(base + "falta"));
    auto livre = tecora::io::espacoLivre(base + "saída\\");
    ASSERT_TRUE(livre);
    EXPECT_GT(*livre, 0u);
    EXPECT_FALSE(tecora::io::espacoLivre(base + "falta\\"));

    std::map<std::string, tecora::ItemVerificacao> itens;
    for (const auto& i : tecora::VerificarInstalacao(base + "MIRABE.INI")) itens[i.item] = i;
    const auto nivel = [&](const std::string& item) {
        return itens.count(item) ? static_cast<int>(itens[item].nivel) : -1;
    };
    EXPECT_EQ(nivel("Dovane"), static_cast<int>(tecora::NivelVerificacao::Ok))
        << itens["Dovane"].texto;
    EXPECT_EQ(itens["Dovane"].texto.rfind(base + "Dovane ção\\: ", 0), 0u) << itens["Dovane"].texto;
    EXPECT_EQ(nivel("Trava"), static_cast<int>(tecora::NivelVerificacao::Ok))
        << itens["Trava"].texto;
    EXPECT_EQ(itens["Trava"].texto.find('/'), std::string::npos) << itens["Trava"].texto;
    EXPECT_EQ(nivel("Saída"), static_cast<int>(tecora::NivelVerificacao::Ok))
        << itens["Saída"].texto;
    EXPECT_EQ(itens["Saída"].texto, base + "saída\\: gravável");
    // The check leaves nothing behind in the folder it wrote into.
    EXPECT_TRUE(tecora::io::nomesNoDiretorio(base + "saída").empty());
}

TEST(ProgramaWindows, FolderAboveAPath) {
    struct Caso {
        std::string caminho, esperado;
    };
    for (const Caso& c : std::vector<Caso>{{"C:\\Importação\\saída\\", "C:\\Importação"},
                                           {"C:\\Importação\\MIRABE.INI", "C:\\Importação"},
                                           {"C:\\dados", "C:\\"},
                                           {"C:\\", "C:\\"},
                                           {"\\\\servidor\\dovane\\x", "\\\\servidor\\dovane"},
                                           {"C:/dados/saida/", "C:/dados"},
                                           {"MIRABE.INI", ""}})
        EXPECT_EQ(tecora::io::pastaAcima(c.caminho), c.esperado) << c.caminho;
}

// The run log is a Windows text file: every line ends in CR LF, once.
TEST(ProgramaWindows, TheRunLogEndsItsLinesWithCrLf) {
    const std::string log = pastaWindows() + "Execução\\tecora.log";
    ASSERT_TRUE(tecora::AcrescentarRegistro(log, "=== execução\nlinha\r\njá CR LF\n"));
    ASSERT_TRUE(tecora::AcrescentarRegistro(log, "=== fim\n"));
    EXPECT_EQ(lerArquivo(log), "=== execução\r\nlinha\r\njá CR LF\r\n=== fim\r\n");
}

// A Firebird client that cannot be loaded is named in one Portuguese sentence that says why and
// what to install: a missing file, a 32-bit DLL (built for this test with the 32-bit compiler),
// a file that is no DLL.
TEST(ProgramaWindows, AFirebirdClientThatCannotBeLoadedIsNamedWithWhatToInstall) {
    const std::string dir = pastaWindows();
    escrever(dir + "texto.dll", "não é uma DLL");
    const std::string dll32 = dir + "32 bits\\fbclient.dll";
    ASSERT_TRUE(tecora::io::diretorioGravavel(dir + "32 bits"));
    escrever(dll32, lerArquivo(TECORA_DLL32));
    struct Caso {
        std::string arquivo, motivo;
    };
    for (const Caso& c :
         std::vector<Caso>{{dir + "falta\\fbclient.dll", " não foi encontrada: "},
                           {dll32, " é de 32 bits, e o Tecora é de 64 bits: "},
                           {dir + "texto.dll", " não é uma DLL de 64 bits válida: "}}) {
        SCOPED_TRACE(c.arquivo);
        ::SetEnvironmentVariableW(L"TECORA_FBCLIENT", amplo(c.arquivo).c_str());
        try {
            tecora::ado::driver::fbclient::api();
            ADD_FAILURE() << "loaded";
        } catch (const tecora::ado::AdoError& e) {
            EXPECT_EQ(e.descricao(), "A biblioteca cliente do Firebird " + c.arquivo + c.motivo +
                                         "instale o cliente do Firebird 3 (ou posterior) de 64 "
                                         "bits, ou copie o fbclient.dll de 64 bits para a pasta "
                                         "do tecora.exe.");
        }
    }
    ::SetEnvironmentVariableW(L"TECORA_FBCLIENT", nullptr);
}

}  // namespace
