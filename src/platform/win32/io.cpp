// The file interface on Win32: UTF-16 paths, positioned reads and writes through OVERLAPPED,
// and LockFileEx byte-range locks, which belong to the handle (as the POSIX build's
// open-file-description locks belong to the descriptor) and meet those of other Windows programs.
#include "platform/io.h"

#include <cstring>

#include "platform/win32/utf16.h"

namespace tecora::io {

namespace {

// The intptr_t descriptor in Arquivo holds a Win32 HANDLE, and this casts it back.
HANDLE h(intptr_t fd) { return reinterpret_cast<HANDLE>(fd); }

// Builds a message from a C errno value, for failures detected here rather than reported by
// Windows.
std::string textoErro(const std::string& acao, const std::string& caminho, int e) {
    return acao + " " + caminho + ": " + std::strerror(e);
}

// Reads GetLastError at once, so it must be called directly after the failing call. The Windows
// code is mapped to errno for ErroIo, and its system text goes in the message.
[[noreturn]] void falhar(const std::string& acao, const std::string& caminho) {
    DWORD e = ::GetLastError();
    throw ErroIo(win32::errnoDe(e), acao + " " + caminho + ": " + win32::textoErro(e));
}

// Splits a 64-bit offset into the two 32-bit halves OVERLAPPED carries; for example, 0x100000010
// gives OffsetHigh 1 and Offset 0x10. Each ReadFile or WriteFile then names its own position.
OVERLAPPED na(uint64_t pos) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(pos & 0xFFFFFFFFu);
    o.OffsetHigh = static_cast<DWORD>(pos >> 32);
    return o;
}

DWORD atributos(const std::string& caminho) {
    return ::GetFileAttributesW(win32::amplo(caminho).c_str());
}

}  // namespace

// A folder is refused with EISDIR before CreateFileW is called. Leitura opens read-only. Criar
// creates or truncates, CriarNovo fails if the file exists, and any other mode opens an existing
// file for reading and writing.
Arquivo Arquivo::abrir(const std::string& caminho, Modo modo) {
    DWORD a = atributos(caminho);
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
        throw ErroIo(EISDIR, textoErro("não foi possível abrir", caminho, EISDIR));
    DWORD acesso = modo == Modo::Leitura ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD criacao = modo == Modo::Criar       ? CREATE_ALWAYS
                    : modo == Modo::CriarNovo ? CREATE_NEW
                                              : OPEN_EXISTING;
    // Others (the customs program) keep reading and writing the tables beside us; a rename
    // over the file stays possible.
    HANDLE f = ::CreateFileW(win32::amplo(caminho).c_str(), acesso,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             criacao, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) falhar("não foi possível abrir", caminho);
    Arquivo r;
    r.fd_ = reinterpret_cast<intptr_t>(f);
    r.gravavel_ = modo != Modo::Leitura;
    r.caminho_ = caminho;
    r.reterSeNecessario(modo);
    return r;
}

void Arquivo::fecharDisco() { ::CloseHandle(h(fd_)); }

// Reads until n bytes or end of file, at most 1 GiB per call so the count fits a DWORD.
// ERROR_HANDLE_EOF or a zero-byte read ends the loop, so fewer than n bytes come back only at end
// of file.
size_t Arquivo::lerDisco(uint64_t pos, void* buf, size_t n) {
    size_t feito = 0;
    auto* p = static_cast<char*>(buf);
    while (feito < n) {
        OVERLAPPED o = na(pos + feito);
        DWORD pedir = static_cast<DWORD>(std::min<size_t>(n - feito, 1u << 30));
        DWORD lidos = 0;
        if (!::ReadFile(h(fd_), p + feito, pedir, &lidos, &o)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            falhar("erro de leitura em", caminho_);
        }
        if (lidos == 0) break;
        feito += lidos;
    }
    return feito;
}

// Loops, 1 GiB per call, until all n bytes are written; a call that writes zero bytes throws
// ENOSPC. With curta set, only n/2 bytes are written and the next pass throws: n = 10 writes 5
// bytes then throws, and n = 1 throws with nothing written.
void Arquivo::escreverDisco(uint64_t pos, const void* buf, size_t n, bool curta) {
    size_t feito = 0;
    const auto* p = static_cast<const char*>(buf);
    while (feito < n) {
        size_t pedir = std::min<size_t>(n - feito, 1u << 30);
        if (curta) {
            if (feito > 0) throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
            pedir = n / 2;
            if (pedir == 0)
                throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
        }
        OVERLAPPED o = na(pos + feito);
        DWORD escritos = 0;
        if (!::WriteFile(h(fd_), p + feito, static_cast<DWORD>(pedir), &escritos, &o))
            falhar("erro de gravação em", caminho_);
        if (escritos == 0) throw ErroIo(ENOSPC, textoErro("erro de gravação em", caminho_, ENOSPC));
        feito += escritos;
    }
}

uint64_t Arquivo::tamanhoDisco() const {
    LARGE_INTEGER t{};
    if (!::GetFileSizeEx(h(fd_), &t)) falhar("erro ao consultar", caminho_);
    return static_cast<uint64_t>(t.QuadPart);
}

// Joins the two halves of the file index into 64 bits and pairs it with the volume serial. Returns
// an empty Identidade when the information cannot be read.
Identidade Arquivo::identidade() const {
    BY_HANDLE_FILE_INFORMATION i{};
    if (!::GetFileInformationByHandle(h(fd_), &i)) return {};
    return {i.dwVolumeSerialNumber,
            (static_cast<uint64_t>(i.nFileIndexHigh) << 32) | i.nFileIndexLow};
}

