// The run log: every run appends one block (start and end, command line, every box and its
// answer, what was done, exit status) to a text file of bounded size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tecora {

// TECORA_LOG when set, else DiretorioEstado() + "tecora.log"; "" when there is neither.
std::string CaminhoRegistro();

// Appends the block with one write on a file opened for appending, so blocks of runs at the
// same time never mix. Beyond `limite` bytes the file is first moved to ".1" (".1" to ".2" and
// so on, `manter` old files kept). The folder is created when missing. False on failure, with
// the reason in `erro`.
bool AcrescentarRegistro(const std::string& caminho, const std::string& bloco,
                         uint64_t limite = 1024 * 1024, int manter = 3,
                         std::string* erro = nullptr);

// One run's block, built while the run goes on. `tipo` names the kind of run in the heading
// ("execução"; a run that changes nothing would say so there). Texts go in as given: a secret
// is hidden where it is put into a text (a connection string is logged through
// ado::conexao::ocultarSenha), never by looking for its value in other texts, which would
// reveal it letter by letter and garble everything else.
class RegistroExecucao {
  public:
    explicit RegistroExecucao(const std::string& linhaComando, std::string tipo = "execução");

    void linha(const std::string& texto);
    // A box or input box and the answer it got.
    void caixa(const std::string& tipo, const std::string& titulo, const std::string& texto,
               const std::string& resposta);
    // A count of what the run did ("processos importados: 2").
    void contagem(const std::string& nome, const std::string& valor);

    // The line that opens the run in the log before it does anything, so that a run killed on
    // the way leaves a trace; the block written at its end completes it.
    std::string abertura() const;
    // The whole block, ended with the exit status and the end time. One run adds at most
    // LimiteBloco bytes: a longer line is cut, and past the limit the lines in the middle give
    // way to one that counts them.
    std::string bloco(int status) const;
    static constexpr size_t LimiteLinha = 2000, LimiteBloco = 64 * 1024;
    const std::vector<std::string>& contagens() const { return contagens_; }

  private:
    std::string inicio_, tipo_, linhaComando_;
    std::vector<std::string> linhas_, contagens_;
};

}  // namespace tecora
