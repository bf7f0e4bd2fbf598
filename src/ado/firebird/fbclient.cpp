/*
 * Loads the Firebird client library on first use and resolves each routine listed in
 * TECORA_FBCLIENT_ROTINAS into one shared Api table. Later calls return that table under the same
 * mutex. A missing library or routine raises adErrUnspecified with a per-platform hint on what to
 * install.
 */
#include "ado/firebird/fbclient.h"

#include <memory>
#include <mutex>

#include "ado/driver.h"
#include "platform/ambiente.h"
#include "platform/biblioteca.h"

namespace tecora::ado::driver::fbclient {

namespace {

#ifdef _WIN32
constexpr const char* kNomePadrao = "fbclient.dll";
constexpr const char* kInstalar =
    "instale o cliente do Firebird 3 (ou posterior) de 64 bits, ou copie o fbclient.dll de 64 "
    "bits para a pasta do tecora.exe";
#else
constexpr const char* kNomePadrao = "libfbclient.so.2";
constexpr const char* kInstalar =
    "instale o pacote libfbclient2 (o cliente do Firebird 3 ou posterior)";
#endif

}  // namespace

std::string NomeBiblioteca() { return VariavelAmbiente("TECORA_FBCLIENT").value_or(kNomePadrao); }

const Api& api() {
    static std::mutex m;
    static Api carregada;
    static bool pronta = false;
    std::lock_guard<std::mutex> g(m);
    // pronta is set only after every symbol has been resolved, so a failed load throws and the
    // next call starts again from the beginning.
    if (pronta) return carregada;
    std::string nome = NomeBiblioteca();
    std::string motivo;
    // Never unloaded: the library's own exit handlers run at the end of the process.
    Biblioteca* lib = Biblioteca::Carregar(nome, motivo).release();
    if (!lib)
        erro(adErrUnspecified,
             "A biblioteca cliente do Firebird " + nome + " " + motivo + ": " + kInstalar + ".");
    Api a;
#define TECORA_FBCLIENT_SIMBOLO(rotina)                                     \
    a.rotina = reinterpret_cast<decltype(a.rotina)>(lib->Simbolo(#rotina)); \
    if (!a.rotina)                                                          \
        erro(adErrUnspecified, "A biblioteca cliente do Firebird " + nome + \
                                   " não tem a rotina " #rotina ": " + kInstalar + ".");
    // Expands to one lookup per listed routine and stops at the first one that is missing.
    TECORA_FBCLIENT_ROTINAS(TECORA_FBCLIENT_SIMBOLO)
#undef TECORA_FBCLIENT_SIMBOLO
    carregada = a;
    pronta = true;
    return carregada;
}

}  // namespace tecora::ado::driver::fbclient
