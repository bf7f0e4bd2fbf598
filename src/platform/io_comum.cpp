// What the file interface does the same on every system: the test hook that makes a chosen read
// or write fail, and the writes a run keeps in memory instead of the disk. The system's own
// reads, writes and sizes are in io.cpp (POSIX) and win32/io.cpp.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "platform/io.h"
#include "platform/sistema.h"

namespace tecora::io {

namespace {

Falhas falhas;
bool falhasAtivas = false;
int64_t leituras = 0;
int64_t escritas = 0;

std::string textoErro(const std::string& acao, const std::string& caminho, int e) {
    return acao + " " + caminho + ": " + std::strerror(e);
}

constexpr uint64_t kPagina = 4096;

}  // namespace

// The kept writes of one file, in whole pages, and the end of the last one. What is not kept is
// read from the disk as it is now, so that another program's appends are seen.
struct Arquivo::Retidas {
    uint64_t tamanho = 0;
    std::map<uint64_t, std::string> paginas;
};

namespace {

bool reter = false;
std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<Arquivo::Retidas>> retidasPorArquivo;

}  // namespace

void reterEscritas(bool sim) {
    reter = sim;
    retidasPorArquivo.clear();
}

bool escritasRetidas() { return reter; }

void definirFalhas(const Falhas& f) {
    falhas = f;
    falhasAtivas = true;
    leituras = 0;
    escritas = 0;
}

void limparFalhas() {
    falhas = Falhas{};
    falhasAtivas = false;
}

int64_t leiturasContadas() { return leituras; }
int64_t escritasContadas() { return escritas; }

void Arquivo::reterSeNecessario(Modo modo) {
    if (!reter || modo != Modo::LeituraEscrita) return;
    Identidade id = identidade();
    auto& r = retidasPorArquivo[{id.volume, id.arquivo}];
    if (!r) r = std::make_shared<Retidas>();
    retidas_ = r;
}

Arquivo::~Arquivo() { fechar(); }

Arquivo::Arquivo(Arquivo&& o) noexcept
    : fd_(o.fd_),
      gravavel_(o.gravavel_),
      caminho_(std::move(o.caminho_)),
      retidas_(std::move(o.retidas_)) {
    o.fd_ = -1;
}

Arquivo& Arquivo::operator=(Arquivo&& o) noexcept {
    if (this != &o) {
        fechar();
        fd_ = o.fd_;
        gravavel_ = o.gravavel_;
        caminho_ = std::move(o.caminho_);
        retidas_ = std::move(o.retidas_);
        o.fd_ = -1;
    }
    return *this;
}

void Arquivo::fechar() {
    if (fd_ != -1) fecharDisco();
    fd_ = -1;
    retidas_.reset();
}

size_t Arquivo::ler(uint64_t pos, void* buf, size_t n) {
    ++leituras;
    if (falhasAtivas && falhas.leituraFalha > 0 && leituras == falhas.leituraFalha)
        throw ErroIo(EIO, textoErro("erro de leitura em", caminho_, EIO));
    if (!retidas_) return lerDisco(pos, buf, n);
    // The disk's bytes as they were, then the kept pages over them.
    const Retidas& r = *retidas_;
    uint64_t fim = tamanho();
    if (pos >= fim) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, fim - pos));
    auto* p = static_cast<char*>(buf);
    size_t lidos = lerDisco(pos, p, n);
    std::memset(p + lidos, 0, n - lidos);
    for (uint64_t pg = pos / kPagina * kPagina; pg < pos + n; pg += kPagina) {
        auto it = r.paginas.find(pg);
        if (it == r.paginas.end()) continue;
        uint64_t ini = std::max(pos, pg), fim = std::min(pos + n, pg + kPagina);
        std::memcpy(p + (ini - pos), it->second.data() + (ini - pg), fim - ini);
    }
    return n;
}

void Arquivo::lerExato(uint64_t pos, void* buf, size_t n) {
    if (ler(pos, buf, n) != n)
        throw ErroIo(EIO, "arquivo truncado: " + caminho_ + " (faltam bytes na posição " +
                              std::to_string(pos) + ")");
}

void Arquivo::escrever(uint64_t pos, const void* buf, size_t n) {
    ++escritas;
    if (falhasAtivas) {
        if (falhas.pararAposEscritas >= 0 && escritas > falhas.pararAposEscritas)
            throw ErroIo(EIO, textoErro("erro de gravação em", caminho_, EIO));
        if (falhas.escritaFalha > 0 && escritas == falhas.escritaFalha)
            throw ErroIo(EIO, textoErro("erro de gravação em", caminho_, EIO));
    }
    bool curta = falhasAtivas && falhas.escritaCurta > 0 && escritas == falhas.escritaCurta;
    if (!retidas_) {
        escreverDisco(pos, buf, n, curta);
        return;
    }
    Retidas& r = *retidas_;
    const auto* q = static_cast<const char*>(buf);
    for (uint64_t pg = pos / kPagina * kPagina; pg < pos + n; pg += kPagina) {
        auto it = r.paginas.find(pg);
        if (it == r.paginas.end()) {
            std::string pagina(kPagina, '\0');
            lerDisco(pg, pagina.data(), kPagina);
            it = r.paginas.emplace(pg, std::move(pagina)).first;
        }
        uint64_t ini = std::max(pos, pg), fim = std::min(pos + n, pg + kPagina);
        std::memcpy(it->second.data() + (ini - pg), q + (ini - pos), fim - ini);
    }
    r.tamanho = std::max(r.tamanho, pos + n);
}

uint64_t Arquivo::tamanho() const {
    uint64_t disco = tamanhoDisco();
    return retidas_ ? std::max(disco, retidas_->tamanho) : disco;
}

void Arquivo::sincronizar() {
    if (!retidas_) sincronizarDisco();
}

std::string pastaAcima(const std::string& caminho) {
    auto separador = [](char c) { return std::strchr(sistema::kSeparadores, c) != nullptr; };
    auto raizDeDrive = [](const std::string& c) { return c.size() == 3 && c[1] == ':'; };
    std::string c = caminho;
    while (c.size() > 1 && separador(c.back()) && !raizDeDrive(c)) c.pop_back();
    size_t p = c.find_last_of(sistema::kSeparadores);
    if (p == std::string::npos) return "";
    // The root keeps its separator: "/" above "/home", "C:\" above "C:\dados".
    if (p == 0) return c.substr(0, 1);
    if (p == 2 && c[1] == ':') return c.substr(0, 3);
    return c.substr(0, p);
}

}  // namespace tecora::io
