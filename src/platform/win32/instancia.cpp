// Single instance on Windows: a named mutex in the machine's global namespace, named after the
// identity of the INI file's folder and the file's name, so every session and every copy of the
// program meets it; the system removes it when the last process holding it ends.
#include "platform/instancia.h"

#include <cinttypes>
#include <cstdio>
#include <cwctype>

#include "platform/ini.h"
#include "platform/win32/utf16.h"

namespace tecora {

namespace {

bool identidade(HANDLE f, BY_HANDLE_FILE_INFORMATION& i) {
    return ::GetFileInformationByHandle(f, &i) != 0;
}

}  // namespace

std::optional<std::string> EscolherDiretorioTrava(const std::vector<std::string>&) {
    // The lock is a kernel object, not a file.
    return std::nullopt;
}

std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo) {
    auto falha = [&](const std::string& texto) -> std::optional<std::string> {
        if (motivo) *motivo = texto + ": " + win32::textoErro(::GetLastError());
        return std::nullopt;
    };
    std::wstring ini = win32::amplo(ResolverSemCaixa(caminhoIni));
    HANDLE f = ::CreateFileW(ini.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return falha("Não foi possível identificar o arquivo " + caminhoIni);
    // The name as the file system spells it, whatever case the command line used.
    std::wstring real(32768, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(f, real.data(), static_cast<DWORD>(real.size()),
                                          FILE_NAME_NORMALIZED);
    ::CloseHandle(f);
    if (n == 0 || n >= real.size())
        return falha("Não foi possível identificar o arquivo " + caminhoIni);
    real.resize(n);
    size_t barra = real.find_last_of(L"\\/");
    std::wstring pasta = real.substr(0, barra + 1), nome = real.substr(barra + 1);
    for (auto& c : nome) c = static_cast<wchar_t>(std::towlower(c));
    HANDLE d =
        ::CreateFileW(pasta.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    BY_HANDLE_FILE_INFORMATION i{};
    bool ok = d != INVALID_HANDLE_VALUE && identidade(d, i);
    if (d != INVALID_HANDLE_VALUE) ::CloseHandle(d);
    if (!ok) return falha("Não foi possível identificar a pasta " + win32::estreito(pasta));
    char buf[112];
    std::snprintf(
        buf, sizeof buf, "Global\\tecora-%08" PRIx32 "-%08" PRIx32 "%08" PRIx32 "-%016" PRIx64,
        static_cast<uint32_t>(i.dwVolumeSerialNumber), static_cast<uint32_t>(i.nFileIndexHigh),
        static_cast<uint32_t>(i.nFileIndexLow), HashNomeTrava(win32::estreito(nome)));
    return std::string(buf);
}

TravaInstalacao::~TravaInstalacao() { Liberar(); }

void TravaInstalacao::Liberar() {
    if (fd_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
    fd_ = -1;
}

EstadoTrava TravaInstalacao::Adquirir(const std::string& caminhoIni) {
    Liberar();
    motivo_.clear();
    auto nome = ArquivoTravaInstalacao(caminhoIni, &motivo_);
    if (!nome) return EstadoTrava::Indisponivel;
    arquivo_ = *nome;
    HANDLE m = ::CreateMutexW(nullptr, FALSE, win32::amplo(arquivo_).c_str());
    DWORD e = ::GetLastError();
    if (!m) {
        // Another session's object that this account may not open is another instance too.
        if (e == ERROR_ACCESS_DENIED) return EstadoTrava::OutraInstancia;
        motivo_ = "Não foi possível criar " + arquivo_ + ": " + win32::textoErro(e);
        return EstadoTrava::Indisponivel;
    }
    if (e == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(m);
        return EstadoTrava::OutraInstancia;
    }
    fd_ = reinterpret_cast<intptr_t>(m);
    return EstadoTrava::Obtida;
}

}  // namespace tecora
