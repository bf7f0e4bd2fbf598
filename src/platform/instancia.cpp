// The POSIX side; the Win32 one is win32/instancia.cpp.
#ifndef _WIN32
#include "platform/instancia.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

// "usuário nobody (uid 65534)": the name alone may be ambiguous or missing in a container.
std::string usuario(uid_t uid) {
    std::array<char, 4096> buf{};
    struct passwd pw {};
    struct passwd* r = nullptr;
    std::string nome;
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &r) == 0 && r && r->pw_name)
        nome = std::string(r->pw_name) + " ";
    return "usuário " + nome + "(uid " + std::to_string(uid) + ")";
}

std::string modo(mode_t m) {
    char b[8];
    std::snprintf(b, sizeof b, "%04o", static_cast<unsigned>(m & 07777));
    return b;
}

std::string tipo(mode_t m) {
    if (S_ISLNK(m)) return "um link simbólico";
    if (S_ISDIR(m)) return "uma pasta";
    if (S_ISFIFO(m)) return "um fifo";
    if (S_ISSOCK(m)) return "um socket";
    if (S_ISCHR(m) || S_ISBLK(m)) return "um dispositivo";
    return "um arquivo especial";
}

// The installation as the lock sees it: the real folder and name of its INI file, the folder's
// identity and the file's owner. The INI file itself is no identity: every write of a key
// replaces it by a new file.
struct Instalacao {
    std::string pasta, nome;
    dev_t dev{};
    ino_t ino{};
    uid_t dono{};
};

bool identificar(const std::string& caminhoIni, Instalacao& i, std::string& motivo) {
    std::string arquivo = ResolverSemCaixa(caminhoIni);
    char* real = ::realpath(arquivo.c_str(), nullptr);
    if (!real) {
        motivo = "Não foi possível identificar o arquivo " + arquivo + ": " + erroSistema(errno);
        return false;
    }
    std::string r = real;
    std::free(real);
    size_t barra = r.rfind('/');
    i.pasta = barra == 0 ? "/" : r.substr(0, barra);
    i.nome = r.substr(barra + 1);
    struct stat st {};
    if (::stat(r.c_str(), &st) != 0) {
        motivo = "Não foi possível identificar o arquivo " + r + ": " + erroSistema(errno);
        return false;
    }
    i.dono = st.st_uid;
    if (::stat(i.pasta.c_str(), &st) != 0) {
        motivo = "Não foi possível identificar a pasta " + i.pasta + ": " + erroSistema(errno);
        return false;
    }
    i.dev = st.st_dev;
    i.ino = st.st_ino;
    return true;
}

// The lock file and its folder. Beside the INI file the name is the INI's own; in a folder the
// installation names, which other installations may share, it is the INI folder's identity
// and a hash of the INI's name, so that every path to the same installation meets one lock.
std::optional<std::string> localizar(const std::string& caminhoIni, Instalacao& i,
                                     std::string& pasta, std::string& motivo) {
    if (!identificar(caminhoIni, i, motivo)) return std::nullopt;
    std::string d;
    try {
        d = LerIniCaminho(SecaoTrava, ChaveDiretorioTrava, std::nullopt, caminhoIni);
    } catch (const VbError& e) {
        motivo = e.descricao() + ".";
        return std::nullopt;
    }
    char buf[96];
    if (d.empty()) {
        pasta = i.pasta;
        std::string nome = i.nome;
        // Within the file system's 255 bytes of a name.
        if (nome.size() > 200) {
            std::snprintf(buf, sizeof buf, "%016" PRIx64, HashNomeTrava(i.nome));
            nome = buf;
        }
        return AcrescentaBarra(pasta) + ".tecora-" + nome + ".lock";
    }
    // A relative folder would depend on where the program was started from.
    if (d[0] != '/') {
        motivo = "A pasta de travas " + d + " não é um caminho absoluto.";
        return std::nullopt;
    }
    pasta = d;
    std::snprintf(buf, sizeof buf, "tecora-%" PRIxMAX "-%" PRIxMAX "-%016" PRIx64 ".lock",
                  static_cast<uintmax_t>(i.dev), static_cast<uintmax_t>(i.ino),
                  HashNomeTrava(i.nome));
    return AcrescentaBarra(d) + buf;
}

// Who may own the lock and its folder: whoever may run the installation.
bool confiavel(uid_t uid, const Instalacao& i) {
    return uid == ::geteuid() || uid == 0 || uid == i.dono;
}

