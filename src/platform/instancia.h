// Single instance per installation: an exclusive open-file-description lock on a lock file named
// after the installation's INI file (the identity of its folder and its name), in a folder that
// every user and environment of the machine shares. The lock goes away with the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tecora {

// INI key ([TECORA]) naming the folder of the installation's lock file; when absent the lock
// goes into the machine's shared folder.
inline constexpr const char* SecaoTrava = "TECORA";
inline constexpr const char* ChaveDiretorioTrava = "DIRETORIO_TRAVA";

// Where the machine's shared lock folder is looked for, in order.
inline const std::vector<std::string> DiretoriosTravaPadrao = {"/run/lock", "/var/lock", "/tmp"};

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
    OutraInstancia,  // another process holds the lock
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
    // The lock file's descriptor (POSIX) or the named mutex's handle (Win32); -1 when free.
    intptr_t fd_ = -1;
    std::string arquivo_, motivo_;
};

// The first candidate that is a sticky, world-writable folder. The choice depends only on the
// folders themselves, never on who asks, so every user of the machine picks the same one.
std::optional<std::string> EscolherDiretorioTrava(
    const std::vector<std::string>& candidatos = DiretoriosTravaPadrao);

// The lock file of the installation whose INI file is `caminhoIni`; nullopt (and the reason in
// `motivo`) when it cannot be named.
std::optional<std::string> ArquivoTravaInstalacao(const std::string& caminhoIni,
                                                  std::string* motivo = nullptr);

}  // namespace tecora
