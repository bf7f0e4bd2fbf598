// The one thin file interface of the dBASE engine and the interface-file writer. Every read and
// write goes through here so that tests can make a chosen read or write fail, write short, or
// make every write after the Nth fail (a process stopped in the middle of its writes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tecora::io {

// An I/O failure; `codigo` is the errno value (the Win32 error mapped to it), the text names
// the file.
class ErroIo : public std::runtime_error {
  public:
    ErroIo(int codigo, const std::string& texto) : std::runtime_error(texto), codigo_(codigo) {}
    int codigo() const { return codigo_; }

  private:
    int codigo_;
};

// CriarNovo: creates the file and fails with EEXIST when the name is taken.
enum class Modo { Leitura, LeituraEscrita, Criar, CriarNovo };

// A file's identity: the same for every path and handle that reach the same file.
struct Identidade {
    uint64_t volume = 0, arquivo = 0;
    bool operator==(const Identidade&) const = default;
};

class Arquivo {
  public:
    Arquivo() = default;
    // Criar truncates or creates; LeituraEscrita falls back to nothing (fails when read-only).
    static Arquivo abrir(const std::string& caminho, Modo modo);
    ~Arquivo();
    Arquivo(Arquivo&& o) noexcept;
    Arquivo& operator=(Arquivo&& o) noexcept;
    Arquivo(const Arquivo&) = delete;
    Arquivo& operator=(const Arquivo&) = delete;

    bool aberto() const { return fd_ != -1; }
    bool gravavel() const { return gravavel_; }
    const std::string& caminho() const { return caminho_; }

    // Bytes read, fewer only at the end of the file.
    size_t ler(uint64_t pos, void* buf, size_t n);
    // Exactly n bytes or ErroIo.
    void lerExato(uint64_t pos, void* buf, size_t n);
    // All n bytes (a short write is continued) or ErroIo.
    void escrever(uint64_t pos, const void* buf, size_t n);
    uint64_t tamanho() const;
    Identidade identidade() const;
    void sincronizar();
    void fechar();

    // Byte-range lock of [inicio, inicio + n), held by this open file (not by the process, so
    // closing another handle of the same file keeps it); never waits.
    enum class Trava { Obtida, Ocupada, Falhou };
    Trava travar(uint64_t inicio, uint64_t n, bool exclusiva);
    void destravar(uint64_t inicio, uint64_t n);

    struct Retidas;

  private:
    // The system's side, one per system (io.cpp, win32/io.cpp); the test hook and the kept
    // writes are common (io_comum.cpp).
    size_t lerDisco(uint64_t pos, void* buf, size_t n);
    // `curta`: store half the bytes, then fail as a full disk (the test hook).
    void escreverDisco(uint64_t pos, const void* buf, size_t n, bool curta);
    uint64_t tamanhoDisco() const;
    void sincronizarDisco();
    void fecharDisco();
    // Called by abrir: joins the file's kept writes while a run keeps them.
    void reterSeNecessario(Modo modo);

    // The descriptor (POSIX) or the HANDLE (Win32); -1 when closed.
    intptr_t fd_ = -1;
    bool gravavel_ = false;
    std::string caminho_;
    std::shared_ptr<Retidas> retidas_;  // this file's writes kept in memory, when they are
};

// A run that must leave files as they were: while on, the writes to a file opened for reading
// and writing are kept in memory instead of reaching the disk, shared by every handle of the same
// file, so that reads see them; sizes grow in memory as well. Locks are still taken on the real
// file. Turning it off forgets every kept write.
void reterEscritas(bool sim);
bool escritasRetidas();

// Writes a whole file in one go (the interface files).
void escreverArquivo(const std::string& caminho, const std::string& conteudo);

// A plain file (not a folder or device) exists at the path.
bool arquivoRegular(const std::string& caminho);
bool existe(const std::string& caminho);
// A folder exists at the path.
bool ehDiretorio(const std::string& caminho);
// The bytes this account may still write on the folder's volume; nullopt when it cannot be read.
std::optional<uint64_t> espacoLivre(const std::string& diretorio);
// The folder that holds the path, a trailing separator ignored ("C:\dados" for "C:\dados\saida\",
// "C:\" for "C:\dados"); the path itself for a root, "" when it names no folder.
std::string pastaAcima(const std::string& caminho);
// The names in a folder ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> nomesNoDiretorio(const std::string& diretorio);
// Rename or ErroIo; replaces an existing target.
void renomear(const std::string& de, const std::string& para);
// Rename that never replaces: false when the target name is taken, ErroIo on other failures.
bool renomearSemSubstituir(const std::string& de, const std::string& para);
void remover(const std::string& caminho) noexcept;
// Creates the folder when missing (group-writable) and tells whether this account may write in it.
bool diretorioGravavel(const std::string& diretorio);
// Makes a rename in the folder durable.
void sincronizarDiretorio(const std::string& diretorio) noexcept;

// Test hook. Counting starts at 1 after definirFalhas; 0 / negative = off.
struct Falhas {
    int64_t leituraFalha = 0;        // this read fails with EIO
    int64_t escritaFalha = 0;        // this write fails with EIO
    int64_t escritaCurta = 0;        // this write stores half its bytes, then the disk is full
    int64_t pararAposEscritas = -1;  // every write after this many fails with EIO
};
void definirFalhas(const Falhas& f);
void limparFalhas();
int64_t leiturasContadas();
int64_t escritasContadas();

}  // namespace tecora::io