// The folder must keep the lock file to those users: nobody else may remove or replace it.
std::string problemaPasta(const std::string& pasta, const std::string& arquivo,
                          const Instalacao& i) {
    struct stat st {};
    if (::stat(pasta.c_str(), &st) != 0)
        return "Não foi possível abrir " + arquivo + ": " + erroSistema(errno) + ".";
    if (!S_ISDIR(st.st_mode)) return "A pasta de travas " + pasta + " não é uma pasta.";
    if (!confiavel(st.st_uid, i))
        return "A pasta de travas " + pasta + " pertence ao " + usuario(st.st_uid) +
               ", que poderia trocar a trava: use uma pasta do usuário que executa a instalação "
               "ou de root ([TECORA] DIRETORIO_TRAVA).";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
        return "Outros usuários podem apagar ou trocar arquivos na pasta de travas " + pasta +
               " (modo " + modo(st.st_mode) +
               ", sem o bit sticky): tire deles a permissão de gravação, ou use uma pasta só do "
               "usuário que executa a instalação ([TECORA] DIRETORIO_TRAVA).";
    return "";
}

// What forbids using the thing found at the lock's place ("" when it may be used). A plain
// file of a trusted owner that others could open (`abertoAOutros`) may be used only to be
// replaced: whoever opened it meanwhile could lock it whenever they like.
std::string problemaArquivo(const std::string& arquivo, const struct stat& st, const Instalacao& i,
                            bool& abertoAOutros) {
    abertoAOutros = false;
    if (!S_ISREG(st.st_mode))
        return arquivo + " é " + tipo(st.st_mode) + " do " + usuario(st.st_uid) +
               ", não uma trava: remova-o.";
    if (!confiavel(st.st_uid, i))
        return "A trava " + arquivo + " pertence ao " + usuario(st.st_uid) +
               "; só o usuário que executa, root e o dono do INI podem ter a trava: remova-a.";
    if (st.st_nlink != 1)
        return "A trava " + arquivo + " tem outros nomes (links físicos): remova-a.";
    abertoAOutros = (st.st_mode & 0066) != 0;
    return "";
}

std::string travadaAberta(const std::string& arquivo, const struct stat& st) {
    return "A trava " + arquivo + " do " + usuario(st.st_uid) +
           " pode ser aberta por outros usuários (modo " + modo(st.st_mode) +
           ") e está travada por outro processo: encerre-o ou remova a trava.";
}

std::string semAcesso(const std::string& arquivo, const struct stat& st) {
    return "A trava " + arquivo + " pertence ao " + usuario(st.st_uid) + " e o " +
           usuario(::geteuid()) +
           " não pode abri-la: execute a instalação como esse usuário ou como root.";
}

std::string semCriar(const std::string& arquivo, const std::string& pasta, int e) {
    return "Não foi possível criar a trava " + arquivo + ": " + erroSistema(e) + ". Dê ao " +
           usuario(::geteuid()) + " permissão de gravação na pasta " + pasta +
           " ou defina [TECORA] DIRETORIO_TRAVA.";
}

