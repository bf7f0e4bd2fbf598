/*
 * Loads the chart-of-accounts code of each of 34 named procedures from PlanoContasconfig into the
 * run, and looks a code up by name. A name's position in NomesProcedimentos is the index of its
 * code in ex.procedimentos, so both functions depend on that order.
 */
#include "db/procedimentos.h"

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"

namespace tecora {

// Reordering or inserting names shifts codes to other procedures; a new name goes at the end, with
// the array size in both headers raised to match.
const std::array<const char*, 34> NomesProcedimentos = {
    "Adiantamento",
    "Comissão",
    "Contas a Pagar",
    "Contas a Receber",
    "CPMF",
    "Desconto",
    "Devolução de Saldo",
    "Devolucao de Terceiro",
    "Expediente",
    "Fatura",
    "Fechamento (Lucro)",
    "Fechamento (Perda)",
    "IRF",
    "IRF (DARF)",
    "ISS",
    "Juros",
    "Nota de Credito",
    "Nota de Debito",
    "Pagamento para terceiro",
    "Pagto de Saldo",
    "Saldo Utilizado",
    "Transf. (Credito)",
    "Transf. (Debito)",
    "Transfer. Saldo",
    "Transferencia para terceiro",
    "Troco",
    "Troco Pagto",
    "Comissão para terceiro",
    "Desconto Comissão",
    "Devolução de Adto",
    "PIS/COFINS/CSLL",
    "INSS",
    "APORTE",
    "Devolução Aporte",
};

void VerConfigPlanoContas(Execucao& ex) {
    auto& procs = ex.procedimentos;
    // Cleared first, so a procedure absent from the table, or a failure partway, leaves 0 for it.
    procs.fill(0);
    int32_t linha = 0;
    RecordsetPtr rs;
    try {
        linha = 10;
        AbrirRs(ex, rs, "select * from PlanoContasconfig", ado::adUseClient, ado::adOpenKeyset,
                ado::adLockPessimistic, -1);
        for (size_t i = 0; i < NomesProcedimentos.size(); ++i) {
            // One step per name, from 20 up to 350 (i = 33 gives 350), all below the 400 of the
            // closing.
            linha = 20 + static_cast<int32_t>(i) * 10;
            std::string campo = "Procedimento";
            if (DbSeek(ex, *rs, campo, Variant(NomesProcedimentos[i]), true))
                procs[i] = rs->Fields("Codigo").Value().toInteger();
        }
        linha = 400;
        FecharRs(rs, false);
    } catch (...) {
        TrataErro(ex, "modRotinas.VerConfigPlanoContas", linha);
    }
}

int16_t CodigoProcedimento(Execucao& ex, const std::string& nome) {
    for (size_t i = 0; i < NomesProcedimentos.size(); ++i)
        if (nome == NomesProcedimentos[i]) return ex.procedimentos[i];
    return 0;
}

}  // namespace tecora
