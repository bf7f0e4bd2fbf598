/*
 * Keeps the fixed message window (id 0), the loading window (id 1) and the status panels in one
 * process-wide object, and forwards each change to the interface in use through ui::atual().
 * Updates redraw only while their window is visible, so a value set before it is shown is kept
 * until then. Closing resets the whole Progresso, so the next show starts from defaults.
 */
#include "platform/janelas.h"

#ifdef _WIN32
#include "platform/win32/utf16.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <thread>

#include "platform/ui.h"

namespace tecora {

namespace {

// msgFixa is drawn as window 0, carregando as window 1; painel1 is the status line text and
// usuario the user-name panel.
struct Estado {
    ui::Progresso msgFixa;     // frmMsgFixa
    ui::Progresso carregando;  // frmCarregarDados
    std::string painel1;
    std::string usuario;
};

Estado& estado() {
    static Estado e;
    return e;
}

constexpr const char* LegendaProduto = "Tecora";

}  // namespace

void MostraMensagem(const std::string& texto, int16_t valor) {
    auto& j = estado().msgFixa;
    j.visivel = true;
    j.texto = texto;
    // Zero or less leaves the bar as it was; the maximum is not touched, so a first value shows
    // against the default range 0..100.
    if (valor > 0) {
        j.barraVisivel = true;
        j.valor = valor;
    }
    ui::atual().janela(0, j);
    ui::DoEvents();
}

void AtualizaBarra(int32_t valor, int32_t maximo) {
    auto& j = estado().msgFixa;
    // A maximum below 1 only moves the value, keeping the previous maximum and bar visibility.
    if (maximo >= 1) {
        j.barraVisivel = true;
        j.maximo = maximo;
    }
    j.valor = valor;
    if (j.visivel) ui::atual().janela(0, j);
    ui::DoEvents();
}

void MostraDetalhe(const std::string& texto) {
    auto& j = estado().msgFixa;
    j.texto2 = texto;
    if (j.visivel) ui::atual().janela(0, j);
    ui::DoEvents();
}

void FechaMensagem() {
    auto& j = estado().msgFixa;
    if (j.visivel) {
        // The reset clears texto2 too, ending the detail line from MostraDetalhe; redrawing with
        // visivel false lets the interface hide the window.
        j = ui::Progresso{};
        ui::atual().janela(0, j);
    }
    ui::DoEvents();
}

void MostraCarregando(const std::string& pagina, const std::optional<std::string>& rotulo,
                      const std::optional<std::string>& titulo) {
    auto& j = estado().carregando;
    j.visivel = true;
    j.texto2 = pagina;
    j.texto = rotulo.value_or("Aguarde...");
    j.titulo = titulo.value_or("Carregando Dados");
    ui::atual().janela(1, j);
    ui::DoEvents();
}

void AtualizaCarregando(int32_t valor, int32_t maximo, const std::optional<std::string>& pagina,
                        const std::optional<std::string>& rotulo) {
    auto& j = estado().carregando;
    j.barraVisivel = true;
    j.minimo = 0;
    // A zero maximum becomes 1 so the range is never empty: valor 0 with maximo 0 draws an empty
    // bar at 0%.
    j.maximo = maximo == 0 ? 1 : maximo;
    j.valor = valor;
    if (pagina) j.texto2 = *pagina;
    if (rotulo) j.texto = *rotulo;
    if (j.visivel) ui::atual().janela(1, j);
    ui::DoEvents();
}

void FechaCarregando() {
    auto& j = estado().carregando;
    if (j.visivel) {
        j = ui::Progresso{};
        ui::atual().janela(1, j);
    }
}

void TextoStatus(const std::string& texto, bool aguarde) {
    auto& e = estado();
    // "Gravando" with aguarde true gives "Gravando, por favor aguarde..."; an empty text restores
    // the product caption.
    if (!texto.empty())
        e.painel1 = texto + (aguarde ? ", por favor aguarde..." : "");
    else
        e.painel1 = LegendaProduto;
    ui::atual().status(e.painel1);
    ui::DoEvents();
}

std::string UsuarioStatus() { return estado().usuario; }
std::string StatusPainel1() { return estado().painel1; }
void DefinirStatusPainel1(const std::string& texto) {
    estado().painel1 = texto;
    ui::atual().status(texto);
}
void DefinirUsuarioStatus(const std::string& nome) { estado().usuario = nome; }

void Pausa(float segundos) {
    // A monotonic clock: the wait ends after the given time even across midnight.
    auto fim = std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(segundos));
    // Sleeps in slices of at most 50 ms with events between them: 0.12 s becomes 50, 50 and 20 ms;
    // zero or negative seconds return at once.
    while (std::chrono::steady_clock::now() < fim) {
        ui::DoEvents();
        auto resta = fim - std::chrono::steady_clock::now();
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(resta, std::chrono::milliseconds(50)));
    }
}

void AbrirDocumento(long, const std::string& caminho) {
    if (!ui::atual().interativo()) return;
#ifdef _WIN32
    // The path is the file argument of the shell's "open" verb: no command line is built.
    ::ShellExecuteW(nullptr, L"open", win32::amplo(caminho).c_str(), nullptr, nullptr,
                    SW_SHOWNORMAL);
#else
    // The parent returns without waiting; if fork fails nothing opens, and a child whose exec
    // fails ends through _exit, skipping inherited exit handlers and stdio buffers.
    pid_t p = ::fork();
    if (p == 0) {
        // The path is passed as one argument: no shell sees it.
        ::execlp("xdg-open", "xdg-open", caminho.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
#endif
}

void FechaJanelas() {
    FechaMensagem();
    FechaCarregando();
}

}  // namespace tecora