// Whether this user may remove the file `st` from `pasta` (a sticky folder keeps others' files).
bool podeRemover(const std::string& pasta, const struct stat& st) {
    struct stat p {};
    if (::stat(pasta.c_str(), &p) != 0 ||
        ::faccessat(AT_FDCWD, pasta.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
        return false;
    uid_t eu = ::geteuid();
    return !(p.st_mode & S_ISVTX) || eu == 0 || eu == st.st_uid || eu == p.st_uid;
}

// The name still leads to the file behind `fd`.
bool mesmoArquivo(int fd, const std::string& arquivo) {
    struct stat a {
    }, b{};
    return ::fstat(fd, &a) == 0 && ::lstat(arquivo.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

}  // namespace

std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo) {
    Instalacao i;
    std::string pasta, m;
    auto r = localizar(caminhoIni, i, pasta, m);
    if (!r && motivo) *motivo = m;
    return r;
}

TravaInstalacao::~TravaInstalacao() { Liberar(); }

void TravaInstalacao::Liberar() {
    if (fd_ < 0) return;
    int fd = static_cast<int>(fd_);
    // Removed while still held: a run that opened the file meanwhile finds, once it has the
    // lock, that the name is gone and starts over with a new file.
    if (mesmoArquivo(fd, arquivo_)) ::unlink(arquivo_.c_str());
    ::close(fd);
    fd_ = -1;
}

EstadoTrava TravaInstalacao::Adquirir(const std::string& caminhoIni) {
    Liberar();
    motivo_.clear();
    arquivo_.clear();
    Instalacao inst;
    std::string pasta;
    auto arq = localizar(caminhoIni, inst, pasta, motivo_);
    if (!arq) return EstadoTrava::Indisponivel;
    arquivo_ = *arq;
    auto falha = [this](const std::string& texto) {
        motivo_ = texto;
        return EstadoTrava::Indisponivel;
    };
    if (std::string p = problemaPasta(pasta, arquivo_, inst); !p.empty()) return falha(p);
    // Never follow a link planted under the lock's name, never take over anything but a plain
    // file, and open an existing file without O_CREAT, which protected_regular refuses for
    // files of other users in a sticky folder.
    for (int tentativa = 0; tentativa < 8; ++tentativa) {
        const int abertura = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
        bool criado = false;
        int fd = ::open(arquivo_.c_str(), abertura);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(arquivo_.c_str(), abertura | O_CREAT | O_EXCL, 0600);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0) return falha(semCriar(arquivo_, pasta, errno));
            criado = true;
        }
        if (fd < 0) {
            int e = errno;
            struct stat st {};
            if (::lstat(arquivo_.c_str(), &st) != 0) continue;  // gone meanwhile
            bool aberto = false;
            if (std::string p = problemaArquivo(arquivo_, st, inst, aberto); !p.empty())
                return falha(p);
            if (e == EACCES) return falha(semAcesso(arquivo_, st));
            return falha("Não foi possível abrir " + arquivo_ + ": " + erroSistema(e) + ".");
        }
        if (criado) {
            // Whatever the umask. Made by root for another user's installation, it is that
            // user's, so that their own runs can open it.
            ::fchmod(fd, 0600);
            if (::geteuid() == 0 && inst.dono != 0) ::fchown(fd, inst.dono, static_cast<gid_t>(-1));
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            return falha("Não foi possível abrir " + arquivo_ + ": " + erroSistema(e) + ".");
        }
        bool aberto = false;
        if (std::string p = problemaArquivo(arquivo_, st, inst, aberto); !p.empty()) {
            ::close(fd);
            return falha(p);
        }
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            int e = errno;
            ::close(fd);
            if (e != EAGAIN && e != EACCES)
                return falha("Não foi possível travar " + arquivo_ + ": " + erroSistema(e) + ".");
            // Anyone may hold a file that anyone could open: no proof of another run.
            if (aberto) return falha(travadaAberta(arquivo_, st));
            return EstadoTrava::OutraInstancia;
        }
        // The lock counts only on the file that still bears the name: one removed or replaced
        // since we opened it would let another process lock a different file.
        if (!mesmoArquivo(fd, arquivo_)) {
            ::close(fd);
            continue;
        }
        if (aberto) {
            // Held by us, it goes; the next turn makes a file only its owner can open.
            if (::unlink(arquivo_.c_str()) != 0) {
                int e = errno;
                ::close(fd);
                return falha("A trava " + arquivo_ + " do " + usuario(st.st_uid) +
                             " pode ser aberta por outros usuários (modo " + modo(st.st_mode) +
                             ") e o " + usuario(::geteuid()) +
                             " não pode substituí-la: " + erroSistema(e) + ". Remova-a.");
            }
            ::close(fd);
            continue;
        }
        fd_ = fd;
        return EstadoTrava::Obtida;
    }
    return falha("O arquivo " + arquivo_ + " foi trocado repetidas vezes durante a abertura.");
}

ExameTrava ExaminarTrava(const std::string& caminhoIni) {
    ExameTrava r;
    Instalacao inst;
    std::string pasta;
    auto arq = localizar(caminhoIni, inst, pasta, r.texto);
    if (!arq) return r;
    r.arquivo = *arq;
    if (r.texto = problemaPasta(pasta, r.arquivo, inst); !r.texto.empty()) return r;
    struct stat st {};
    if (::lstat(r.arquivo.c_str(), &st) != 0) {
        int e = errno;
        if (e == ENOENT && ::faccessat(AT_FDCWD, pasta.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
            e = errno;
        if (e != ENOENT) {
            r.texto = semCriar(r.arquivo, pasta, e);
            return r;
        }
        r.situacao = ExameTrava::Livre;
        r.texto = "livre; cada execução a cria com modo 0600 e a remove no fim";
        return r;
    }
    bool aberto = false;
    if (r.texto = problemaArquivo(r.arquivo, st, inst, aberto); !r.texto.empty()) return r;
    int fd = ::open(r.arquivo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        r.texto = errno == EACCES
                      ? semAcesso(r.arquivo, st)
                      : "Não foi possível abrir " + r.arquivo + ": " + erroSistema(errno) + ".";
        return r;
    }
    // Asking needs no write access and takes nothing.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool emUso = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    if (emUso && aberto) {
        r.texto = travadaAberta(r.arquivo, st);
    } else if (emUso) {
        r.situacao = ExameTrava::EmUso;
        r.texto = "outra execução da instalação está em andamento";
    } else if (aberto && !podeRemover(pasta, st)) {
        r.texto = "A trava " + r.arquivo + " do " + usuario(st.st_uid) +
                  " pode ser aberta por outros usuários (modo " + modo(st.st_mode) + ") e o " +
                  usuario(::geteuid()) + " não pode substituí-la: remova-a.";
    } else if (aberto) {
        r.situacao = ExameTrava::Substituir;
        r.texto = "pode ser aberta por outros usuários (modo " + modo(st.st_mode) +
                  "): a próxima execução a troca por uma trava só do dono";
    } else {
        r.situacao = ExameTrava::Livre;
        r.texto = "livre (deixada por uma execução interrompida; a próxima a usa)";
    }
    return r;
}

}  // namespace tecora
#endif
