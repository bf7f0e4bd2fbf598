// The run log on Windows: one append per block, a lock byte beyond any log's end orders the
// moves to ".1", and every handle lets the others rename the file.
#include "platform/registro.h"

#include <cstring>

#include "platform/estado.h"
#include "platform/win32/utf16.h"

namespace tecora {

namespace {

constexpr DWORD kCompartilhar = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The lock byte: far past the end of any log, so a locked range never covers its text.
constexpr DWORD kByteTravaAlto = 0x7FFFFFFF;

bool mesmoArquivo(HANDLE f, const std::wstring& caminho) {
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    HANDLE g = ::CreateFileW(caminho.c_str(), 0, kCompartilhar, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g == INVALID_HANDLE_VALUE) return false;
    bool ok = ::GetFileInformationByHandle(f, &a) && ::GetFileInformationByHandle(g, &b);
    ::CloseHandle(g);
    return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

void girar(const std::wstring& caminho, int manter) {
    if (manter <= 0) {
        ::DeleteFileW(caminho.c_str());
        return;
    }
    ::DeleteFileW((caminho + L"." + std::to_wstring(manter)).c_str());
    for (int i = manter - 1; i >= 1; --i)
        ::MoveFileExW((caminho + L"." + std::to_wstring(i)).c_str(),
                      (caminho + L"." + std::to_wstring(i + 1)).c_str(), MOVEFILE_REPLACE_EXISTING);
    ::MoveFileExW(caminho.c_str(), (caminho + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

bool AcrescentarRegistro(const std::string& caminho, const std::string& blocoLf, uint64_t limite,
                         int manter, std::string* erro) {
    // A Windows text file: lines end in CR LF, so Notepad and the family's viewers show them.
    std::string bloco;
    bloco.reserve(blocoLf.size() + blocoLf.size() / 16);
    for (size_t i = 0; i < blocoLf.size(); ++i) {
        if (blocoLf[i] == '\n' && (i == 0 || blocoLf[i - 1] != '\r')) bloco += '\r';
        bloco += blocoLf[i];
    }
    auto falha = [&](const std::string& oque, DWORD e) {
        if (erro) *erro = oque + " " + caminho + ": " + win32::textoErro(e);
        return false;
    };
    if (caminho.empty()) return falha("sem pasta para o registro", ERROR_PATH_NOT_FOUND);
    size_t barra = caminho.find_last_of("\\/");
    if (barra != std::string::npos) CriarDiretorio(caminho.substr(0, barra + 1));
    std::wstring c = win32::amplo(caminho);
    for (int tentativa = 0; tentativa < 10; ++tentativa) {
        HANDLE f = ::CreateFileW(c.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kCompartilhar,
                                 nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (f == INVALID_HANDLE_VALUE) return falha("não foi possível abrir", ::GetLastError());
        OVERLAPPED o{};
        o.Offset = kByteTravaAlto;
        ::LockFileEx(f, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &o);
        auto fechar = [&] {
            OVERLAPPED u{};
            u.Offset = kByteTravaAlto;
            ::UnlockFileEx(f, 0, 1, 0, &u);
            ::CloseHandle(f);
        };
        if (!mesmoArquivo(f, c)) {  // moved away by another run meanwhile
            fechar();
            continue;
        }
        LARGE_INTEGER t{};
        ::GetFileSizeEx(f, &t);
        if (t.QuadPart > 0 && static_cast<uint64_t>(t.QuadPart) + bloco.size() > limite) {
            girar(c, manter);
            fechar();
            continue;
        }
        DWORD n = 0;
        BOOL ok = ::WriteFile(f, bloco.data(), static_cast<DWORD>(bloco.size()), &n, nullptr);
        DWORD e = ok ? ERROR_DISK_FULL : ::GetLastError();
        fechar();
        if (!ok || n != bloco.size()) return falha("não foi possível gravar", e);
        return true;
    }
    return falha("não foi possível gravar", ERROR_SHARING_VIOLATION);
}

}  // namespace tecora
