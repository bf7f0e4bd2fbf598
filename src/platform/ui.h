// The user-interface stand-in: every message box, question, input box, progress window and
// status line goes through one interface with three implementations (terminal, batch,
// scripted for tests). Texts are passed exactly as the system words them, CR LF included.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tecora::ui {

// MsgBox flags and results, with VB's values.
constexpr int vbOKOnly = 0;
constexpr int vbYesNo = 4;
constexpr int vbCritical = 16;
constexpr int vbQuestion = 32;
constexpr int vbExclamation = 48;
constexpr int vbInformation = 64;
constexpr int vbOK = 1;
constexpr int vbCancel = 2;
constexpr int vbYes = 6;
constexpr int vbNo = 7;

// What a window shows; the jobs' progress windows and the status bar are kept here so that
// every implementation can render them (or not) as it sees fit.
struct Progresso {
    bool visivel = false;
    std::string texto;   // label text
    std::string texto2;  // second label (loading window)
    std::string titulo;  // caption (loading window)
    bool barraVisivel = false;
    double minimo = 0, maximo = 100, valor = 0;
};

class Interface {
  public:
    virtual ~Interface() = default;
    // A modal message box; returns vbOK, vbYes or vbNo.
    virtual int caixa(const std::string& texto, int flags, const std::string& titulo) = 0;
    // An input box; nullopt when cancelled.
    virtual std::optional<std::string> entrada(const std::string& prompt, const std::string& titulo,
                                               const std::string& padrao) = 0;
    // The fixed message window (id 0) or the loading window (id 1) changed.
    virtual void janela(int id, const Progresso& estado) = 0;
    // Status line text changed.
    virtual void status(const std::string& texto) { (void)texto; }
    // Let pending window events run.
    virtual void eventos() {}
    // Whether a person is at the terminal (shell open and similar are only offered then).
    virtual bool interativo() const { return false; }
};

// The implementation in use (batch until start-up chooses).
Interface& atual();
void definir(std::unique_ptr<Interface> nova);
// Windows: the desktop when there is one and TECORA_ANSWERS is not set. Then terminal when
// stdin and stderr are terminals, else batch.
std::unique_ptr<Interface> escolherPadrao();
std::unique_ptr<Interface> criarTerminal();
std::unique_ptr<Interface> criarBatch();  // answers from the file named by TECORA_ANSWERS
#ifdef _WIN32
// The system's message boxes, an input dialog and progress windows on the user's desktop.
std::unique_ptr<Interface> criarDesktop();
// The program runs in a window station that a user sees (not a service's).
bool desktopPresente();
#endif

// VB-style shortcuts over atual().
int MsgBox(const std::string& texto, int flags = vbOKOnly, const std::string& titulo = "Tecora");
std::string InputBox(const std::string& prompt, const std::string& titulo = "Tecora",
                     const std::string& padrao = "");  // "" when cancelled, as in VB
void DoEvents();
// Sees every box and input box through MsgBox and InputBox with the answer it got (the run
// log): kind ("ERRO", "PERGUNTA", "ENTRADA", ...), title, text, answer. An empty one stops it.
using Observador = std::function<void(const std::string& tipo, const std::string& titulo,
                                      const std::string& texto, const std::string& resposta)>;
void Observar(Observador observador);

// Records every box and serves queued answers; for tests.
class Scripted : public Interface {
  public:
    struct Caixa {
        std::string texto;
        int flags;
        std::string titulo;
    };
    std::vector<Caixa> caixas;
    std::vector<std::string> entradas;  // prompts of input boxes
    std::deque<int> respostas;          // answers for Yes/No boxes (vbYes/vbNo); default vbNo
    std::deque<std::optional<std::string>> textos;  // answers for input boxes; default cancel
    std::vector<std::string> statusLinhas;
    std::vector<std::pair<int, Progresso>> janelas;  // every window change
    bool guardarJanelas = true;  // off where nothing reads them (a benchmark's long runs)

    int caixa(const std::string& texto, int flags, const std::string& titulo) override;
    std::optional<std::string> entrada(const std::string& prompt, const std::string& titulo,
                                       const std::string& padrao) override;
    void janela(int id, const Progresso& estado) override {
        if (guardarJanelas) janelas.emplace_back(id, estado);
    }
    void status(const std::string& texto) override { statusLinhas.push_back(texto); }
};

// Installs a Scripted interface for the lifetime of the guard and restores the previous one.
class ScriptedGuard {
  public:
    ScriptedGuard();
    ~ScriptedGuard();
    ScriptedGuard(const ScriptedGuard&) = delete;
    ScriptedGuard& operator=(const ScriptedGuard&) = delete;
    Scripted& operator*() { return *s_; }
    Scripted* operator->() { return s_; }

  private:
    Scripted* s_;
    std::unique_ptr<Interface> anterior_;
};

}  // namespace tecora::ui
