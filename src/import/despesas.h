// Fee and tax import of the customs system (IMP_DESPESAS).
#pragma once

#include <array>
#include <string>

#include "db/execucao.h"

namespace tecora {

// How the fee import runs. Interativa asks before posting an amount that looks already posted
// and shows the closing summary; Automatica (the IMP_DESPESAS job) skips such an amount, imports
// a process the finance side lacks first, and shows no summary.
enum class ExecucaoDespesas { Interativa, Automatica };

// The fifteen fees of a registry record: the procedure that names the fee's account in
// cnpPlanoContasConfig, and the RIREGI field holding its amount.
struct Taxa {
    const char* procedimento;
    const char* campo;
};
extern const std::array<Taxa, 15> Taxas;

// Imports the fees of the processes (numbers separated by ";").
void ImportarLanctos(Execucao& ex, const std::string& processos, ExecucaoDespesas execucao);

}  // namespace tecora
