// The user interface on a Windows desktop: the system's own message boxes, a small modal input
// dialog and the always-on-top progress windows, as the family's programs show them.
#include "platform/ui.h"

#include <cwchar>
#include <vector>

#include "platform/win32/utf16.h"

namespace tecora::ui {

namespace {

// A lone CR (the system's own line break in many texts) as CR LF, which every control shows.
std::wstring texto(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        r += s[i];
        if (s[i] == '\r' && (i + 1 >= s.size() || s[i + 1] != '\n')) r += '\n';
    }
    return win32::amplo(r);
}

// A dialog template built in memory: no resource file to compile or ship.
class Modelo {
  public:
    void palavra(WORD w) { b_.push_back(w); }
    void dupla(DWORD d) {
        palavra(LOWORD(d));
        palavra(HIWORD(d));
    }
    void cadeia(const std::wstring& s) {
        for (wchar_t c : s) palavra(static_cast<WORD>(c));
        palavra(0);
    }
    void alinhar() {
        if (b_.size() % 2) palavra(0);
    }
    void item(DWORD estilo, short x, short y, short cx, short cy, WORD id, WORD classe,
              const std::wstring& t) {
        alinhar();
        dupla(estilo | WS_CHILD | WS_VISIBLE);
        dupla(0);
        palavra(static_cast<WORD>(x));
        palavra(static_cast<WORD>(y));
        palavra(static_cast<WORD>(cx));
        palavra(static_cast<WORD>(cy));
        palavra(id);
        palavra(0xFFFF);
        palavra(classe);
        cadeia(t);
        palavra(0);
    }
    LPCDLGTEMPLATEW dados() const { return reinterpret_cast<LPCDLGTEMPLATEW>(b_.data()); }

