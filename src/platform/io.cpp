// The POSIX side; the Win32 one is win32/io.cpp.
#ifndef _WIN32
#include "platform/io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tecora::io {

namespace {

// Builds the ErroIo text as action, path, then the system's wording of the errno, e.g. "erro de
// leitura em /dados/x.dbf: " followed by the text of EIO.
std::string textoErro(const std::string& acao, const std::string& caminho, int e) {
    return acao + " " + caminho + ": " + std::strerror(e);
}

}  // namespace

// Maps the mode to open flags. O_CLOEXEC keeps the descriptor out of any program this process
// starts. Leitura is the only mode that leaves the file not writable.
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
        case Modo::CriarNovo:
            flags |= O_RDWR | O_CREAT | O_EXCL;
            break;
    }
    // The 0666 is narrowed by the process umask and matters only when Criar or CriarNovo creates
    // the file.
    int fd = ::open(caminho.c_str(), flags, 0666);
    if (fd < 0) throw ErroIo(errno, textoErro("não foi possível abrir", caminho, errno));
    struct stat st {};
    // Opening a folder read-only succeeds on POSIX, so it is refused here as EISDIR. If fstat
    // itself fails, the file is kept.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw ErroIo(EISDIR, textoErro("não foi possível abrir", caminho, EISDIR));
    }
    Arquivo a;
    a.fd_ = fd;
    a.gravavel_ = modo != Modo::Leitura;
    a.caminho_ = caminho;
    // Must follow the assignment of fd_, because joining kept writes takes the file's identity
    // from the open descriptor.
    a.reterSeNecessario(modo);
    return a;
}

void Arquivo::fecharDisco() { ::close(static_cast<int>(fd_)); }

// pread leaves the descriptor's offset alone. The loop retries on EINTR and gathers partial reads
// until n bytes arrive or pread returns 0 at the end of the file. The count returned can therefore
// be short only at that end.
size_t Arquivo::lerDisco(uint64_t pos, void* buf, size_t n) {
    size_t feito = 0;
    auto* p = static_cast<char*>(buf);
    while (feito < n) {
        ssize_t r =
            ::pread(static_cast<int>(fd_), p + feito, n - feito, static_cast<off_t>(pos + feito));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ErroIo(errno, textoErro("erro de leitura em", caminho_, errno));
        }
        if (r == 0) break;
        feito += static_cast<size_t>(r);
    }
    return feito;
}

// With `curta`, the first pwrite asks for n/2 bytes and any later round throws ENOSPC. For n = 10,
// 5 bytes are stored and the next round fails. For n = 1, pedir is 0 and it fails with nothing
// written.
void Arquivo::escreverDisco(uint64_t pos, const void* buf, size_t n, bool curta) {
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
        ssize_t r =
            ::pwrite(static_cast<int>(fd_), p + feito, pedir, static_cast<off_t>(pos + feito));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ErroIo(errno, textoErro("erro de gravação em", caminho_, errno));
        }
        // A pwrite that stores nothing is taken as a full disk, so the loop cannot spin forever.
        if (r == 0) throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
        feito += static_cast<size_t>(r);
    }
}

uint64_t Arquivo::tamanhoDisco() const {
    struct stat st {};
    if (::fstat(static_cast<int>(fd_), &st) != 0)
        throw ErroIo(errno, textoErro("erro ao consultar", caminho_, errno));
    return static_cast<uint64_t>(st.st_size);
}

// Device and inode number. A failed fstat gives the zero identity instead of throwing.
Identidade Arquivo::identidade() const {
    struct stat st {};
    if (::fstat(static_cast<int>(fd_), &st) != 0) return {};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void Arquivo::sincronizarDisco() {
    // EINVAL means the file cannot be synced at all, and that is not treated as an error.
    if (::fsync(static_cast<int>(fd_)) != 0 && errno != EINVAL)
        throw ErroIo(errno, textoErro("erro ao sincronizar", caminho_, errno));
}

// F_OFD_SETLK ties the lock to this open file description and never waits. Systems report a held
// lock as either EAGAIN or EACCES, so both mean Ocupada. An n of 0 reaches past the end of the
// file.
Arquivo::Trava Arquivo::travar(uint64_t inicio, uint64_t n, bool exclusiva) {
    struct flock fl {};
    fl.l_type = exclusiva ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(inicio);
    fl.l_len = static_cast<off_t>(n);
    if (::fcntl(static_cast<int>(fd_), F_OFD_SETLK, &fl) == 0) return Trava::Obtida;
    return errno == EAGAIN || errno == EACCES ? Trava::Ocupada : Trava::Falhou;
}

void Arquivo::destravar(uint64_t inicio, uint64_t n) {
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(inicio);
    fl.l_len = static_cast<off_t>(n);
    ::fcntl(static_cast<int>(fd_), F_OFD_SETLK, &fl);
}

// stat follows symbolic links, so these three functions describe the target.
bool arquivoRegular(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool existe(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0;
}

bool ehDiretorio(const std::string& caminho) {
    struct stat st {};
    return ::stat(caminho.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<uint64_t> espacoLivre(const std::string& diretorio) {
    struct statvfs s {};
    if (::statvfs(diretorio.c_str(), &s) != 0) return std::nullopt;
    // f_bavail counts blocks free to an unprivileged user. For example, 1000 blocks of 4096 bytes
    // give 4096000 bytes.
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

// Names come in readdir's order, unsorted. An error partway through simply ends the list.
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

// RENAME_NOREPLACE lets the kernel refuse a taken name atomically. When the file system rejects
// the flag, the code falls through to the hard-link way.
bool renomearSemSubstituir(const std::string& de, const std::string& para) {
    if (::renameat2(AT_FDCWD, de.c_str(), AT_FDCWD, para.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throw ErroIo(errno, textoErro("não foi possível renomear para", para, errno));
    // A file system without the flag (some network shares): a hard link fails on a taken
    // name just as well, and the old name then goes.
    if (::link(de.c_str(), para.c_str()) == 0) {
        ::unlink(de.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS)
        throw ErroIo(errno, textoErro("não foi possível renomear para", para, errno));
    // Nor hard links (a share of another system's files): a look first, then a plain rename.
    if (existe(para)) return false;
    renomear(de, para);
    return true;
}

void remover(const std::string& caminho) noexcept { ::unlink(caminho.c_str()); }

bool diretorioGravavel(const std::string& diretorio) {
    ::mkdir(diretorio.c_str(), 0770);
    return ::access(diretorio.c_str(), W_OK | X_OK) == 0;
}

void sincronizarDiretorio(const std::string& diretorio) noexcept {
    // Syncing the folder's own descriptor persists its entries, which is what makes a rename in it
    // last.
    int fd = ::open(diretorio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

void escreverArquivo(const std::string& caminho, const std::string& conteudo) {
    // Criar truncates the file first. The write and sync go through escrever and sincronizar, so
    // test failures and kept writes apply; under kept writes, no sync reaches the disk.
    Arquivo a = Arquivo::abrir(caminho, Modo::Criar);
    a.escrever(0, conteudo.data(), conteudo.size());
    a.sincronizar();
}

}  // namespace tecora::io
#endif
