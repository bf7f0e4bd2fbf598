// The Win32 side of the INI and file routines.
#include "platform/ini.h"

#include <cwchar>
#include <optional>
#include <vector>

#include "platform/sistema.h"
#include "platform/vb.h"
#include "platform/win32/utf16.h"

namespace tecora {

namespace {

bool gravarHandle(HANDLE f, const std::string& conteudo) {
    size_t feito = 0;
    while (feito < conteudo.size()) {
        DWORD n = 0;
        if (!::WriteFile(f, conteudo.data() + feito, static_cast<DWORD>(conteudo.size() - feito),
                         &n, nullptr) ||
            n == 0)
            return false;
        feito += n;
    }
    return ::FlushFileBuffers(f) != 0;
}

// Overwrites the file itself (when no copy can take its place).
bool gravarNoLugar(const std::wstring& real, const std::string& conteudo) {
    HANDLE f = ::CreateFileW(real.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    bool ok = gravarHandle(f, conteudo) && ::SetEndOfFile(f);
    return ::CloseHandle(f) && ok;
}

}  // namespace

bool GravarArquivoPreservando(const std::string& arquivo, const std::string& conteudo) {
    std::wstring real = win32::amplo(arquivo);
    DWORD a = ::GetFileAttributesW(real.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // A complete copy beside the file takes its place, so a failure never leaves half a file;
    // ReplaceFileW keeps the original's security, attributes and creation time.
    std::wstring tmp = real + L".tmp-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE f = ::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        // A folder that takes no new file: the file itself is written.
        return a != INVALID_FILE_ATTRIBUTES && gravarNoLugar(real, conteudo);
    }
    bool ok = gravarHandle(f, conteudo);
    ok = ::CloseHandle(f) && ok;
    if (!ok) {
        ::DeleteFileW(tmp.c_str());
        return false;
    }
    bool trocado = a == INVALID_FILE_ATTRIBUTES
                       ? ::MoveFileExW(tmp.c_str(), real.c_str(), MOVEFILE_WRITE_THROUGH) != 0
                       : ::ReplaceFileW(real.c_str(), tmp.c_str(), nullptr,
                                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    if (trocado) return true;
    ::DeleteFileW(tmp.c_str());
    // The file is held open by a program that refuses its replacement: written in place.
    return a != INVALID_FILE_ATTRIBUTES && gravarNoLugar(real, conteudo);
}

// Windows itself matches names without regard to case; the name is given back as the folder
// spells it, so that messages name the file the user sees.
std::string ResolverSemCaixa(const std::string& caminho) {
    size_t barra = caminho.find_last_of(sistema::kSeparadores);
    std::string nome = barra == std::string::npos ? caminho : caminho.substr(barra + 1);
    if (nome.empty() || nome.find_first_of("*?") != std::string::npos) return caminho;
    WIN32_FIND_DATAW d{};
    HANDLE h = ::FindFirstFileW(win32::amplo(caminho).c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return caminho;
    ::FindClose(h);
    std::string real = win32::estreito(d.cFileName, std::wcslen(d.cFileName));
    return barra == std::string::npos ? real : caminho.substr(0, barra + 1) + real;
}

// %APPDATA%\Tecora\: the user's roaming settings, the folder a Windows program keeps its
// per-user settings in (the Windows directory itself takes no user's file since Vista).
std::string DiretorioWindows() {
    PWSTR p = nullptr;
    std::string r;
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &p) == S_OK && p)
        r = win32::estreito(p, std::wcslen(p));
    ::CoTaskMemFree(p);
    if (r.empty()) return "";
    return AcrescentaBarra(AcrescentaBarra(r) + "Tecora");
}

std::string DiretorioPrograma() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return ".\\";
        if (n < buf.size()) {
            std::string p = win32::estreito(buf.data(), n);
            return p.substr(0, p.find_last_of("\\/") + 1);
        }
        buf.resize(buf.size() * 2);
    }
}

std::string NomeMaquina() {
    wchar_t buf[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(buf, &n)) return "";
    return win32::estreito(buf, n);
}

namespace sistema {

int ProcurarArquivoSemCaixa(const std::string& dir, const std::string& nome) {
    std::string completo = dir + nome;
    DWORD a = ::GetFileAttributesW(win32::amplo(completo).c_str());
    if (a != INVALID_FILE_ATTRIBUTES)
        return (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) ? -1 : 0;
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return -1;
    if (e == ERROR_ACCESS_DENIED) return vberr::PermissionDenied;
    if (e == ERROR_PATH_NOT_FOUND || e == ERROR_INVALID_DRIVE || e == ERROR_DIRECTORY ||
        win32::erroDeRede(e))
        return vberr::PathNotFound;
    if (e == ERROR_INVALID_NAME) return vberr::BadFileName;
    return vberr::DeviceIo;
}

std::FILE* AbrirFluxo(const std::string& caminho, const char* modo) {
    std::string m = modo;
    return ::_wfopen(win32::amplo(caminho).c_str(), std::wstring(m.begin(), m.end()).c_str());
}

}  // namespace sistema

}  // namespace tecora
