#include "platform/biblioteca.h"

#include <vector>

#include "platform/win32/utf16.h"

namespace tecora {

namespace {

// The file the system would load for the name: a path as given, a bare name searched as
// LoadLibrary searches (the program's folder, the system folders, PATH); "" when none.
std::wstring achar(const std::wstring& nome) {
    DWORD n = ::SearchPathW(nullptr, nome.c_str(), nullptr, 0, nullptr, nullptr);
    if (n == 0) return {};
    std::vector<wchar_t> buf(n);
    DWORD k = ::SearchPathW(nullptr, nome.c_str(), nullptr, n, buf.data(), nullptr);
    if (k == 0 || k >= n) return {};
    return std::wstring(buf.data(), k);
}

// The machine field of a PE file's header; 0 when the file is no PE file.
WORD maquina(const std::wstring& arquivo) {
    HANDLE f = ::CreateFileW(arquivo.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 0;
    auto ler = [f](DWORD pos, void* buf, DWORD n) {
        OVERLAPPED o{};
        o.Offset = pos;
        DWORD lidos = 0;
        return ::ReadFile(f, buf, n, &lidos, &o) && lidos == n;
    };
    IMAGE_DOS_HEADER dos{};
    DWORD assinatura = 0;
    IMAGE_FILE_HEADER pe{};
    bool ok = ler(0, &dos, sizeof dos) && dos.e_magic == IMAGE_DOS_SIGNATURE &&
              ler(static_cast<DWORD>(dos.e_lfanew), &assinatura, sizeof assinatura) &&
              assinatura == IMAGE_NT_SIGNATURE &&
              ler(static_cast<DWORD>(dos.e_lfanew) + 4, &pe, sizeof pe);
    ::CloseHandle(f);
    return ok ? pe.Machine : 0;
}

}  // namespace

std::unique_ptr<Biblioteca> Biblioteca::Carregar(const std::string& nome, std::string& erro) {
    // No "cannot find the DLL" box of the system: the caller reports it in the job's own form.
    UINT antes = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    std::wstring w = win32::amplo(nome);
    HMODULE h = ::LoadLibraryExW(w.c_str(), nullptr, 0);
    DWORD e = ::GetLastError();
    ::SetErrorMode(antes);
    if (!h) {
        // The system's own text says "%1 is not a valid Win32 application" or a bare module
        // error; the user needs to know which of these it is, in the program's language.
        std::wstring arquivo = achar(w);
        if (arquivo.empty())
            erro = "não foi encontrada";
        else if (e == ERROR_BAD_EXE_FORMAT && maquina(arquivo) == IMAGE_FILE_MACHINE_I386)
            erro = "é de 32 bits, e o Tecora é de 64 bits";
        else if (e == ERROR_BAD_EXE_FORMAT)
            erro = "não é uma DLL de 64 bits válida";
        else if (e == ERROR_MOD_NOT_FOUND)
            erro = "precisa de outra DLL que não foi encontrada";
        else
            erro = "não pôde ser carregada (" + win32::textoErro(e) + ")";
        return nullptr;
    }
    std::unique_ptr<Biblioteca> b(new Biblioteca);
    b->h_ = h;
    b->nome_ = nome;
    return b;
}

Biblioteca::~Biblioteca() {
    if (h_) ::FreeLibrary(static_cast<HMODULE>(h_));
}

void* Biblioteca::Simbolo(const char* nome) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(h_), nome));
}

}  // namespace tecora
