/*
 * Windows counterpart of the child entries. Entries sit in a map, and "--filho <nome>" picks one
 * from the arguments given by ArgumentosPrograma. iniciarFilho starts this same executable with a
 * quoted UTF-16 command line, esperar waits for it and closes its handle, and esperarArquivo polls
 * for a file the child creates.
 */
#include "windows/filho_windows.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/ambiente.h"

namespace tecora::testwin {

namespace {

std::map<std::string, Entrada>& entradas() {
    static std::map<std::string, Entrada> m;
    return m;
}

std::wstring amplo(const std::string& s) {
    // The first call, with no buffer, returns the length in wide characters and the second fills
    // the string; an empty input gives an empty result.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

// One argument of a Windows command line, quoted as CommandLineToArgvW reads it back.
std::wstring citar(const std::wstring& a) {
    std::wstring r = L"\"";
    size_t barras = 0;
    for (wchar_t c : a) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        if (c == L'"')
            r.append(barras * 2 + 1, L'\\');
        else
            r.append(barras, L'\\');
        barras = 0;
        r += c;
    }
    r.append(barras * 2, L'\\');
    return r + L"\"";
}

}  // namespace

bool registrar(const char* nome, Entrada entrada) {
    // A second registration under the same name replaces the first.
    entradas()[nome] = entrada;
    return true;
}

std::optional<int> executarFilho(int argc, char** argv) {
    std::vector<std::string> a = ArgumentosPrograma(argc, argv);
    // a[0] is the program, a[1] the option and a[2] the entry name; an unknown name ends with
    // status 125.
    if (a.size() < 3 || a[1] != "--filho") return std::nullopt;
    auto e = entradas().find(a[2]);
    if (e == entradas().end()) return 125;
    return e->second(std::vector<std::string>(a.begin() + 3, a.end()));
}

void* iniciarFilho(const std::string& nome, const std::vector<std::string>& argumentos) {
    wchar_t exe[MAX_PATH];
    ::GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // The executable's path is quoted too, so a path with spaces survives.
    std::wstring linha = citar(exe) + L" --filho " + citar(amplo(nome));
    for (const auto& a : argumentos) linha += L" " + citar(amplo(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handles are inherited, and the child gets this process's environment and current folder.
    if (!::CreateProcessW(exe, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

int esperar(void* processo) {
    ::WaitForSingleObject(processo, INFINITE);
    // The status stays 255 if GetExitCodeProcess fails.
    DWORD status = 255;
    ::GetExitCodeProcess(processo, &status);
    ::CloseHandle(processo);
    return static_cast<int>(status);
}

bool esperarArquivo(const std::string& caminho, int ms) {
    auto fim = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::error_code ec;
    // The path is widened so that non-ASCII names resolve. With an error_code, a failing check
    // counts as "not there yet", and the check is repeated every 20 ms.
    while (!std::filesystem::exists(std::filesystem::path(amplo(caminho)), ec)) {
        if (std::chrono::steady_clock::now() > fim) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tecora::testwin
