// Processes written in groups: one transaction holds several processes, each inside a savepoint
// of its own, so a process that fails is undone alone and the others of its group stay. Each
// commit waits for the disk once for the whole group instead of once per process; what must only
// follow a commit (the customs flags of the group's processes) waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "db/execucao.h"

namespace tecora::importacao {

// The size of a group: TECORA_GRUPO_PROCESSOS processes (default 5000) or TECORA_GRUPO_MS
// milliseconds since its first process (default 1000), whichever comes first. A back-end
// without savepoints (Jet) commits every process by itself.
struct TamanhoGrupo {
    int processos = 5000;
    int milissegundos = 1000;
    static TamanhoGrupo DoAmbiente();
};

class GrupoDeProcessos {
  public:
    // `rotulo` names what the progress window counts ("Processos confirmados: "); with
    // `registrar` the run log counts the processes and groups committed.
    GrupoDeProcessos(Execucao& ex, std::string rotulo, bool registrar,
                     TamanhoGrupo tamanho = TamanhoGrupo::DoAmbiente());
    // A group still open here belongs to a run that ended by an error: it is undone, and what
    // waited for it does not run.
    ~GrupoDeProcessos();
    GrupoDeProcessos(const GrupoDeProcessos&) = delete;
    GrupoDeProcessos& operator=(const GrupoDeProcessos&) = delete;

    // Before a process's first write: the group's transaction, and the process's savepoint.
    void IniciarProcesso();
    // The process is written; `depois` runs once its group is committed. Commits the group when
    // it is full or old enough.
    void ConcluirProcesso(const std::string& registro, std::function<void()> depois = {});
    // The process failed: its writes are undone, those of the group's other processes stay.
    void DesfazerProcesso();
    // Commits the group and runs, in order, what waited for it.
    void Confirmar();
    // A failure met: the open process is undone and the group's finished ones are committed,
    // without raising (the caller reports the failure).
    void Interromper();
    // A group's transaction is open: the next process joins it.
    bool Aberto() const { return aberto_; }

  private:
    Execucao& ex;
    const TamanhoGrupo tamanho_;
    const bool pontos_;  // savepoints: without them a group is one process
    const std::string rotulo_;
    const bool registrar_;
    bool aberto_ = false, processoAberto_ = false;
    Contagem::Pendentes marca_;  // what was pending when the open process began
    std::chrono::steady_clock::time_point inicio_;
    std::vector<std::function<void()>> depois_;
    std::string ultimo_;   // the group's last process, for the interruption tests
    int noGrupo_ = 0;      // processes of the open group
    int confirmados_ = 0;  // processes committed by this object
};

}  // namespace tecora::importacao
