// Process import of the customs system (IMP_PROCESSO).
#pragma once

#include <string>

#include "db/execucao.h"
#include "import/dados_processo.h"

namespace tecora {

// How the import was started: unattended, by a job of the command line, or by an operator.
enum class ModoExecucao { Automatica, Interativa };

// A job that imports a list of processes one by one: while one of these lives, the removal of
// the data rows whose process is gone (a pass over all of them) runs with the first process
// only. The run itself leaves no such row, so the later passes would find only what another
// program removed in the meantime, which the next run takes. The RIIMPO key field, which
// depends on whether any client has a CodigoDos (a pass over Clientes the jobs never change), is
// also looked up once per list.
class ListaDeProcessos {
  public:
    explicit ListaDeProcessos(Execucao& ex);
    ~ListaDeProcessos();
    ListaDeProcessos(const ListaDeProcessos&) = delete;
    ListaDeProcessos& operator=(const ListaDeProcessos&) = delete;

  private:
    Execucao& ex_;
    bool anterior_;
};

// Imports one process (cProcesso) or, with an empty number, every flagged process.
void ImportarProcessos(Execucao& ex, const std::string& cProcesso, Origem origem,
                       ModoExecucao execucao);

}  // namespace tecora
