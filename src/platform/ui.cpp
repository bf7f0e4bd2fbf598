/*
 * Holds the process-wide Interface and routes MsgBox, InputBox and DoEvents through it. The
 * instance starts as Batch and is swapped by definir, by the result of escolherPadrao or by
 * ScriptedGuard for a scope. Batch prints boxes on stderr and takes answers in order from the
 * TECORA_ANSWERS file; Terminal asks on standard input and redraws one progress line; Scripted
 * records calls for tests. MsgBox and InputBox report each box and its answer to the observer set
 * by Observar.
 */
#include "platform/ui.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/ambiente.h"
#include "platform/console.h"
#include "platform/io.h"
#include "platform/vb.h"

namespace tecora::ui {

namespace {

std::unique_ptr<Interface>& instancia() {
    // Created on first use, so a box shown before start-up picks an interface goes through batch.
    static std::unique_ptr<Interface> i = criarBatch();
    return i;
}

// CR LF (and a lone CR) become plain line breaks on a terminal or log.
std::string quebras(const std::string& s) {
    std::string r;
    r.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            r += '\n';
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            r += s[i];
        }
    }
    return r;
}

const char* nomeIcone(int flags) {
    // Bits 0x70 hold the icon: vbQuestion | vbYesNo is 36, and 36 & 0x70 is 32, giving "PERGUNTA".
    switch (flags & 0x70) {
        case vbCritical:
            return "ERRO";
        case vbExclamation:
            return "AVISO";
        case vbInformation:
            return "INFORMAÇÃO";
        case vbQuestion:
            return "PERGUNTA";
        default:
            return "MENSAGEM";
    }
}

// Batch: boxes go to stderr; answers come from the TECORA_ANSWERS file, one line each.
class Batch : public Interface {
  public:
    Batch() {
        auto f = VariavelAmbiente("TECORA_ANSWERS");
        // Without the variable, or if the file cannot be read, the queue stays empty: every Yes/No
        // box gets No and every input box is cancelled.
        if (!f) return;
        // The file's whole text, read through the platform (any characters in its name).
        std::string tudo;
        try {
            io::Arquivo a = io::Arquivo::abrir(*f, io::Modo::Leitura);
            tudo.resize(a.tamanho());
            tudo.resize(a.ler(0, tudo.data(), tudo.size()));
        } catch (const io::ErroIo&) {
            return;
        }
        size_t i = 0;
        // Splits on LF and drops one trailing CR; a final newline adds no answer, but an empty
        // line in the middle is an empty answer.
        while (i < tudo.size()) {
            size_t fim = tudo.find('\n', i);
            std::string linha = tudo.substr(i, fim == std::string::npos ? fim : fim - i);
            if (!linha.empty() && linha.back() == '\r') linha.pop_back();
            respostas_.push_back(linha);
            if (fim == std::string::npos) break;
            i = fim + 1;
        }
    }
    int caixa(const std::string& texto, int flags, const std::string& titulo) override {
        EscreverSaida(stderr, std::string("[") + nomeIcone(flags) + "] " + titulo + "\n" +
                                  quebras(texto) + "\n");
        // The low three bits select the buttons; anything but Yes/No returns OK without using an
        // answer.
        if ((flags & 0x7) != vbYesNo) return vbOK;
        std::optional<std::string> r = proxima();
        // Compared after minusculasAscii, so "Sim" and "YES" count; any other text or an exhausted
        // queue means No.
        bool sim = r && (minusculasAscii(*r) == "yes" || minusculasAscii(*r) == "sim" ||
                         minusculasAscii(*r) == "s" || minusculasAscii(*r) == "y");
        EscreverSaida(stderr, sim ? "-> Sim\n" : "-> Não\n");
        return sim ? vbYes : vbNo;
    }
    std::optional<std::string> entrada(const std::string& prompt, const std::string& titulo,
                                       const std::string&) override {
        EscreverSaida(stderr, "[ENTRADA] " + titulo + "\n" + quebras(prompt) + "\n");
        std::optional<std::string> r = proxima();
        // Only the literal line <cancel> cancels; an empty line is an empty answer.
        if (!r || *r == "<cancel>") {
            EscreverSaida(stderr, "-> <cancelado>\n");
            return std::nullopt;
        }
        EscreverSaida(stderr, "-> " + *r + "\n");
        return r;
    }
    void janela(int, const Progresso&) override {}

  private:
    std::optional<std::string> proxima() {
        if (respostas_.empty()) return std::nullopt;
        std::string r = respostas_.front();
        respostas_.pop_front();
        return r;
    }
    std::deque<std::string> respostas_;
};

