// A program (the tecora binary, a copy of it, or this test binary's child entries) run as a child
// process with an environment and run folder of its own, its output and exit status collected.
// A run can be held at a moment: the program prints a line that starts with a mark and, where
// it waits for a line on its standard input, goes on or is killed there.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tecora::teste {

// Changes to this process's environment: a value sets the variable, nullopt removes it; a name
// ending in "*" removes every variable of that prefix (set ones are added after).
using Ambiente = std::map<std::string, std::optional<std::string>>;

struct Programa {
    std::string binario{};
    std::vector<std::string> argumentos{};
    Ambiente ambiente{};
    std::string pasta{};         // the run folder; this process's when empty
    bool entradaAberta = false;  // standard input a pipe from here (else /dev/null)
    // Runs as this user (and the group of the same number), dropped from root: a test of
    // another user's run, which must itself run as root.
    std::optional<uid_t> usuario{};
};

struct Resultado {
    int status = -1;      // exit status; -1 when ended by a signal
    bool morto = false;   // ended by SIGKILL
    bool pausou = false;  // printed the awaited mark
    std::string saida;    // stdout and stderr together
};

// One running child. Ended with SIGKILL and waited for when destroyed before esperarFim.
class EmExecucao {
  public:
    explicit EmExecucao(const Programa& programa);
    ~EmExecucao();
    EmExecucao(EmExecucao&& outra) noexcept;
    EmExecucao(const EmExecucao&) = delete;
    EmExecucao& operator=(const EmExecucao&) = delete;

    pid_t pid() const { return pid_; }
    // The read end of its output, to poll on.
    int descritorSaida() const { return saida_; }

    // Reads its output up to a line that starts with `marca` (true) or to its end (false).
    bool esperarLinha(const std::string& marca);
    // One line on its standard input: a held run goes on.
    void continuar();
    void fecharEntrada();
    void matar();
    // Reads the rest of its output and waits for its end.
    Resultado esperarFim();

  private:
    bool lerMais();

    pid_t pid_ = -1;
    int saida_ = -1, entrada_ = -1;
    std::string lido_, pendente_;
};

// Runs the program to its end. With `marca`, at each line that starts with it `naPausa` runs
// and the program goes on, or, without `naPausa`, the program is killed with SIGKILL there.
Resultado rodar(Programa programa, const std::string& marca = "",
                const std::function<void()>& naPausa = nullptr);

// The [TECORA] section of an installation's INI file at this version, its lock file kept in
// `pastaTrava` (the test's own folder, never the machine's shared one).
std::string secaoTecora(const std::string& pastaTrava);

}  // namespace tecora::teste
