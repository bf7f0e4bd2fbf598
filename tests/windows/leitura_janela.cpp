// What a box on the desktop says, read through the window's own API (the dialog checks of
// tests/windows/run.sh): "--filho inspeciona_janela <part of the title>" waits for a visible
// top-level window whose title holds the text and prints, one per line in UTF-8, its title, the
// program that shows it, the text of each label and each button with its number, the default one
// marked. Status 0 when found, 1 when no such window came.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "windows/filho_windows.h"

namespace {

std::wstring amplo(const std::string& s) {
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string estreito(const std::wstring& w) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                  nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                          nullptr);
    return s;
}

std::wstring texto(HWND h) {
    std::vector<wchar_t> b(static_cast<size_t>(::GetWindowTextLengthW(h)) + 1);
    int n = ::GetWindowTextW(h, b.data(), static_cast<int>(b.size()));
    return std::wstring(b.data(), static_cast<size_t>(n));
}

std::wstring classe(HWND h) {
    wchar_t b[64] = {};
    ::GetClassNameW(h, b, 64);
    return b;
}

// Line breaks of a label shown as " / ", so that each item stays on one line.
std::string umaLinha(const std::wstring& w) {
    std::string s = estreito(w), r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        if (s[i] == '\r' || s[i] == '\n')
            r += " / ";
        else
            r += s[i];
    }
    return r;
}

struct Busca {
    std::wstring parte;
    HWND achada = nullptr;
};

BOOL CALLBACK porTitulo(HWND h, LPARAM l) {
    auto* b = reinterpret_cast<Busca*>(l);
    if (::IsWindowVisible(h) && texto(h).find(b->parte) != std::wstring::npos) {
        b->achada = h;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK filho(HWND h, LPARAM l) {
    auto* linhas = reinterpret_cast<std::vector<std::string>*>(l);
    std::wstring c = classe(h);
    int id = ::GetDlgCtrlID(h);
    if (_wcsicmp(c.c_str(), L"Static") == 0 && !texto(h).empty()) {
        linhas->push_back("texto: " + umaLinha(texto(h)));
    } else if (_wcsicmp(c.c_str(), L"Button") == 0) {
        bool padrao = (::GetWindowLongW(h, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
        linhas->push_back("botao: " + std::to_string(id) + " " + umaLinha(texto(h)) +
                          (padrao ? " (padrao)" : ""));
    }
    return TRUE;
}

}  // namespace

TECORA_FILHO_WIN(inspeciona_janela) {
    Busca b{amplo(argumentos.at(0))};
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        ::EnumWindows(porTitulo, reinterpret_cast<LPARAM>(&b));
        if (b.achada) break;
        if (std::chrono::steady_clock::now() > fim) return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<std::string> linhas{"titulo: " + umaLinha(texto(b.achada))};
    DWORD pid = 0;
    ::GetWindowThreadProcessId(b.achada, &pid);
    HANDLE p = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    wchar_t imagem[MAX_PATH] = {};
    DWORD n = MAX_PATH;
    if (p && ::QueryFullProcessImageNameW(p, 0, imagem, &n))
        linhas.push_back("programa: " + estreito(std::wstring(imagem, n)));
    if (p) ::CloseHandle(p);
    ::EnumChildWindows(b.achada, filho, reinterpret_cast<LPARAM>(&linhas));
    for (const auto& l : linhas) std::printf("%s\n", l.c_str());
    std::fflush(stdout);
    return 0;
}
