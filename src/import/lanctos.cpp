/*
 * Turns the customs fees of each process in a ";"-separated list into financial postings, reading
 * the amounts from the Dovane tables and the client from ProcessosAbertos. For each process it
 * checks the Sotalu and Dovane records, then opens one transaction in which the fixed fees of
 * Taxas and the other expenses found in RIPREC are each passed through a duplicate check and
 * posted by GravaLancto. A posting that fails throws, the transaction is rolled back, and the
 * handlers sit outside the process loop, so the rest of the list is not imported.
 */
#include "import/lanctos.h"

#include <array>
#include <cmath>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/texto.h"
#include "dbf/clsCodeBase.h"
#include "import/comum.h"
#include "import/lancamento.h"
#include "import/processos.h"
#include "import/tabelas_dovane.h"
#include "platform/janelas.h"
#include "platform/ui.h"

namespace tecora {

namespace {

const char* const LocalLanctos = " Sotalu.modImportDados.ImportarLanctos ";

// Pairs the Procedimento looked up in cnpPlanoContasConfig with the RIREGI field that holds its
// amount.
struct Taxa {
    const char* procedimento;
    const char* campo;
};

const std::array<Taxa, 15> Taxas = {{
    {"Capatazias", "Capat_vr"},
    {"Armazenagem", "Armaz_vr"},
    {"Desembaraço", "Comissao"},
    {"II", "TII_rec"},
    {"IPI", "Tipi_Rec"},
    {"ICMS", "Icms_Vr"},
    {"SDA", "SDAS_VR"},
    {"AFRMM", "m_mercante"},
    {"Util.Siscomex", "TxUtiliz"},
    {"PIS", "vr_pis"},
    {"COFINS", "vr_cofins"},
    {"Desconsolidação", "tx_descons"},
    {"Frete Rodoviario", "frt_rodov"},
    {"Expediente", "expediente"},
    {"Anti Dunping", "tatd_rec"},
}};

// Pads the register with spaces to the 12 characters the DBF key is sought with; a longer one is
// kept whole. Example: "123" becomes "123" followed by 9 spaces.
std::string completar12(const std::string& p) {
    return p.size() >= 12 ? p : p + std::string(12 - p.size(), ' ');
}

// Regional number format of the installation: thousands with ".", two decimals after ",".
std::string numeroRegional(double v) {
    // Works in whole cents of the absolute value and adds the sign at the end. Example:
    // -1234567.891 gives 123456789 cents, "1234567" grouped as "1.234.567" and cents "89", so
    // "-1.234.567,89".
    double r = std::round(std::fabs(v) * 100.0);
    auto centavos = static_cast<long long>(r);
    std::string inteiro = std::to_string(centavos / 100);
    std::string agrupado;
    for (size_t i = 0; i < inteiro.size(); ++i) {
        if (i > 0 && (inteiro.size() - i) % 3 == 0) agrupado += '.';
        agrupado += inteiro[i];
    }
    std::string dec = std::to_string(centavos % 100);
    // Cents below ten get a leading zero: 5 becomes "05".
    if (dec.size() < 2) dec = "0" + dec;
    return (v < 0 ? "-" : "") + agrupado + "," + dec;
}

// Resets the context's table set, loads the Dovane tables of dirDovane into the one codeBase()
// returns and initializes it.
void montarTabelas() {
    auto& c = ctx();
    c.codeBase_.reset();
    clsCodeBase& cb = c.codeBase();
    CarregaTabelasDovane(cb, c.dirDovane);
    cb.Inicializar();
}

// True when another user holds the lock of the current record. The lock is only tried here,
// never kept: the fee import writes nothing into the customs tables.
bool bloqueadoPorOutro(clsCodeBase& cb) {
    try {
        // BloquearAtual returning false is taken as the lock being held by another user; a lock
        // taken here is released at once.
        if (!importacao::BloquearAtual(cb)) return true;
        importacao::Desbloquear(cb);
    } catch (const VbError&) {
        // Not a lock held by someone else: the usual reason stands.
    }
    // An error while trying the lock is not read as a lock by another user.
    return false;
}

// Thrown after a posting reported its own error: the process's work is undone.
struct LancamentoFalhou {};

}  // namespace

void ImportarLanctos(const std::string& processos, bool automatico) {
    auto& c = ctx();
    int32_t linha = 0;
    // True only between BeginTrans and CommitTrans, so the handlers roll back only an open
    // transaction.
    bool transacao = false;
    int lancados = 0;  // postings of the open transaction
    std::string naoImportadas;
    RecordsetPtr rsCliente, rsConfig, rsDuplicado, rsOutras;
    try {
        linha = 10;
        montarTabelas();
        std::vector<std::string> lista;
        {
            // An empty element, as from "A;;B" or a trailing ";", is kept and goes through the
            // lookups like any register.
            size_t i = 0;
            for (;;) {
                size_t p = processos.find(';', i);
                lista.push_back(processos.substr(i, p == std::string::npos ? p : p - i));
                if (p == std::string::npos) break;
                i = p + 1;
            }
        }
        for (const std::string& P : lista) {
            std::string erro;
            linha = 20;
            const std::string consultaCliente =
                "Select ProcessosAbertos.Registro, ProcessosAbertos.CodigoCliente, "
                "ProcessosAbertos.CodFilialCliente, Clientes.PgCliente  from ProcessosAbertos "
                "inner join Clientes on (clientes.CodigoChave = ProcessosAbertos.CodigoCliente and "
                "Clientes.CodFilial = ProcessosAbertos.CodFilialCliente) where "
                "ProcessosAbertos.registro = " +
                Aspas(P);
            AbrirRs(rsCliente, consultaCliente, ado::adUseClient, ado::adOpenKeyset,
                    ado::adLockPessimistic, -1);
            bool naoImportado = false;
            // No row: the process is not in Sotalu; only the automatic run imports it and reads
            // again.
            if (rsCliente->Eof()) {
                linha = 30;
                if (automatico) {
                    ImportarProcessos(P, false, true);
                    montarTabelas();
                    // The fees of a freshly imported process go to its client: read it now.
                    AbrirRs(rsCliente, consultaCliente, ado::adUseClient, ado::adOpenKeyset,
                            ado::adLockPessimistic, -1);
                    // Still no row after the import: a locked Dovane record is then checked as the
                    // reason.
                    naoImportado = rsCliente->Eof();
                }
                if (rsCliente->Eof()) erro = "Processo não encontrado no Sotalu";
            }
            clsCodeBase& tabelas = c.codeBase();
            linha = 40;
            tabelas.DBFSelect("RIREGI");
            tabelas.NtxSelect("RIREGI");
            // Positions DBFAtual on the process's RIREGI record, which every later FieldGet of
            // this process reads.
            tabelas.DBFSeek(completar12(P), "Registro");
            if (tabelas.DBFEof)
                erro = "Processo " + P + " não encontrado no Dovane";
            else if (naoImportado && bloqueadoPorOutro(tabelas))
                // The process import skips a locked record; the next run takes it.
                erro = "Processo " + P + " não importado - Registro bloqueado por outro usuário";
            linha = 50;
            // Checked only with no earlier error, so a missing record is never read for its DI.
            if (c.nota == "KN" && erro.empty() &&
                Trim(tabelas.FieldGet(tabelas.DBFAtual, "NR_DI")).empty())
                erro = "Processo " + P + " sem Numero de DI no Dovane";
            // A rejected process is reported and skipped before any transaction is opened.
            if (!erro.empty()) {
                if (automatico) {
                    c.problemasReportados++;
                    ui::MsgBox(erro, ui::vbCritical, "Local " + c.dirDovane);
                } else {
                    Aviso(erro);
                }
                FecharRs(rsCliente, true);
                continue;
            }
            linha = 60;
            std::string dataMovto = ConverteDataDbf(tabelas.FieldGet(tabelas.DBFAtual, "Data"));
            // A DBF date that does not convert falls back to today.
            if (!Variant(dataMovto).isDate()) dataMovto = Variant(VbDate::today()).toString();
            int16_t codCliente = rsCliente->Fields("CodigoCliente").Value().toInteger();
            int16_t codFilial = rsCliente->Fields("CodFilialCliente").Value().toInteger();
            const Variant& pg = rsCliente->Fields("PgCliente").Value();
            // A null PgCliente counts as the broker paying.
            bool pgCliente = !pg.isNull() && pg.toBool();

            linha = 70;
            // Every posting of this process commits together or not at all.
            BeginTrans();
            transacao = true;
            lancados = 0;
            AbrirRs(rsConfig, "Select * from cnpPlanoContasConfig", ado::adUseClient,
                    ado::adOpenKeyset, ado::adLockPessimistic, -1);
            MostraMensagem("Gravando Lançamentos, por favor aguarde.");

            // The duplicate check and its question; true when the amount is to be posted.
            auto postar = [&](const std::string& nome, int32_t codPlano, const std::string& valor) {
                double v = Variant(Trim(valor)).toDouble();
                std::string mesmoValor;
                // For "ROZ" the amount is left out, so any posting of the same account for the
                // process counts as a duplicate.
                if (c.nota != "ROZ")
                    mesmoValor = " and " + AbsSql("Valor") + " = " + Variant(v).toString();
                auto acha = [&](const std::string& sql) {
                    AbrirRs(rsDuplicado, sql, ado::adUseClient, ado::adOpenForwardOnly,
                            ado::adLockReadOnly, -1);
                    bool achou = !rsDuplicado->Eof();
                    FecharRs(rsDuplicado, true);
                    return achou;
                };
                // A fee the client pays leaves no movement, only its posting (Lancamento 0).
                bool existe =
                    acha("select Codigo from movimentacao where registro =" + Aspas(P) +
                         " and codplanocontas = " + std::to_string(codPlano) + mesmoValor) ||
                    acha("select Codigo from Lancamentos where Registro = " + Aspas(P) +
                         " and CodPlanoContas = " + std::to_string(codPlano) +
                         " and Lancamento = 0" + mesmoValor);
                // No movement and no client-paid posting found: the amount is posted without
                // asking.
                if (!existe) return true;
                // The automatic run never posts a duplicate and asks nothing.
                if (automatico) return false;
                std::string pergunta = "Já existe um lançamento de " + nome;
                if (c.nota != "ROZ") pergunta += " com o valor de: " + numeroRegional(v);
                pergunta += "\r\nDeseja incluir este Lançamento mesmo assim ? ";
                FechaMensagem();
                return ui::MsgBox(pergunta, ui::vbYesNo | ui::vbQuestion | 256,
                                  "Inclusão de Lançamentos") == ui::vbYes;
            };

            for (const Taxa& t : Taxas) {
                linha = 80;
                std::string campo = "Procedimento";
                // A fee missing from the configuration, or with an empty amount in Dovane, is
                // listed in naoImportadas and skipped.
                bool achou = DbSeek(*rsConfig, campo, Variant(t.procedimento), false);
                std::string valor = tabelas.FieldGet(tabelas.DBFAtual, t.campo);
                if (!achou) {
                    naoImportadas += std::string(t.procedimento) + ": Item não configurado\r\n";
                    continue;
                }
                if (Vazio(Variant(valor))) {
                    naoImportadas +=
                        std::string(t.procedimento) + ": Valor não encontrado no Dovane \r\n";
                    continue;
                }
                linha = 90;
                int32_t codPlano = rsConfig->Fields("Codigo").Value().toLong();
                if (!postar(t.procedimento, codPlano, valor)) continue;
                const Variant& cfgCliente = rsConfig->Fields("ConfigCliente").Value();
                const Variant& pgLinha = rsConfig->Fields("pgcliente").Value();
                // With ConfigCliente set, the client's PgCliente decides who pays; otherwise the
                // configuration row's own pgcliente does.
                bool pagador = (!cfgCliente.isNull() && cfgCliente.toBool())
                                   ? pgCliente
                                   : (!pgLinha.isNull() && pgLinha.toBool());
                linha = 100;
                // GravaLancto already reported its error; the throw undoes the whole process.
                if (!GravaLancto(codPlano, valor, codCliente, codFilial, P, pagador, dataMovto))
                    throw LancamentoFalhou{};
                ++lancados;
            }

            linha = 110;
            AbrirRs(rsOutras,
                    "Select CodDovane, CodPlanoContas , PlanoContas.Descricao from "
                    "ConfigOutrasDespesas  inner join PlanoContas on "
                    "ConfigOutrasDespesas.CodPlanoContas = PlanoContas.Codigo ",
                    ado::adUseClient, ado::adOpenKeyset, ado::adLockPessimistic, -1);
            // When selecting RIPREC returns zero or less, the tables are committed, finalized and
            // rebuilt, and no other expense of this process is posted.
            if (tabelas.DBFSelect("RIPREC") <= 0) {
                tabelas.Commitall();
                tabelas.Finalizar();
                // The next process gets a fresh table set instead of a released one.
                montarTabelas();
            } else {
                while (!rsOutras->Eof()) {
                    linha = 120;
                    std::string codDovane = rsOutras->Fields("CodDovane").Value().toString();
                    int32_t codPlano = rsOutras->Fields("CodPlanoContas").Value().toLong();
                    std::string descricao = TiraNulo(rsOutras->Fields("Descricao").Value());
                    tabelas.NtxSelect("RIPREC");
                    tabelas.DBFGotop();
                    // Walks the index from the first record of the register while Registro still
                    // matches, compared in upper case.
                    tabelas.DBFSeek(completar12(P), "Registro");
                    while (!tabelas.DBFEof &&
                           UCase(tabelas.FieldGet(tabelas.DBFAtual, "Registro")) ==
                               UCase(completar12(P))) {
                        linha = 130;
                        if (UCase(tabelas.FieldGet(tabelas.DBFAtual, "Cod_Desp")) ==
                            UCase(codDovane)) {
                            std::string valor = tabelas.FieldGet(tabelas.DBFAtual, "Valor");
                            if (postar(descricao, codPlano, valor)) {
                                linha = 140;
                                // Other expenses are always posted as paid by the broker.
                                if (!GravaLancto(codPlano, valor, codCliente, codFilial, P, false,
                                                 dataMovto))
                                    throw LancamentoFalhou{};
                                ++lancados;
                            }
                        }
                        tabelas.DBFSkip(1);
                    }
                    rsOutras->MoveNext();
                }
            }
            linha = 150;
            // The count is added only after the commit, so postings rolled back are never counted.
            CommitTrans();
            transacao = false;
            c.contagem.lancamentosGravados += lancados;
            lancados = 0;
            FechaMensagem();
            std::string resumo = "Taxas importadas com sucesso";
            // naoImportadas is declared outside the loop, so the summary lists the skipped fees of
            // this process and of every earlier one of the call.
            if (!naoImportadas.empty())
                resumo += "\r\n\r\nTaxas não importadas: \r\n" + naoImportadas;
            if (!automatico) Aviso(resumo);
            FecharRs(rsConfig, true);
            FecharRs(rsOutras, true);
            FecharRs(rsCliente, true);
        }
        linha = 160;
        // Runs only once every process of the list has gone through.
        c.codeBase().Commitall();
        c.codeBase().Finalizar();
    } catch (const LancamentoFalhou&) {
        // The posting reported its error; nothing of this process stays.
        FechaMensagem();
        // The posting's error was already reported; only a failed rollback is reported here.
        if (transacao) {
            try {
                RollbackTrans();
            } catch (...) {
                TrataErro(LocalLanctos, linha);
            }
        }
    } catch (...) {
        FechaMensagem();
        // A failed rollback is ignored, so the error reported is the one that stopped the import.
        if (transacao) {
            try {
                RollbackTrans();
            } catch (...) {
            }
        }
        TrataErro(LocalLanctos, linha);
    }
}

}  // namespace tecora
