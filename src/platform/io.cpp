#include "platform/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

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

// The kept writes of one file, in whole pages; `disco` is the file's size on disk when first
// opened, `tamanho` its size with the kept writes.
struct Arquivo::Retidas {
    uint64_t disco = 0, tamanho = 0;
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

Arquivo Arquivo::abrir(const std::string& caminho, Modo modo) {
    int flags = O_CLOEXEC;
    switch (modo) {
        case Modo::Leitura:
            flags |= O_RDONLY;
            break;
        case Modo::LeituraEscrita:
            flags |= O_RDWR;
            break;
        case Modo::Criar:
            flags |= O_RDWR | O_CREAT | O_TRUNC;
            break;
    }
    int fd = ::open(caminho.c_str(), flags, 0666);
    if (fd < 0) throw ErroIo(errno, textoErro("não foi possível abrir", caminho, errno));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw ErroIo(EISDIR, textoErro("não foi possível abrir", caminho, EISDIR));
    }
    Arquivo a;
    a.fd_ = fd;
    a.gravavel_ = modo != Modo::Leitura;
    a.caminho_ = caminho;
    if (reter && modo == Modo::LeituraEscrita) {
        auto& r =
            retidasPorArquivo[{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}];
        if (!r) {
            r = std::make_shared<Retidas>();
            r->disco = r->tamanho = static_cast<uint64_t>(st.st_size);
        }
        a.retidas_ = r;
    }
    return a;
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
    if (fd_ >= 0) ::close(fd_);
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
    if (pos >= r.tamanho) return 0;
    n = static_cast<size_t>(std::min<uint64_t>(n, r.tamanho - pos));
    auto* p = static_cast<char*>(buf);
    size_t doDisco = pos < r.disco ? static_cast<size_t>(std::min<uint64_t>(n, r.disco - pos)) : 0;
    size_t lidos = doDisco ? lerDisco(pos, p, doDisco) : 0;
    std::memset(p + lidos, 0, n - lidos);
    for (uint64_t pg = pos / kPagina * kPagina; pg < pos + n; pg += kPagina) {
        auto it = r.paginas.find(pg);
        if (it == r.paginas.end()) continue;
        uint64_t ini = std::max(pos, pg), fim = std::min(pos + n, pg + kPagina);
        std::memcpy(p + (ini - pos), it->second.data() + (ini - pg), fim - ini);
    }
    return n;
}

size_t Arquivo::lerDisco(uint64_t pos, void* buf, size_t n) {
    size_t feito = 0;
    auto* p = static_cast<char*>(buf);
    while (feito < n) {
        ssize_t r = ::pread(fd_, p + feito, n - feito, static_cast<off_t>(pos + feito));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ErroIo(errno, textoErro("erro de leitura em", caminho_, errno));
        }
        if (r == 0) break;
        feito += static_cast<size_t>(r);
    }
    return feito;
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
    if (retidas_) {
        Retidas& r = *retidas_;
        const auto* q = static_cast<const char*>(buf);
        for (uint64_t pg = pos / kPagina * kPagina; pg < pos + n; pg += kPagina) {
            auto it = r.paginas.find(pg);
            if (it == r.paginas.end()) {
                std::string pagina(kPagina, '\0');
                if (pg < r.disco)
                    lerDisco(pg, pagina.data(),
                             static_cast<size_t>(std::min<uint64_t>(kPagina, r.disco - pg)));
                it = r.paginas.emplace(pg, std::move(pagina)).first;
            }
            uint64_t ini = std::max(pos, pg), fim = std::min(pos + n, pg + kPagina);
            std::memcpy(it->second.data() + (ini - pg), q + (ini - pos), fim - ini);
        }
        r.tamanho = std::max(r.tamanho, pos + n);
        return;
    }
    size_t feito = 0;
    const auto* p = static_cast<const char*>(buf);
    while (feito < n) {
        size_t pedir = n - feito;
        if (curta) {
            if (feito > 0) throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
            pedir = n / 2;
            if (pedir == 0)
                throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
        }
        ssize_t r = ::pwrite(fd_, p + feito, pedir, static_cast<off_t>(pos + feito));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ErroIo(errno, textoErro("erro de gravação em", caminho_, errno));
        }
        if (r == 0) throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
        feito += static_cast<size_t>(r);
    }
}

uint64_t Arquivo::tamanho() const {
    if (retidas_) return retidas_->tamanho;
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw ErroIo(errno, textoErro("erro ao consultar", caminho_, errno));
    return static_cast<uint64_t>(st.st_size);
}

Identidade Arquivo::identidade() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void Arquivo::sincronizar() {
    if (retidas_) return;
    if (::fsync(fd_) != 0 && errno != EINVAL)
        throw ErroIo(errno, textoErro("erro ao sincronizar", caminho_, errno));
}

Arquivo::Trava Arquivo::travar(uint64_t inicio, uint64_t n, bool exclusiva) {
    struct flock fl {};
    fl.l_type = exclusiva ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(inicio);
    fl.l_len = static_cast<off_t>(n);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return Trava::Obtida;
    return errno == EAGAIN || errno == EACCES ? Trava::Ocupada : Trava::Falhou;
}

void Arquivo::destravar(uint64_t inicio, uint64_t n) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(inicio);
    fl.l_len = static_cast<off_t>(n);
    ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool arquivoRegular(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool existe(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0;
}

std::vector<std::string> nomesNoDiretorio(const std::string& diretorio) {
    std::vector<std::string> nomes;
    DIR* d = ::opendir(diretorio.c_str());
    if (!d) return nomes;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") nomes.push_back(std::move(n));
    }
    ::closedir(d);
    return nomes;
}

void renomear(const std::string& de, const std::string& para) {
    if (::rename(de.c_str(), para.c_str()) != 0)
        throw ErroIo(errno, textoErro("não foi possível renomear para", para, errno));
}

void remover(const std::string& caminho) noexcept { ::unlink(caminho.c_str()); }

bool diretorioGravavel(const std::string& diretorio) {
    ::mkdir(diretorio.c_str(), 0770);
    return ::access(diretorio.c_str(), W_OK | X_OK) == 0;
}

void sincronizarDiretorio(const std::string& diretorio) noexcept {
    int fd = ::open(diretorio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void escreverArquivo(const std::string& caminho, const std::string& conteudo) {
    Arquivo a = Arquivo::abrir(caminho, Modo::Criar);
    a.escrever(0, conteudo.data(), conteudo.size());
    a.sincronizar();
}

}  // namespace tecora::io
