/*
 * Drives groups of processes over one transaction: IniciarProcesso opens it at a group's first
 * process and a savepoint per process, ConcluirProcesso releases the savepoint and commits when
 * the group is full or old enough, DesfazerProcesso rolls back to the savepoint, and Confirmar
 * commits and then runs the callbacks the group's processes queued. Without savepoint support
 * every finished process commits at once and undoing rolls back the whole transaction.
 */
#include "import/grupo.h"

#include <cstdlib>

#include "db/banco.h"
#include "db/execucao.h"
#include "import/comum.h"
#include "platform/ambiente.h"
#include "platform/janelas.h"

namespace tecora::importacao {

namespace {

// One name serves every process: a savepoint is released or rolled back before the next one is
// set.
constexpr const char* kPonto = "TECORA_PROCESSO";

int inteiroPositivo(const char* nome, int padrao) {
    auto v = VariavelAmbiente(nome);
    if (!v) return padrao;
    char* fim = nullptr;
    long n = std::strtol(v->c_str(), &fim, 10);
    // The whole value must be a number from 1 to 1000000; "200" gives 200, while "200ms", "0" or
    // empty give the default.
    return fim && *fim == '\0' && n > 0 && n <= 1000000 ? static_cast<int>(n) : padrao;
}

}  // namespace

TamanhoGrupo TamanhoGrupo::DoAmbiente() {
    TamanhoGrupo t;
    t.processos = inteiroPositivo("TECORA_GRUPO_PROCESSOS", t.processos);
    t.milissegundos = inteiroPositivo("TECORA_GRUPO_MS", t.milissegundos);
    return t;
}

GrupoDeProcessos::GrupoDeProcessos(Execucao& ex, std::string rotulo, bool registrar,
                                   TamanhoGrupo tamanho)
    : ex(ex),
      tamanho_(tamanho),
      pontos_(ex.conexao && ex.conexao->SupportsSavepoints()),
      rotulo_(std::move(rotulo)),
      registrar_(registrar) {}

GrupoDeProcessos::~GrupoDeProcessos() {
    if (!aberto_) return;
    try {
        if (ex.conexao->InTransaction()) RollbackTrans(ex);
    } catch (...) {
    }
}

void GrupoDeProcessos::IniciarProcesso() {
    if (!aberto_) {
        BeginTrans(ex);
        aberto_ = true;
        inicio_ = std::chrono::steady_clock::now();
    }
    if (pontos_) {
        ex.conexao->Savepoint(kPonto);
        // The pending counts at this point, restored by RollbackToSavepoint when the process is
        // undone.
        marca_ = ex.relatorio.contagem.pendentes;
    }
    processoAberto_ = true;
}

void GrupoDeProcessos::ConcluirProcesso(const std::string& registro, std::function<void()> depois) {
    if (pontos_) ex.conexao->ReleaseSavepoint(kPonto);
    processoAberto_ = false;
    if (depois) depois_.push_back(std::move(depois));
    ultimo_ = registro;
    ++noGrupo_;
    // Age runs from the group's first process. With the defaults, the 5000th process or the first
    // one finishing 1000 ms or more after that start commits the group.
    const auto idade = std::chrono::steady_clock::now() - inicio_;
    if (!pontos_ || noGrupo_ >= tamanho_.processos ||
        idade >= std::chrono::milliseconds(tamanho_.milissegundos))
        Confirmar();
}

void GrupoDeProcessos::DesfazerProcesso() {
    if (!processoAberto_) return;
    processoAberto_ = false;
    if (pontos_) {
        RollbackToSavepoint(ex, kPonto, marca_);
        ex.conexao->ReleaseSavepoint(kPonto);
    } else {
        // Without savepoints the group is this process alone.
        aberto_ = false;
        depois_.clear();
        noGrupo_ = 0;
        RollbackTrans(ex);
    }
}

void GrupoDeProcessos::Confirmar() {
    if (!aberto_) return;
    CommitTrans(ex);
    aberto_ = false;
    confirmados_ += noGrupo_;
    if (registrar_ && noGrupo_ > 0) {
        auto& c = ex.relatorio.contagem;
        c.processosConfirmados += noGrupo_;
        ++c.gruposConfirmados;
    }
    noGrupo_ = 0;
    MostraDetalhe(rotulo_ + std::to_string(confirmados_));
    // What the group's processes wait for, once they are safe on the finance side.
    PontoDeTeste("grupo", ultimo_);
    // Moved out first, so depois_ is empty while the callbacks run.
    auto depois = std::move(depois_);
    depois_.clear();
    for (auto& f : depois) f();
}

void GrupoDeProcessos::Interromper() {
    try {
        DesfazerProcesso();
        Confirmar();
    } catch (...) {
    }
}

}  // namespace tecora::importacao
