// The POSIX side; the Win32 one is win32/instancia.cpp.
#ifndef _WIN32
#include "platform/instancia.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ini.h"
#include "platform/vb.h"

namespace tecora {

namespace {

std::string erroSistema(int e) { return std::strerror(e); }

// Folder identity and file name of the INI file as LerIni opens it. The file itself is no
// identity: every write of a key replaces it by a new file.
bool identidadeIni(const std::string& caminhoIni, dev_t& dev, ino_t& ino, std::string& nome,
                   std::string& motivo) {
    std::string arquivo = ResolverSemCaixa(caminhoIni);
    char* real = ::realpath(arquivo.c_str(), nullptr);
    if (!real) {
        motivo = "Não foi possível identificar o arquivo " + arquivo + ": " + erroSistema(errno);
        return false;
    }
    std::string r = real;
    std::free(real);
    size_t barra = r.rfind('/');
    std::string dir = barra == 0 ? "/" : r.substr(0, barra);
    nome = r.substr(barra + 1);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        motivo = "Não foi possível identificar a pasta " + dir + ": " + erroSistema(errno);
        return false;
    }
    dev = st.st_dev;
    ino = st.st_ino;
    return true;
}

std::optional<std::string> diretorioTrava(const std::string& caminhoIni, std::string& motivo) {
    std::string d;
    try {
        d = LerIniCaminho(SecaoTrava, ChaveDiretorioTrava, std::nullopt, caminhoIni);
    } catch (const VbError& e) {
        motivo = e.descricao() + ".";
        return std::nullopt;
    }
    if (d.empty()) {
        auto padrao = EscolherDiretorioTrava();
        if (!padrao) {
            motivo =
                "Não há pasta de travas comum a todos os usuários (/run/lock, /var/lock, /tmp).";
            return std::nullopt;
        }
        return padrao;
    }
    // A relative folder would depend on where the program was started from.
    if (d[0] != '/') {
        motivo = "A pasta de travas " + d + " não é um caminho absoluto.";
        return std::nullopt;
    }
    return d;
}

}  // namespace

std::optional<std::string> EscolherDiretorioTrava(const std::vector<std::string>& candidatos) {
    for (const auto& d : candidatos) {
        struct stat st {};
        if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if ((st.st_mode & S_IWOTH) && (st.st_mode & S_ISVTX)) return d;
    }
    return std::nullopt;
}

std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo) {
    std::string m;
    dev_t dev{};
    ino_t ino{};
    std::string nome;
    std::optional<std::string> dir;
    if (identidadeIni(caminhoIni, dev, ino, nome, m)) dir = diretorioTrava(caminhoIni, m);
    if (!dir) {
        if (motivo) *motivo = m;
        return std::nullopt;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, "tecora-%" PRIxMAX "-%" PRIxMAX "-%016" PRIx64 ".lock",
                  static_cast<uintmax_t>(dev), static_cast<uintmax_t>(ino), HashNomeTrava(nome));
    return AcrescentaBarra(*dir) + buf;
}

TravaInstalacao::~TravaInstalacao() { Liberar(); }

void TravaInstalacao::Liberar() {
    if (fd_ >= 0) ::close(static_cast<int>(fd_));
    fd_ = -1;
}

EstadoTrava TravaInstalacao::Adquirir(const std::string& caminhoIni) {
    Liberar();
    motivo_.clear();
    auto arq = ArquivoTravaInstalacao(caminhoIni, &motivo_);
    if (!arq) return EstadoTrava::Indisponivel;
    arquivo_ = *arq;
    auto falha = [this](const std::string& texto) {
        motivo_ = texto;
        return EstadoTrava::Indisponivel;
    };
    // The folder may be shared by everyone (sticky /tmp): never follow a link planted under the
    // lock file's name, never take over anything but a plain file, and open an existing file
    // without O_CREAT, which protected_regular refuses for files of other users.
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
        const int modo = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        int fd = ::open(arquivo_.c_str(), modo);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(arquivo_.c_str(), modo | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno == EEXIST) continue;
            // Whatever the umask: a lock file created by one user must be lockable by the others.
            if (fd >= 0) ::fchmod(fd, 0666);
        }
        if (fd < 0) {
            if (errno == ELOOP) return falha(arquivo_ + " é um link simbólico.");
            return falha("Não foi possível abrir " + arquivo_ + ": " + erroSistema(errno));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
            ::close(fd);
            return falha(arquivo_ + " não é um arquivo comum.");
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            int e = errno;
            ::close(fd);
            if (e == EAGAIN || e == EACCES) return EstadoTrava::OutraInstancia;
            return falha("Não foi possível travar " + arquivo_ + ": " + erroSistema(e));
        }
        // The lock counts only on the file that still bears the name: one removed or replaced
        // since we opened it would let another process lock a different file.
        struct stat agora {};
        if (::lstat(arquivo_.c_str(), &agora) == 0 && agora.st_dev == st.st_dev &&
            agora.st_ino == st.st_ino) {
            fd_ = fd;
            return EstadoTrava::Obtida;
        }
        ::close(fd);
    }
    return falha("O arquivo " + arquivo_ + " foi trocado repetidas vezes durante a abertura.");
}

}  // namespace tecora
#endif
