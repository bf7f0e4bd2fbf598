// Single instance per installation: an exclusive lock on a lock file that only those who may
// run the installation can create or open. By default the file lies beside the installation's
// INI file; `[TECORA] DIRETORIO_TRAVA` may name another folder. The lock goes away with the
// process.
//
// Rules of the lock file (POSIX):
// - its folder belongs to the running user, root or the INI file's owner, and a folder that
//   group or others may write must be sticky, so nobody else can remove or replace the file;
// - it is created 0600 (by root: owned by the INI file's owner, so that user's runs can open
//   it) and removed when the run ends;
// - it is opened without following links and used only when it is a plain file with one
//   name, owned by the running user, root or the INI file's owner, that no group or other may
//   write. A file that others could open is replaced; anything else is refused with a message
//   that names the file and its owner, never taken for another run.
// On Windows the lock file gets an access list of the same users and is locked with LockFileEx.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tecora {

// INI key ([TECORA]) naming the folder of the installation's lock file; when absent the lock
// lies beside the INI file.
inline constexpr const char* SecaoTrava = "TECORA";
inline constexpr const char* ChaveDiretorioTrava = "DIRETORIO_TRAVA";

// FNV-1a of the INI file's name in the lock's name: a hash that every build and compiler
// computes alike, so two copies of the program name the same lock.
inline uint64_t HashNomeTrava(const std::string& s) {
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

enum class EstadoTrava {
    Obtida,          // this process now runs the installation
    OutraInstancia,  // another run of the installation holds the lock
    Indisponivel,    // no lock can be had (see Motivo)
};

class TravaInstalacao {
  public:
    TravaInstalacao() = default;
    ~TravaInstalacao();
    TravaInstalacao(const TravaInstalacao&) = delete;
    TravaInstalacao& operator=(const TravaInstalacao&) = delete;

    // Takes the lock of the installation whose INI file is `caminhoIni` (an existing file, found
    // as LerIni finds it); it is held until Liberar, destruction or the end of the process.
    EstadoTrava Adquirir(const std::string& caminhoIni);
    void Liberar();
    const std::string& Arquivo() const { return arquivo_; }
    // Why the lock could not be had (Portuguese, for the message box).
    const std::string& Motivo() const { return motivo_; }

  private:
    // The lock file's descriptor (POSIX) or handle (Win32); -1 when free.
    intptr_t fd_ = -1;
    std::string arquivo_, motivo_;
};

// The lock file of the installation whose INI file is `caminhoIni`; nullopt (and the reason in
// `motivo`) when it cannot be named.
std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo = nullptr);

// What a run would meet at the lock's place, looked at without creating or locking anything.
struct ExameTrava {
    enum Situacao {
        Livre,       // a run can take the lock
        EmUso,       // another run holds it now
        Substituir,  // a file others could open: the next run replaces it
        Impedida,    // a run would end with the reason in `texto`
    } situacao = Impedida;
    std::string arquivo, texto;
};
ExameTrava ExaminarTrava(const std::string& caminhoIni);

}  // namespace tecora
