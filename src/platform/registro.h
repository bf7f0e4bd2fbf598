// The run log: every run appends one block (start and end, command line, every box and its
// answer, what was done, exit status) to a text file of bounded size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tecora {

// TECORA_LOG when set, else DiretorioEstado() + "tecora.log"; "" when there is neither.
std::string CaminhoRegistro();

// Every occurrence of a secret, and the value of a password key of a connection string or INI
// line (PWD=, Password=, PASS_DB=, ...), replaced by "***".
std::string OcultarSenhas(const std::string& texto, const std::vector<std::string>& segredos);

// Appends the block with one write on a file opened for appending, so blocks of runs at the
// same time never mix. Beyond `limite` bytes the file is first moved to ".1" (".1" to ".2" and
// so on, `manter` old files kept). The folder is created when missing. False on failure, with
// the reason in `erro`.
bool AcrescentarRegistro(const std::string& caminho, const std::string& bloco,
                         uint64_t limite = 1024 * 1024, int manter = 3,
                         std::string* erro = nullptr);

// One run's block, built while the run goes on. `tipo` names the kind of run in the heading
// ("execução"; a run that changes nothing would say so there).
class RegistroExecucao {
  public:
    explicit RegistroExecucao(const std::string& linhaComando, std::string tipo = "execução");

    // A text that must never reach the log (a password).
    void segredo(const std::string& valor);
    void linha(const std::string& texto);
    // A box or input box and the answer it got.
    void caixa(const std::string& tipo, const std::string& titulo, const std::string& texto,
               const std::string& resposta);
    // A count of what the run did ("processos importados: 2").
    void contagem(const std::string& nome, const std::string& valor);

    // The text with this run's secrets and every password key hidden.
    std::string ocultar(const std::string& texto) const { return OcultarSenhas(texto, segredos_); }
    // The line that opens the run in the log before it does anything, so that a run killed on
    // the way leaves a trace; the block written at its end completes it.
    std::string abertura() const;
    // The whole block, ended with the exit status and the end time; passwords hidden. One run
    // adds at most LimiteBloco bytes: a longer line is cut, and past the limit the lines in
    // the middle give way to one that counts them.
    std::string bloco(int status) const;
    static constexpr size_t LimiteLinha = 2000, LimiteBloco = 64 * 1024;
    const std::vector<std::string>& contagens() const { return contagens_; }

  private:
    std::string inicio_, tipo_, linhaComando_;
    std::vector<std::string> linhas_, contagens_, segredos_;
};

}  // namespace tecora
