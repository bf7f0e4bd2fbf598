// The error report every procedure's handler calls, and the warning box.
#pragma once

#include <cstdint>
#include <string>

namespace tecora {

// Reports the exception being handled (call it from a catch block): the message box and,
// with the connection open, a HISTORICO row. Returns normally.
void TrataErro(const std::string& local, int32_t linha);
// Same, for an error given by number and description.
void TrataErro(const std::string& local, int32_t linha, int32_t numero,
               const std::string& descricao);
void Aviso(std::string mensagem);

}  // namespace tecora