// Terminal: boxes printed, questions asked on the terminal, a progress bar redrawn in place.
class Terminal : public Interface {
  public:
    int caixa(const std::string& texto, int flags, const std::string& titulo) override {
        limparBarra();
        EscreverSaida(stderr, std::string("\n== ") + nomeIcone(flags) + ": " + titulo + " ==\n" +
                                  quebras(texto) + "\n");
        if ((flags & 0x7) == vbYesNo) {
            // Asks again until the answer is recognised; end of input counts as No.
            for (;;) {
                EscreverSaida(stderr, "[s/n] ");
                std::string linha;
                if (!std::getline(std::cin, linha)) return vbNo;
                linha = minusculasAscii(linha);
                if (linha == "s" || linha == "sim" || linha == "y" || linha == "yes") return vbYes;
                if (linha == "n" || linha == "nao" || linha == "não" || linha == "no") return vbNo;
            }
        }
        EscreverSaida(stderr, "[Enter] ");
        std::string linha;
        std::getline(std::cin, linha);
        return vbOK;
    }
    std::optional<std::string> entrada(const std::string& prompt, const std::string& titulo,
                                       const std::string& padrao) override {
        limparBarra();
        EscreverSaida(stderr, "\n== " + titulo + " ==\n" + quebras(prompt) +
                                  "\n(vazio = " + padrao + "; Ctrl-D cancela) > ");
        std::string linha;
        if (!std::getline(std::cin, linha)) return std::nullopt;
        // An empty line takes the default; end of input (Ctrl-D) cancels.
        return linha.empty() ? padrao : linha;
    }
    void janela(int, const Progresso& p) override {
        // The id is ignored, so both windows share the one line; hiding either erases it.
        if (!p.visivel) {
            limparBarra();
            return;
        }
        std::string linha = p.titulo.empty() ? p.texto : p.titulo + ": " + p.texto;
        if (!p.texto2.empty()) linha += " " + p.texto2;
        if (p.barraVisivel && p.maximo > p.minimo) {
            // Example: valor 45 in 0..100 gives f 0.45, 13 '#' and 17 '.' cells and "45%"; values
            // outside the range are clamped to the ends.
            double f = (p.valor - p.minimo) / (p.maximo - p.minimo);
            if (f < 0) f = 0;
            if (f > 1) f = 1;
            int cheio = static_cast<int>(f * 30);
            linha += " [" + std::string(cheio, '#') + std::string(30 - cheio, '.') + "] " +
                     std::to_string(static_cast<int>(f * 100)) + "%";
        }
        if (linha.size() > 110) linha.resize(110);
        // CR then the erase-line sequence redraws in place; barra_ tells limparBarra that a line
        // is on screen.
        EscreverSaida(stderr, "\r\033[K" + quebras(linha));
        std::fflush(stderr);
        barra_ = true;
    }
    bool interativo() const override { return true; }

  private:
    void limparBarra() {
        if (barra_) EscreverSaida(stderr, "\r\033[K");
        barra_ = false;
    }
    bool barra_ = false;
};

}  // namespace

Interface& atual() { return *instancia(); }
void definir(std::unique_ptr<Interface> nova) { instancia() = std::move(nova); }
std::unique_ptr<Interface> criarTerminal() { return std::make_unique<Terminal>(); }
std::unique_ptr<Interface> criarBatch() { return std::make_unique<Batch>(); }
std::unique_ptr<Interface> escolherPadrao() {
#ifdef _WIN32
    // The answers file always means batch: a run started by a script is answered by it.
    if (!VariavelAmbiente("TECORA_ANSWERS") && desktopPresente()) return criarDesktop();
#endif
    // Questions are read from stdin and shown on stderr, so both must be terminals.
    if (isatty(STDIN_FILENO) && isatty(STDERR_FILENO)) return criarTerminal();
    return criarBatch();
}

namespace {
// Empty until Observar sets it; setting an empty function stops reporting.
Observador observador;

const char* nomeResposta(int r) {
    return r == vbYes ? "Sim" : r == vbNo ? "Não" : r == vbCancel ? "Cancelar" : "OK";
}
}  // namespace

int MsgBox(const std::string& texto, int flags, const std::string& titulo) {
    int r = atual().caixa(texto, flags, titulo);
    if (observador) observador(nomeIcone(flags), titulo, texto, nomeResposta(r));
    return r;
}

void Observar(Observador o) { observador = std::move(o); }

std::string InputBox(const std::string& prompt, const std::string& titulo,
                     const std::string& padrao) {
    std::optional<std::string> r = atual().entrada(prompt, titulo, padrao);
    if (observador) observador("ENTRADA", titulo, prompt, r ? *r : "<cancelado>");
    // A cancel reaches the observer as "<cancelado>" but the caller gets "", the same as an empty
    // answer.
    return r.value_or("");
}
void DoEvents() { atual().eventos(); }

int Scripted::caixa(const std::string& texto, int flags, const std::string& titulo) {
    caixas.push_back({texto, flags, titulo});
    // Every box is recorded first; only Yes/No boxes use the queue, and an empty queue answers No.
    if ((flags & 0x7) != vbYesNo) return vbOK;
    if (respostas.empty()) return vbNo;
    int r = respostas.front();
    respostas.pop_front();
    return r;
}

std::optional<std::string> Scripted::entrada(const std::string& prompt, const std::string&,
                                             const std::string&) {
    entradas.push_back(prompt);
    if (textos.empty()) return std::nullopt;
    auto r = textos.front();
    textos.pop_front();
    return r;
}

ScriptedGuard::ScriptedGuard() {
    auto novo = std::make_unique<Scripted>();
    // Taken before the move so it points at the object being installed; it refers to it while it
    // stays installed.
    s_ = novo.get();
    anterior_ = std::move(instancia());
    // The previous interface is kept and put back by the destructor, so nested guards must end in
    // reverse order.
    instancia() = std::move(novo);
}

ScriptedGuard::~ScriptedGuard() { instancia() = std::move(anterior_); }

}  // namespace tecora::ui
