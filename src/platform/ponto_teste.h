// Lets the interruption tests stop a run at a chosen moment: with the environment variable
// `variavel` set to "<ponto>:<n>", the n-th pass through `ponto` prints "pausa <ponto> <detalhe>"
// on stderr and waits for a line on standard input, to be killed there or let go on. Nothing
// happens without the variable.
#pragma once

#include <string>

namespace tecora {

void PontoDeTeste(const char* variavel, const char* ponto, const std::string& detalhe);

}  // namespace tecora
