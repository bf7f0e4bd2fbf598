/*
 * Builds one run's log block in memory and appends it to a size-bounded log file. RegistroExecucao
 * collects lines, boxes and counts, each flattened by umaLinha; abertura and bloco format them,
 * cutting lines with cortar. AcrescentarRegistro appends under an exclusive flock, rotating the
 * file through girar when the block would push it past the limit.
 */
#include "platform/registro.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/ambiente.h"
#include "platform/estado.h"

namespace tecora {

namespace {

// Local time as year-month-day hours:minutes:seconds plus the UTC offset.
std::string agora() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
    return buf;
}

// CR LF and lone breaks become " / ": one event, one line of the log.
std::string umaLinha(const std::string& s) {
    std::string r;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r' || s[i] == '\n') {
            // A CR LF pair counts as one break: a, CR LF, b, LF, c gives "a / b / c".
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            r += " / ";
        } else {
            r += s[i];
        }
    }
    return r;
}

// A line of at most RegistroExecucao::LimiteLinha bytes, cut between characters.
std::string cortar(const std::string& s) {
    const size_t limite = RegistroExecucao::LimiteLinha;
    if (s.size() <= limite) return s;
    // Keeps 1960 bytes, leaving 40 for the suffix, and backs off over UTF-8 continuation bytes so
    // no character is split: a 5000-byte ASCII line becomes its first 1960 bytes plus " [... mais
    // 3040 bytes]".
    size_t n = limite - 40;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n) + " [... mais " + std::to_string(s.size() - n) + " bytes]";
}

#ifndef _WIN32
std::string pasta(const std::string& caminho) {
    size_t p = caminho.rfind('/');
    return p == std::string::npos ? "" : caminho.substr(0, p + 1);
}

bool mesmoArquivo(int fd, const std::string& caminho) {
    struct stat a {
    }, b{};
    // Equal device and inode mean the path still names the file open on fd; a missing path gives
    // false.
    return ::fstat(fd, &a) == 0 && ::stat(caminho.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// With manter 3, .3 is deleted, .2 becomes .3, .1 becomes .2 and the file becomes .1, freeing the
// path for a new file. Results of unlink and rename are not checked, so missing old files are
// skipped.
void girar(const std::string& caminho, int manter) {
    if (manter <= 0) {
        ::unlink(caminho.c_str());
        return;
    }
    ::unlink((caminho + "." + std::to_string(manter)).c_str());
    for (int i = manter - 1; i >= 1; --i)
        ::rename((caminho + "." + std::to_string(i)).c_str(),
                 (caminho + "." + std::to_string(i + 1)).c_str());
    ::rename(caminho.c_str(), (caminho + ".1").c_str());
}
#endif

}  // namespace

std::string CaminhoRegistro() {
    if (auto v = VariavelAmbiente("TECORA_LOG")) return *v;
    std::string dir = DiretorioEstado();
    return dir.empty() ? "" : dir + "tecora.log";
}

#ifndef _WIN32
bool AcrescentarRegistro(const std::string& caminho, const std::string& bloco, uint64_t limite,
                         int manter, std::string* erro) {
    // Reads errno when called, which is why errno is saved across close and set by hand where no
    // call set it.
    auto falha = [&](const std::string& oque) {
        if (erro) *erro = oque + " " + caminho + ": " + std::strerror(errno);
        return false;
    };
    if (caminho.empty()) {
        errno = ENOENT;
        return falha("sem pasta para o registro");
    }
    if (std::string dir = pasta(caminho); !dir.empty()) CriarDiretorio(dir);
    // Each attempt reopens the path, since a rotation here or in another run leaves the descriptor
    // on the moved file.
    for (int tentativa = 0; tentativa < 10; ++tentativa) {
        int fd = ::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return falha("não foi possível abrir");
        // The lock only orders the moves to ".1"; the one write keeps blocks whole without it.
        ::flock(fd, LOCK_EX);
        if (!mesmoArquivo(fd, caminho)) {  // moved away by another run meanwhile
            ::close(fd);
            continue;
        }
        struct stat st {};
        ::fstat(fd, &st);
        // Only a non-empty file is rotated, so a block larger than limite still goes into a fresh
        // file instead of rotating forever.
        if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) + bloco.size() > limite) {
            girar(caminho, manter);
            ::close(fd);
            continue;
        }
        ssize_t n = ::write(fd, bloco.data(), bloco.size());
        int e = errno;
        ::close(fd);
        errno = e;
        if (n != static_cast<ssize_t>(bloco.size())) {
            // A short write sets no errno of its own; ENOSPC gives the message a reason.
            if (n >= 0) errno = ENOSPC;
            return falha("não foi possível gravar");
        }
        return true;
    }
    errno = EAGAIN;
    return falha("não foi possível gravar");
}
#endif

RegistroExecucao::RegistroExecucao(const std::string& linhaComando, std::string tipo)
    : inicio_(agora()), tipo_(std::move(tipo)), linhaComando_(umaLinha(linhaComando)) {
    linhas_.push_back("linha de comando: " + umaLinha(linhaComando));
}

void RegistroExecucao::linha(const std::string& texto) { linhas_.push_back(umaLinha(texto)); }

void RegistroExecucao::caixa(const std::string& tipo, const std::string& titulo,
                             const std::string& texto, const std::string& resposta) {
    linhas_.push_back("[" + tipo + "] " + umaLinha(titulo) + ": " + umaLinha(texto) + " -> " +
                      umaLinha(resposta));
}

void RegistroExecucao::contagem(const std::string& nome, const std::string& valor) {
    contagens_.push_back(nome + ": " + umaLinha(valor));
}

std::string RegistroExecucao::abertura() const {
    return cortar("=== início " + tipo_ + " " + inicio_ + " pid " +
                  std::to_string(IdentificadorProcesso()) + ": " + linhaComando_) +
           "\n";
}

// Order is heading, linha and caixa entries as called, counts, then the end line; each is cut and
// given its newline before the total is measured.
std::string RegistroExecucao::bloco(int status) const {
    std::vector<std::string> l;
    l.push_back("=== " + tipo_ + " " + inicio_ + " pid " + std::to_string(IdentificadorProcesso()));
    for (const auto& x : linhas_) l.push_back(x);
    for (const auto& c : contagens_) l.push_back(c);
    l.push_back("=== fim " + agora() + " status " + std::to_string(status));
    size_t total = 0;
    for (auto& x : l) {
        x = cortar(x) + "\n";
        total += x.size();
    }
    if (total <= LimiteBloco) {
        std::string b;
        for (const auto& x : l) b += x;
        return b;
    }
    // The head (what was asked) and the tail (what was done and the status) stay.
    const size_t metade = (LimiteBloco - 200) / 2;
    size_t cabeca = 0, tamanhoCabeca = 0;
    while (cabeca < l.size() && tamanhoCabeca + l[cabeca].size() <= metade)
        tamanhoCabeca += l[cabeca++].size();
    size_t cauda = l.size(), tamanhoCauda = 0;
    while (cauda > cabeca && tamanhoCauda + l[cauda - 1].size() <= metade)
        tamanhoCauda += l[--cauda].size();
    std::string b;
    for (size_t i = 0; i < cabeca; ++i) b += l[i];
    b += "[... " + std::to_string(cauda - cabeca) + " linhas omitidas ...]\n";
    for (size_t i = cauda; i < l.size(); ++i) b += l[i];
    return b;
}

}  // namespace tecora