void Arquivo::sincronizarDisco() {
    // A handle opened for reading has nothing to flush (and may not).
    if (gravavel_ && !::FlushFileBuffers(h(fd_))) falhar("erro ao sincronizar", caminho_);
}

// Does not wait: returns Ocupada when another handle holds an overlapping range, and Falhou on any
// other error. The 64-bit length is split like the offset. The lock is shared when exclusiva is
// false.
Arquivo::Trava Arquivo::travar(uint64_t inicio, uint64_t n, bool exclusiva) {
    OVERLAPPED o = na(inicio);
    DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusiva ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(h(fd_), flags, 0, static_cast<DWORD>(n & 0xFFFFFFFFu),
                     static_cast<DWORD>(n >> 32), &o))
        return Trava::Obtida;
    DWORD e = ::GetLastError();
    return e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING ? Trava::Ocupada : Trava::Falhou;
}

// Must name the same start and length as the matching travar call; errors are ignored.
void Arquivo::destravar(uint64_t inicio, uint64_t n) {
    OVERLAPPED o = na(inicio);
    ::UnlockFileEx(h(fd_), 0, static_cast<DWORD>(n & 0xFFFFFFFFu), static_cast<DWORD>(n >> 32), &o);
}

// False for a missing path, a folder or a device.
bool arquivoRegular(const std::string& caminho) {
    DWORD a = atributos(caminho);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_DEVICE);
}

bool existe(const std::string& caminho) { return atributos(caminho) != INVALID_FILE_ATTRIBUTES; }

bool ehDiretorio(const std::string& caminho) {
    DWORD a = atributos(caminho);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Bytes free for the calling user, which quotas can make smaller than the disk's free space;
// nullopt on failure.
std::optional<uint64_t> espacoLivre(const std::string& diretorio) {
    ULARGE_INTEGER livre{};
    if (!::GetDiskFreeSpaceExW(win32::amplo(diretorio).c_str(), &livre, nullptr, nullptr))
        return std::nullopt;
    return static_cast<uint64_t>(livre.QuadPart);
}

// An empty diretorio lists the current folder; otherwise "\*" is appended. A missing or unreadable
// folder gives an empty list, and "." and ".." are left out.
std::vector<std::string> nomesNoDiretorio(const std::string& diretorio) {
    std::vector<std::string> nomes;
    std::string padrao = diretorio.empty() ? "*" : diretorio;
    if (!diretorio.empty() && padrao.back() != '/' && padrao.back() != '\\') padrao += '\\';
    if (!diretorio.empty()) padrao += '*';
    WIN32_FIND_DATAW d{};
    HANDLE f = ::FindFirstFileW(win32::amplo(padrao).c_str(), &d);
    if (f == INVALID_HANDLE_VALUE) return nomes;
    do {
        std::string n = win32::estreito(d.cFileName, std::wcslen(d.cFileName));
        if (n != "." && n != "..") nomes.push_back(std::move(n));
    } while (::FindNextFileW(f, &d));
    ::FindClose(f);
    return nomes;
}

// Replaces an existing target; MOVEFILE_WRITE_THROUGH makes the call return only after the move is
// flushed to disk.
void renomear(const std::string& de, const std::string& para) {
    if (!::MoveFileExW(win32::amplo(de).c_str(), win32::amplo(para).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD e = ::GetLastError();
        throw ErroIo(win32::errnoDe(e),
                     "não foi possível renomear para " + para + ": " + win32::textoErro(e));
    }
}

// Returns false only when the target exists; any other failure throws.
bool renomearSemSubstituir(const std::string& de, const std::string& para) {
    if (::MoveFileExW(win32::amplo(de).c_str(), win32::amplo(para).c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) return false;
    throw ErroIo(win32::errnoDe(e),
                 "não foi possível renomear para " + para + ": " + win32::textoErro(e));
}

// A failure, including a missing file, is ignored.
void remover(const std::string& caminho) noexcept { ::DeleteFileW(win32::amplo(caminho).c_str()); }

// Creates the folder if missing, ignoring failure because it may already exist. It then tests
// write access by creating a file named with the process id, so concurrent runs do not collide;
// delete-on-close removes the file when the handle closes.
bool diretorioGravavel(const std::string& diretorio) {
    ::CreateDirectoryW(win32::amplo(diretorio).c_str(), nullptr);
    DWORD a = atributos(diretorio);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // The read-only attribute means nothing on a folder; only a try tells whether we may write.
    std::string teste = diretorio;
    if (teste.back() != '/' && teste.back() != '\\') teste += '\\';
    teste += ".tecora-" + std::to_string(::GetCurrentProcessId()) + ".tmp";
    HANDLE f = ::CreateFileW(win32::amplo(teste).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(f);
    return true;
}

void sincronizarDiretorio(const std::string&) noexcept {
    // MOVEFILE_WRITE_THROUGH already made the rename durable; a folder has no handle to flush.
}

// Creates or truncates the file, writes the whole text at offset 0, then flushes it.
void escreverArquivo(const std::string& caminho, const std::string& conteudo) {
    Arquivo a = Arquivo::abrir(caminho, Modo::Criar);
    a.escrever(0, conteudo.data(), conteudo.size());
    a.sincronizar();
}

}  // namespace tecora::io
