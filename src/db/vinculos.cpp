// Code links between internal codes and the codes of the receiving accounting system: a lookup
// on a finance table that the client import and both interface files use.
#include "db/vinculos.h"

#include <string>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ini.h"
#include "platform/ui.h"

namespace tecora {

namespace {

// The description queries put the internal code into the SQL unquoted; only a whole number
// may go there, so that a code cannot change what the statement does.
bool numeroInteiro(const std::string& s) {
    // An optional leading minus, then at least one digit and nothing else: "-12" passes, while
    // "-", "" and "1 or 1=1" fail.
    size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Builds a query for five upper-case table names; any other name returns "" without touching the
// database. A found description comes back starting with " - ", ready to append to the prompt.
std::string descricaoInterna(Execucao& ex, const std::string& tabela, const std::string& codRavik,
                             int16_t codFilial, RecordsetPtr& rs) {
    std::string sql;
    if (tabela == "CLIENTES")
        sql = "select NomeResumido from clientes where codigochave = " + codRavik +
              " and codfilial = " + std::to_string(codFilial);
    else if (tabela == "FORNECEDORES")
        sql = "select nome from fornecedores where codigo = " + codRavik;
    else if (tabela == "TERCEIRIZADOS")
        sql = "select nome from terceiros where codigo = " + codRavik;
    else if (tabela == "CONTASBANCARIAS")
        sql = std::string("SELECT BANCOS.NOME as Banco, AGENCIAS.NOME as Agencia, ") +
              "CONTASBANCARIAS.Conta" +
              " From CONTASBANCARIAS INNER JOIN BANCOS ON (CONTASBANCARIAS.CODBANCO = "
              "BANCOS.CODIGO)" +
              " INNER JOIN AGENCIAS ON (CONTASBANCARIAS.CODBANCO = AGENCIAS.CODBANCO)" +
              " AND (CONTASBANCARIAS.CODAGENCIA = AGENCIAS.CODIGO)" +
              " WHERE CONTASBANCARIAS.CODIGO = " + codRavik;
    else if (tabela == "PLANOCONTAS")
        sql = "select descricao from planocontas where codigo = " + codRavik;
    else
        return "";
    // Checked before the query is opened, so a non-empty code that is not a whole number raises
    // TypeMismatch into the caller's handler instead of reaching the SQL.
    if (!codRavik.empty() && !numeroInteiro(codRavik))
        raiseVb(vberr::TypeMismatch,
                descricaoVb(vberr::TypeMismatch) + ": código interno '" + codRavik + "'");
    AbrirRs(ex, rs, sql, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    std::string d;
    if (!rs->Eof()) {
        // A bank account reads as bank, branch and account joined by " - "; other tables give
        // their first column; both are upper-cased.
        if (tabela == "CONTASBANCARIAS")
            d = " - " + UCase(TiraNulo(rs->Fields("Banco").Value()) + " - " +
                              TiraNulo(rs->Fields("Agencia").Value()) + " - " +
                              TiraNulo(rs->Fields("Conta").Value()));
        else
            d = " - " + UCase(TiraNulo(rs->Fields(size_t{0}).Value()));
    }
    FecharRs(rs);
    return d;
}

}  // namespace

// Translates a code for one integration and table through VINCULOS: given CodRavik it returns the
// matching COD_AUX, otherwise it looks up CodAux and returns COD_RAVIK. A missing link is asked of
// the operator, stored and returned; 0 means none was found or given, and an empty Variant means
// an error was reported.
Variant ConsultaVinculos(Execucao& ex, const std::string& Integracao, const std::string& Tabela,
                         const std::string& CodRavik, int16_t CodFilial, int16_t CodCliente,
                         Vinculo IgnorarVinculo, const std::string& CodAux,
                         VinculoAusente NaoPerguntar) {
    int32_t linha = 0;
    RecordsetPtr rs, rsDescricao;
    try {
        linha = 10;
        if (IgnorarVinculo == Vinculo::Ignorar) return Variant(CodRavik);

        linha = 20;
        // Integration and table are upper-cased here and in the INSERT below, so a link stored
        // under one spelling is found under another with the same letters.
        std::string sql = "SELECT COD_RAVIK, COD_AUX FROM VINCULOS WHERE INTEGRACAO = " +
                          Aspas(ex, UCase(Integracao)) +
                          " and TABELA = " + Aspas(ex, UCase(Tabela));
        if (!CodRavik.empty())
            sql += " and COD_RAVIK = " + Aspas(ex, CodRavik);
        else
            sql += " and COD_AUX = " + Aspas(ex, CodAux);
        // Zero for branch or client means no filter on that column, so the first matching row of
        // any branch or client is taken.
        if (CodFilial != 0) sql += " AND COD_FILIAL = " + std::to_string(CodFilial);
        if (CodCliente != 0) sql += " AND COD_CLIENTE = " + std::to_string(CodCliente);

        linha = 30;
        AbrirRs(ex, rs, sql, ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
        if (!rs->Eof()) {
            std::string outro =
                TiraNulo(rs->Fields(CodRavik.empty() ? "COD_RAVIK" : "COD_AUX").Value());
            FecharRs(rs);
            return Variant(outro);
        }
        FecharRs(rs);

        linha = 40;
        // A caller that must not prompt gets 0, the same value as an unanswered prompt.
        if (NaoPerguntar == VinculoAusente::NaoPerguntar) return Variant(int16_t{0});

        linha = 50;
        const std::string tabelaMaiuscula = UCase(Tabela);
        std::string prompt = "Vinculo não encontrado.\r\n";
        prompt += std::string("Informe o código ") + (CodRavik.empty() ? "Interno" : "Externo");
        if (ex.nota == "KN" && tabelaMaiuscula == "CLIENTES") prompt += " DEBTOR";
        prompt += "\r\n\r\nTabela: " + tabelaMaiuscula;
        if (CodFilial != 0) prompt += " - Cód. Filial: " + std::to_string(CodFilial);
        if (CodCliente != 0) prompt += " - Cód. Cliente: " + std::to_string(CodCliente);
        prompt += "\r\n\r\n";
        prompt += CodRavik.empty() ? "Código (EXTERNO): " + CodAux : "Código (RAVIK): " + CodRavik;

        linha = 60;
        // The description lookup compares the table name exactly, as stored callers pass it.
        prompt += descricaoInterna(ex, Tabela, CodRavik, CodFilial, rsDescricao);

        linha = 70;
        std::string resposta =
            Trim(ui::InputBox(prompt, "Vinculos Integração " + NomeProprio(Integracao), ""));
        // A blank answer stores nothing and returns 0.
        if (resposta.empty()) return Variant(int16_t{0});

        linha = 80;
        // The answer fills the missing side: when asked for the internal code it becomes COD_RAVIK
        // beside CodAux, otherwise COD_AUX beside CodRavik.
        const std::string& interno = CodRavik.empty() ? resposta : CodRavik;
        const std::string& externo = CodRavik.empty() ? CodAux : resposta;
        // VALUES is positional (branch, client, integration, table, internal code, external code,
        // today, user), so VINCULOS must keep that column order.
        SQLExecute(ex, "INSERT INTO VINCULOS VALUES(" + std::to_string(CodFilial) + ", " +
                           std::to_string(CodCliente) + ", " + Aspas(ex, UCase(Integracao)) + ", " +
                           Aspas(ex, tabelaMaiuscula) + ", " + Aspas(ex, interno) + ", " +
                           Aspas(ex, externo) + ", " + DataSql(ex, Variant(VbDate::today())) +
                           ", " + Aspas(ex, ex.usuario) + ");");
        return Variant(resposta);
    } catch (...) {
        // Closing is wrapped so a failure there cannot replace the error being handled; once the
        // inner catch ends, TrataErro still reports the original exception.
        try {
            FecharRs(rs);
            FecharRs(rsDescricao);
        } catch (...) {
        }
        TrataErro(ex, "modClientes.ConsultaVinculos", linha);
        // An empty Variant tells the caller the lookup failed and was already reported.
        return Variant();
    }
}

}  // namespace tecora
