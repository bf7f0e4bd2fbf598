/*
 * Runs a program as a child process with fork and execve and collects its output through one pipe.
 * The EmExecucao constructor builds the environment and argv and connects standard input to a pipe
 * or /dev/null, and standard output and error to the output pipe. esperarLinha reads complete
 * lines into lido_, keeping the unfinished tail in pendente_. continuar writes a line so a held
 * run goes on, and esperarFim drains the output, reaps the child and returns a Resultado. rodar
 * joins these for a run held at each mark line.
 */
#include "support/execucao.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <stdexcept>

#include "db/texto.h"

extern char** environ;

namespace tecora::teste {

namespace {

// A variable counts as removed when a key names it exactly, whether that key has a value or not,
// or when a key ending in "*" has no value and its prefix starts the name. For example, {"LC_*":
// nullopt} drops LC_ALL and LC_CTYPE.
bool removida(const std::string& nome, const Ambiente& ambiente) {
    for (const auto& [chave, valor] : ambiente) {
        if (chave == nome) return true;
        if (!chave.empty() && chave.back() == '*' && !valor &&
            nome.rfind(chave.substr(0, chave.size() - 1), 0) == 0)
            return true;
    }
    return false;
}

}  // namespace

EmExecucao::EmExecucao(const Programa& p) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // The name is the text before the first '='; an entry with no '=' is matched whole,
        // because find then returns npos.
        if (!removida(v.substr(0, v.find('=')), p.ambiente)) env.push_back(v);
    }
    // Each key with a value was removed above and is added back once here with the new value; keys
    // ending in "*" are never added.
    for (const auto& [nome, valor] : p.ambiente)
        if (valor && !nome.empty() && nome.back() != '*') env.push_back(nome + "=" + *valor);
    std::vector<std::string> args{p.binario};
    args.insert(args.end(), p.argumentos.begin(), p.argumentos.end());
    // envp and argv point into the buffers of env and args, which stay alive and unchanged until
    // execve in the child.
    std::vector<char*> envp, argv;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int saida[2], entrada[2] = {-1, -1};
    // O_CLOEXEC closes the pipe's own descriptors at execve, while the dup2 copies on 0, 1 and 2
    // lose the flag and stay open.
    if (::pipe2(saida, O_CLOEXEC) != 0 || (p.entradaAberta && ::pipe2(entrada, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Output and error share one pipe, so Resultado::saida holds both, interleaved in the
        // order they were written.
        int in = p.entradaAberta ? entrada[0] : ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(saida[1], 1);
        ::dup2(saida[1], 2);
        // Nothing of ours stays open in it: the database engine's files least of all.
        ::close_range(3, ~0U, 0);
        // Groups and gid are dropped before uid because, once setuid has run, the process can no
        // longer change them. Status 125 is a failed user switch, 126 a failed chdir and 127 a
        // failed execve.
        if (p.usuario && (::setgroups(0, nullptr) != 0 || ::setgid(*p.usuario) != 0 ||
                          ::setuid(*p.usuario) != 0))
            ::_exit(125);
        if (!p.pasta.empty() && ::chdir(p.pasta.c_str()) != 0) ::_exit(126);
        ::execve(p.binario.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(saida[1]);
    // The parent closes its write end so that read sees end of file once the child closes its own;
    // otherwise lerMais would block forever.
    saida_ = saida[0];
    if (p.entradaAberta) {
        ::close(entrada[0]);
        // Only the write end stays open here; it becomes -1 again through fecharEntrada.
        entrada_ = entrada[1];
    }
}

EmExecucao::EmExecucao(EmExecucao&& o) noexcept
    : pid_(o.pid_),
      saida_(o.saida_),
      entrada_(o.entrada_),
      lido_(std::move(o.lido_)),
      pendente_(std::move(o.pendente_)) {
    // The moved-from object is left with pid -1 and descriptors -1, so its destructor neither
    // kills a child nor closes a descriptor.
    o.pid_ = -1;
    o.saida_ = o.entrada_ = -1;
}

EmExecucao::~EmExecucao() {
    // A pid of -1 means esperarFim already reaped the child, or the object was moved from.
    if (pid_ <= 0) return;
    matar();
    esperarFim();
}

bool EmExecucao::lerMais() {
    std::array<char, 4096> buf{};
    for (;;) {
        // After esperarFim closes saida_, no read is tried and 0 stands for end of output. EINTR
        // retries the read; any other error counts as end of output.
        ssize_t n = saida_ < 0 ? 0 : ::read(saida_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pendente_.append(buf.data(), static_cast<size_t>(n));
        return true;
    }
}

bool EmExecucao::esperarLinha(const std::string& marca) {
    do {
        // Only complete lines are checked; a partial tail waits in pendente_ for the next read.
        for (size_t fim; (fim = pendente_.find('\n')) != std::string::npos;) {
            std::string linha = pendente_.substr(0, fim + 1);
            pendente_.erase(0, fim + 1);
            lido_ += linha;
            // The call returns at the first mark line and leaves later buffered lines for the next
            // call. For example, with pendente_ "a\nPAUSA x\nb" and marca "PAUSA", lido_ gets
            // "a\nPAUSA x\n" and pendente_ keeps "b".
            if (linha.rfind(marca, 0) == 0) return true;
        }
    } while (lerMais());
    return false;
}

void EmExecucao::continuar() {
    // This works only when the input was opened as a pipe (entradaAberta); otherwise entrada_ is
    // -1 and the call throws.
    if (entrada_ < 0 || ::write(entrada_, "\n", 1) != 1)
        throw std::runtime_error("the run cannot go on: its input is closed");
}

void EmExecucao::fecharEntrada() {
    if (entrada_ >= 0) ::close(entrada_);
    entrada_ = -1;
}

void EmExecucao::matar() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

Resultado EmExecucao::esperarFim() {
    Resultado r;
    if (pid_ <= 0) return r;
    // A run held on its input and never let go goes on at the end of it, not hang here.
    fecharEntrada();
    // The output is drained before waitpid, because a child blocked on writing to a full pipe
    // would never end.
    while (lerMais()) {
    }
    // A last line without a trailing newline is kept as well.
    lido_ += pendente_;
    pendente_.clear();
    if (saida_ >= 0) ::close(saida_);
    saida_ = -1;
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // morto is true only for SIGKILL, while status is -1 for an end by any signal.
    r.morto = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.saida = std::move(lido_);
    return r;
}

Resultado rodar(Programa programa, const std::string& marca, const std::function<void()>& naPausa) {
    // A held run waits on its input: it must not see an end there before it is let go or killed.
    programa.entradaAberta = programa.entradaAberta || !marca.empty();
    EmExecucao x(programa);
    bool pausou = false;
    // Without naPausa, the loop keeps reading after matar until the output ends, so the rest of
    // what was written still reaches saida.
    while (!marca.empty() && x.esperarLinha(marca)) {
        pausou = true;
        if (naPausa) {
            naPausa();
            x.continuar();
        } else {
            x.matar();
        }
    }
    Resultado r = x.esperarFim();
    r.pausou = pausou;
    return r;
}

std::string secaoTecora(const std::string& pastaTrava) {
    // The lines end in CRLF, as in an INI file saved on Windows.
    return "[TECORA]\r\nVERSAO=" + VersaoTexto() + "\r\nDIRETORIO_TRAVA=" + pastaTrava + "\r\n";
}

}  // namespace tecora::teste