  private:
    std::vector<WORD> b_;
};

constexpr WORD kBotao = 0x0080, kEdicao = 0x0081, kRotulo = 0x0082;
constexpr WORD kIdTexto = 100, kIdEntrada = 101;

struct Entrada {
    std::wstring padrao;
    std::optional<std::string> resposta;
};

INT_PTR CALLBACK procEntrada(HWND d, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_INITDIALOG: {
            ::SetWindowLongPtrW(d, DWLP_USER, l);
            auto* e = reinterpret_cast<Entrada*>(l);
            ::SetDlgItemTextW(d, kIdEntrada, e->padrao.c_str());
            ::SendDlgItemMessageW(d, kIdEntrada, EM_SETSEL, 0, -1);
            ::SetFocus(::GetDlgItem(d, kIdEntrada));
            ::SetForegroundWindow(d);
            return FALSE;
        }
        case WM_COMMAND: {
            auto* e = reinterpret_cast<Entrada*>(::GetWindowLongPtrW(d, DWLP_USER));
            if (LOWORD(w) == IDOK) {
                HWND c = ::GetDlgItem(d, kIdEntrada);
                std::vector<wchar_t> buf(static_cast<size_t>(::GetWindowTextLengthW(c)) + 1);
                int n = ::GetWindowTextW(c, buf.data(), static_cast<int>(buf.size()));
                e->resposta = win32::estreito(buf.data(), static_cast<size_t>(n));
                ::EndDialog(d, IDOK);
                return TRUE;
            }
            if (LOWORD(w) == IDCANCEL) {
                ::EndDialog(d, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

const wchar_t* const kClasseProgresso = L"TecoraProgresso";
constexpr UINT kWmDpiMudou = 0x02E0;  // WM_DPICHANGED, Windows 8.1 and later

struct Janela {
    HWND h = nullptr, rotulo = nullptr, rotulo2 = nullptr, barra = nullptr;
    HFONT fonte = nullptr;
};

// The scale of the screen a window is on (96 = 100%). The program is per-monitor DPI aware (its
// manifest): its own windows are laid out for that scale, not stretched by the system.
UINT dpiDe(HWND h) {
    using Funcao = UINT(WINAPI*)(HWND);
    static const auto porJanela = reinterpret_cast<Funcao>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (porJanela && h) return porJanela(h);
    HDC dc = ::GetDC(nullptr);
    int d = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return d > 0 ? static_cast<UINT>(d) : 96;
}

// The system's message font at the window's scale.
HFONT fonteDe(UINT dpi) {
    NONCLIENTMETRICSW m{};
    m.cbSize = sizeof m;
    if (!::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0))
        return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    // The metrics come at the system's scale (that of the main screen at log-on).
    m.lfMessageFont.lfHeight =
        ::MulDiv(m.lfMessageFont.lfHeight, static_cast<int>(dpi), static_cast<int>(dpiDe(nullptr)));
    return ::CreateFontIndirectW(&m.lfMessageFont);
}

// The labels and the bar placed for the window's scale, with the font of that scale.
void dispor(Janela& j) {
    UINT dpi = dpiDe(j.h);
    auto px = [dpi](int v) { return ::MulDiv(v, static_cast<int>(dpi), 96); };
    HFONT nova = fonteDe(dpi);
    ::MoveWindow(j.rotulo, px(12), px(10), px(390), px(36), TRUE);
    ::MoveWindow(j.rotulo2, px(12), px(48), px(390), px(18), TRUE);
    ::MoveWindow(j.barra, px(12), px(72), px(390), px(18), TRUE);
    for (HWND c : {j.rotulo, j.rotulo2})
        ::SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(nova), TRUE);
    if (j.fonte && j.fonte != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(j.fonte);
    j.fonte = nova;
}

LRESULT CALLBACK procProgresso(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The windows show the run's progress; closing one would not stop the run.
    if (m == WM_CLOSE) return 0;
    // Moved to a screen of another scale: the size the system proposes, the contents laid out
    // again.
    if (m == kWmDpiMudou) {
        const RECT* r = reinterpret_cast<const RECT*>(l);
        ::SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        if (auto* j = reinterpret_cast<Janela*>(::GetWindowLongPtrW(h, GWLP_USERDATA))) dispor(*j);
        return 0;
    }
    return ::DefWindowProcW(h, m, w, l);
}

void destruir(Janela& j) {
    if (j.h) ::DestroyWindow(j.h);
    if (j.fonte && j.fonte != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(j.fonte);
    j = Janela{};
}

class Desktop : public Interface {
  public:
    Desktop() {
        INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
        ::InitCommonControlsEx(&icc);
        WNDCLASSW c{};
        c.lpfnWndProc = procProgresso;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
        c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        c.lpszClassName = kClasseProgresso;
        ::RegisterClassW(&c);
    }
    ~Desktop() override {
        for (auto& j : janelas_) destruir(j);
    }

    int caixa(const std::string& t, int flags, const std::string& titulo) override {
        // VB's MsgBox flags are the system's: buttons, icon and default button as asked.
        UINT estilo = static_cast<UINT>(flags) & (0x0F | 0x70 | 0x300);
        int r = ::MessageBoxW(dono(), texto(t).c_str(), texto(titulo).c_str(),
                              estilo | MB_SETFOREGROUND | MB_TOPMOST);
        // A box that could not be shown answers as an unanswered batch question would.
        if (r == 0) return (flags & 0x7) == vbYesNo ? vbNo : vbOK;
        return r;
    }

    std::optional<std::string> entrada(const std::string& prompt, const std::string& titulo,
                                       const std::string& padrao) override {
        Modelo m;
        m.dupla(DS_MODALFRAME | DS_CENTER | DS_SETFONT | DS_SETFOREGROUND | WS_POPUP | WS_CAPTION |
                WS_SYSMENU);
        m.dupla(WS_EX_TOPMOST);
        m.palavra(4);  // items
        m.palavra(0);
        m.palavra(0);
        m.palavra(240);
        m.palavra(96);
        m.palavra(0);  // no menu
        m.palavra(0);  // the dialog class
        m.cadeia(texto(titulo));
        m.palavra(9);
        m.cadeia(L"Segoe UI");
        m.item(SS_LEFT, 7, 7, 170, 56, kIdTexto, kRotulo, texto(prompt));
        m.item(BS_DEFPUSHBUTTON | WS_TABSTOP, 184, 7, 50, 14, IDOK, kBotao, L"OK");
        m.item(BS_PUSHBUTTON | WS_TABSTOP, 184, 25, 50, 14, IDCANCEL, kBotao, L"Cancelar");
        m.item(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 72, 227, 14, kIdEntrada, kEdicao, L"");
        Entrada e{win32::amplo(padrao), std::nullopt};
        INT_PTR r = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), m.dados(), dono(),
                                              procEntrada, reinterpret_cast<LPARAM>(&e));
        if (r != IDOK) return std::nullopt;
        return e.resposta;
    }

    void janela(int id, const Progresso& p) override {
        if (id < 0 || id > 1) return;
        Janela& j = janelas_[id];
        if (!p.visivel) {
            destruir(j);
            return;
        }
        if (!j.h) criar(j, id);
        ::SetWindowTextW(j.h, texto(p.titulo.empty() ? std::string("Tecora") : p.titulo).c_str());
        ::SetWindowTextW(j.rotulo, texto(p.texto).c_str());
        ::SetWindowTextW(j.rotulo2, texto(p.texto2).c_str());
        ::ShowWindow(j.barra, p.barraVisivel ? SW_SHOWNA : SW_HIDE);
        ::SendMessageW(j.barra, PBM_SETRANGE32, static_cast<WPARAM>(p.minimo),
                       static_cast<LPARAM>(p.maximo));
        ::SendMessageW(j.barra, PBM_SETPOS, static_cast<WPARAM>(p.valor), 0);
        ::UpdateWindow(j.h);
    }

    void status(const std::string& t) override { status_ = t; }

    void eventos() override {
        MSG m;
        while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
        }
    }

    bool interativo() const override { return true; }

  private:
    // A box belongs to the progress window on screen, so it comes up in front of it.
    HWND dono() const {
        for (const auto& j : janelas_)
            if (j.h) return j.h;
        return nullptr;
    }

    void criar(Janela& j, int id) {
        HINSTANCE inst = ::GetModuleHandleW(nullptr);
        const int alturaBase = id == 0 ? 130 : 150;  // at 100% (96 DPI)
        // Made hidden, sized for its screen's scale, centred on the main screen, then shown.
        j.h = ::CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClasseProgresso, L"Tecora",
                                WS_POPUP | WS_CAPTION, 0, 0, 420, alturaBase, nullptr, nullptr,
                                inst, nullptr);
        ::SetWindowLongPtrW(j.h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&j));
        UINT dpi = dpiDe(j.h);
        int largura = ::MulDiv(420, static_cast<int>(dpi), 96);
        int altura = ::MulDiv(alturaBase, static_cast<int>(dpi), 96);
        ::SetWindowPos(j.h, nullptr, (::GetSystemMetrics(SM_CXSCREEN) - largura) / 2,
                       (::GetSystemMetrics(SM_CYSCREEN) - altura) / 2, largura, altura,
                       SWP_NOZORDER | SWP_NOACTIVATE);
        j.rotulo = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0,
                                     j.h, nullptr, inst, nullptr);
        j.rotulo2 = ::CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0,
                                      0, j.h, nullptr, inst, nullptr);
        j.barra = ::CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, j.h,
                                    nullptr, inst, nullptr);
        dispor(j);
        ::ShowWindow(j.h, SW_SHOWNOACTIVATE);
    }

    Janela janelas_[2];
    std::string status_;
};

}  // namespace

std::unique_ptr<Interface> criarDesktop() { return std::make_unique<Desktop>(); }

bool desktopPresente() {
    // A service or a scheduled task without a user's session runs in an invisible window
    // station: no one would ever answer a box there.
    HWINSTA w = ::GetProcessWindowStation();
    USEROBJECTFLAGS f{};
    if (!w || !::GetUserObjectInformationW(w, UOI_FLAGS, &f, sizeof f, nullptr)) return false;
    return (f.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace tecora::ui
