#include "platform/ambiente.h"

#include <cwchar>
#include <vector>

#include "platform/win32/utf16.h"

namespace tecora {

// The process environment block in UTF-16, not the C runtime's ANSI copy: values and names
// outside the ANSI code page survive.
std::optional<std::string> VariavelAmbiente(const std::string& nome) {
    std::wstring n = win32::amplo(nome);
    DWORD t = ::GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (t <= 1) return std::nullopt;
    std::vector<wchar_t> buf(t);
    DWORD k = ::GetEnvironmentVariableW(n.c_str(), buf.data(), t);
    if (k == 0 || k >= t) return std::nullopt;
    return win32::estreito(buf.data(), k);
}

void DefinirVariavelAmbiente(const std::string& nome, const std::string& valor) {
    if (VariavelAmbiente(nome)) return;
    // Both copies: the process block for this program and the libraries it loads, the C
    // runtime's for libraries that read it with getenv.
    ::SetEnvironmentVariableW(win32::amplo(nome).c_str(), win32::amplo(valor).c_str());
    ::_wputenv_s(win32::amplo(nome).c_str(), win32::amplo(valor).c_str());
}

std::string IdentificadorUsuario() {
    wchar_t buf[257];
    DWORD n = 257;
    if (!::GetUserNameW(buf, &n) || n == 0) return "";
    return win32::estreito(buf, n - 1);
}

long IdentificadorProcesso() { return static_cast<long>(::GetCurrentProcessId()); }

std::vector<std::string> ArgumentosPrograma(int argc, char** argv) {
    int n = 0;
    LPWSTR* w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
    if (!w) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> r;
    for (int i = 0; i < n; ++i) r.push_back(win32::estreito(w[i], std::wcslen(w[i])));
    ::LocalFree(w);
    return r;
}

// Wide calls carry every file name; there is no process character set to change.
void CaracteresDoSistemaEmUtf8() {}

}  // namespace tecora
