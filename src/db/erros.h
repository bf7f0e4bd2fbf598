// The error report every procedure's handler calls, and the warning box.
#pragma once

#include <cstdint>
#include <string>

#include "db/execucao.h"

namespace tecora {

// Error locations and line numbers. Every procedure that can fail has one handler:
//
//     int32_t linha = 0;
//     try { linha = 10; ...; linha = 20; ... } catch (...) { TrataErro("modX.Rotina", linha); }
//
// `linha` names the step that was running, and the report reads "... em modX.Rotina na linha 20",
// so an installation's HISTORICO rows point at the statement that failed. The numbers are part
// of what users and support read: never renumber existing steps. A new step takes a number
// between its neighbours (15 between 10 and 20) or, at the end, the next ten; a step moved into a
// function of its own keeps its number (pass `linha` by reference).
//
// Reports the exception being handled (call it from a catch block): the message box and,
// with the connection open, a HISTORICO row. Returns normally.
void TrataErro(Execucao& ex, const std::string& local, int32_t linha);
// Same, for an error given by number and description.
void TrataErro(Execucao& ex, const std::string& local, int32_t linha, int32_t numero,
               const std::string& descricao);
void Aviso(std::string mensagem);

}  // namespace tecora
