// Lookups, error report and procedure table on a real embedded Firebird database.
#include <gtest/gtest.h>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/erros.h"
#include "db/execucao.h"
#include "db/procedimentos.h"
#include "db/texto.h"
#include "platform/ui.h"
#include "support/banco_contexto.h"

using namespace tecora;

namespace {

// Runs the database helpers against the context's embedded database, and sets the wait between
// lock retries to zero so no attempt sleeps.
class BancoFinanceiro : public teste::BancoContexto {
  protected:
    void SetUp() override {
        BancoContexto::SetUp();
        ex().segundosEntreTentativas = 0;
    }
    // Counts the rows in HISTORICO, the table where TrataErro writes its log rows.
    int32_t linhasHistorico() { return valor("select count(*) from HISTORICO").toLong(); }
};

// With gap search, the result is the first free code after the lowest one in use; without it, the
// result is the maximum plus one. An empty table gives 1 either way. For codes 1, 2 and 4 that
// means 3 and 5; for codes 5, 6 and 7, gap search also gives 8.
TEST_F(BancoFinanceiro, UltimoCodigoWithAndWithoutGapSearch) {
    EXPECT_EQ(UltimoCodigo(ex(), "Fornecedores", false, "Codigo"), 1);
    EXPECT_EQ(UltimoCodigo(ex(), "Fornecedores", true, "Codigo"), 1);
    for (int c : {1, 2, 4})
        sql("insert into Fornecedores (Codigo, Nome) values (" + std::to_string(c) + ", 'x')");
    EXPECT_EQ(UltimoCodigo(ex(), "Fornecedores", true, "Codigo"), 3);
    EXPECT_EQ(UltimoCodigo(ex(), "Fornecedores", false, "Codigo"), 5);
    sql("delete from Fornecedores");
    for (int c : {5, 6, 7})
        sql("insert into Fornecedores (Codigo, Nome) values (" + std::to_string(c) + ", 'x')");
    EXPECT_EQ(UltimoCodigo(ex(), "Fornecedores", true, "Codigo"), 8);
    // A whole select can stand in for the table, with an empty field name, and gives the same
    // answer as the table form.
    EXPECT_EQ(
        UltimoCodigo(ex(), "select Codigo as ProxCodigo from Fornecedores order by 1", true, ""),
        8);
    EXPECT_TRUE(caixas_->caixas.empty());
}

// The result is the highest code plus one, but never below 1: the table holding only 0 gives 1,
// and adding 41 gives 42.
TEST_F(BancoFinanceiro, UltCodPakiro) {
    EXPECT_EQ(UltCodPakiro(ex(), "Fornecedores", "Codigo"), 1);
    sql("insert into Fornecedores (Codigo, Nome) values (0, 'zero')");
    EXPECT_EQ(UltCodPakiro(ex(), "Fornecedores", "Codigo"), 1);
    sql("insert into Fornecedores (Codigo, Nome) values (41, 'x')");
    EXPECT_EQ(UltCodPakiro(ex(), "Fornecedores", "Codigo"), 42);
    EXPECT_TRUE(caixas_->caixas.empty());
    // A statement error is no lock: reported once, no retries, result 0.
    EXPECT_EQ(UltCodPakiro(ex(), "NaoExiste", "Codigo"), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    // The report names the routine and the line where the failure was raised.
    EXPECT_NE(caixas_->caixas[0].texto.find(" em adoBancoDados.UltCodPakiro na linha 10"),
              std::string::npos)
        << caixas_->caixas[0].texto;
}

// In the box, line breaks in the description become spaces. In the log row, single and double
// quotes are removed as well.
TEST_F(BancoFinanceiro, TrataErroShowsTheBoxAndLogsOneLine) {
    try {
        throw VbError(-2147217900, "Dynamic SQL Error\nTable unknown 'X'\n\"Y\"");
    } catch (...) {
        TrataErro(ex(), "modTeste.Proc", 30);
    }
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    const std::string m =
        "Ocorreu o erro -2147217900 - Dynamic SQL Error Table unknown 'X' \"Y\" em modTeste.Proc "
        "na linha 30";
    EXPECT_EQ(caixas_->caixas[0].texto, m);
    EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
    RecordsetPtr rs;
    AbrirRs(ex(), rs, "select DATA, HORA, MICRO, USUARIO, DESCRICAO, SISTEMA from HISTORICO",
            ado::adUseClient, ado::adOpenForwardOnly, ado::adLockReadOnly, -1);
    ASSERT_FALSE(rs->Eof());
    EXPECT_EQ(rs->Fields("DESCRICAO").Value().toString(),
              "Ocorreu o erro -2147217900 - Dynamic SQL Error Table unknown X Y em modTeste.Proc "
              "na linha 30");
    // The log row also records the system name with its version, the computer name and today's
    // date.
    EXPECT_EQ(rs->Fields("SISTEMA").Value().toString(), "Tecora - " + VersaoSistema());
    EXPECT_EQ(rs->Fields("MICRO").Value().toString(), NomeComputador());
    EXPECT_TRUE(rs->Fields("DATA").Value().toDate() == VbDate::today());
    FecharRs(rs);
    EXPECT_EQ(ex().relatorio.Erros(), 1);
}

// An error reported inside a transaction: its row stays once, as reported, whether the work is
// committed or rolled back; a later transaction rolled back does not write it again. Nothing else
// of rolled-back work stays.
TEST_F(BancoFinanceiro, TrataErroRowInsideATransactionStaysOnceWhateverItsEnd) {
    for (bool confirma : {true, false}) {
        SCOPED_TRACE(confirma ? "committed" : "rolled back");
        sql("delete from HISTORICO");
        sql("delete from Fornecedores");
        // Resetting the counters means the later checks of historico == 1 count only this pass.
        ex().relatorio.contagem = {};
        BeginTrans(ex());
        sql("insert into Fornecedores (Codigo, Nome) values (1, 'x')");
        TrataErro(ex(), "modTeste.Proc", 20, 5, "Invalid procedure call");
        // Snapshot of the reported row, so it can be compared after commit or rollback.
        const std::vector<std::string> relatado = linhas("select * from HISTORICO");
        ASSERT_EQ(relatado.size(), 1u);
        if (confirma)
            CommitTrans(ex());
        else
            RollbackTrans(ex());
        EXPECT_EQ(linhas("select * from HISTORICO"), relatado);
        EXPECT_EQ(valor("select count(*) from Fornecedores").toLong(), confirma ? 1 : 0);
        EXPECT_EQ(ex().relatorio.contagem.historico, 1);
        // Both commit and rollback end the transaction.
        EXPECT_EQ(ex().conexao->InTransaction(), false);
        // Another piece of work undone later leaves the row as it is.
        BeginTrans(ex());
        sql("insert into Fornecedores (Codigo, Nome) values (2, 'y')");
        RollbackTrans(ex());
        EXPECT_EQ(linhas("select * from HISTORICO"), relatado);
        EXPECT_EQ(ex().relatorio.contagem.historico, 1);
    }
}

// Error 438 shows a critical box and 484 an informational one, and neither writes a log row. Error
// 5 with the connection closed still shows a box.
TEST_F(BancoFinanceiro, TrataErroWithoutLogRow) {
    struct Caso {
        int32_t numero;
        bool fechar;
        int flags;
    };
    for (const Caso& c : {Caso{438, false, ui::vbCritical}, Caso{484, false, ui::vbInformation},
                          Caso{5, true, ui::vbCritical}}) {
        if (c.fechar) ex().conexao->Close();
        caixas_->caixas.clear();
        TrataErro(ex(), "L", 1, c.numero, "d");
        ASSERT_EQ(caixas_->caixas.size(), 1u) << c.numero;
        EXPECT_EQ(caixas_->caixas[0].flags, c.flags) << c.numero;
        // With the connection closed, HISTORICO cannot be read, so the row count is checked only
        // while it is open.
        if (!c.fechar) {
            EXPECT_EQ(linhasHistorico(), 0) << c.numero;
        }
    }
    // Nothing pending, or a cancelled dialog: silence.
    caixas_->caixas.clear();
    // Error 0 means nothing is pending; 32755 is treated as a cancelled dialog.
    TrataErro(ex(), "L", 1, 0, "");
    TrataErro(ex(), "L", 1, 32755, "cancel");
    EXPECT_TRUE(caixas_->caixas.empty());
}

// A log row the database refuses leaves the box as the report: the handler returns, it does not
// throw out of itself (which ended the program abnormally).
TEST_F(BancoFinanceiro, TrataErroGoesOnWhenTheLogRowCannotBeWritten) {
    // Dropping the log table makes the insert of the log row fail inside TrataErro.
    sql("drop table HISTORICO");
    EXPECT_NO_THROW(TrataErro(ex(), "modTeste.Proc", 30, -2147217900, "falha"));
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto,
              "Ocorreu o erro -2147217900 - falha em modTeste.Proc na linha 30");
    EXPECT_EQ(ex().relatorio.Erros(), 1);
}

// Without exact, DbSeek matches by prefix; with exact, it needs equality. Quotes in the value are
// escaped, and the field name passed in is lowercased in place.
TEST_F(BancoFinanceiro, DbSeekExactPatternAndQuotes) {
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Comissão', 2)");
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Comissão para terceiro', "
        "28)");
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('O''Brien', 9)");
    RecordsetPtr rs;
    AbrirRs(ex(), rs, "select * from PlanoContasConfig order by Codigo", ado::adUseClient,
            ado::adOpenKeyset, ado::adLockPessimistic, -1);
    std::string campo = "Procedimento";
    ASSERT_TRUE(DbSeek(ex(), *rs, campo, Variant("Comissão para"), false));
    EXPECT_EQ(campo, "procedimento");
    EXPECT_EQ(rs->Fields("Codigo").Value().toLong(), 28);
    // "Comissão para" is only a prefix, so an exact search finds nothing.
    EXPECT_FALSE(DbSeek(ex(), *rs, campo, Variant("Comissão para"), true));
    EXPECT_TRUE(DbSeek(ex(), *rs, campo, Variant("O'Brien"), true));
    EXPECT_EQ(rs->Fields("Codigo").Value().toLong(), 9);
    EXPECT_FALSE(DbSeek(ex(), *rs, campo, Variant("x' or '1'='1"), false));
    // A blank value matches every row, so the cursor lands on the lowest Codigo, which is 2.
    EXPECT_TRUE(DbSeek(ex(), *rs, campo, Variant("   "), false));  // Like '%': the first row
    EXPECT_EQ(rs->Fields("Codigo").Value().toLong(), 2);
    std::string numero = "Codigo";
    EXPECT_TRUE(DbSeek(ex(), *rs, numero, Variant(int32_t{9}), true));
    EXPECT_EQ(rs->Fields("Procedimento").Value().toString(), "O'Brien");
    EXPECT_FALSE(DbSeek(ex(), *rs, numero, Variant::null(), false));  // "Codigo Like" alone
    FecharRs(rs);
    EXPECT_TRUE(caixas_->caixas.empty());
}

// TipoCampo returns ADO type numbers: 200 (adVarChar) for Nome and 3 (adInteger) for Codigo. Table
// and field names match in any case, and an unknown field gives 0.
TEST_F(BancoFinanceiro, TipoCampoAndConsultaDados) {
    EXPECT_EQ(TipoCampo(ex(), "Fornecedores", "Nome"), 200);
    EXPECT_EQ(TipoCampo(ex(), "fornecedores", "codigo"), 3);
    EXPECT_EQ(TipoCampo(ex(), "Fornecedores", "NaoExiste"), 0);
    sql("insert into Fornecedores (Codigo, Nome) values (7, 'D''Avila Ltda')");
    sql("insert into Fornecedores (Codigo, Nome) values (8, 'Outro')");
    // The index picks the column returned: searching by code 7 returns Nome, and searching by name
    // (index 0, any case) returns Codigo 7.
    EXPECT_EQ(ConsultaDados(ex(), "Fornecedores", 1, Variant(int32_t{7})).toString(),
              "D'Avila Ltda");
    EXPECT_EQ(ConsultaDados(ex(), "Fornecedores", 0, Variant("d'avila ltda")).toLong(), 7);
    // A value that tries to close the literal finds nothing and changes nothing.
    EXPECT_TRUE(ConsultaDados(ex(), "Fornecedores", 0, Variant("x' or 1=1 or 'a'='a")).isEmpty());
    // Without a search value: the first row delivered.
    EXPECT_FALSE(ConsultaDados(ex(), "Fornecedores", 2, Variant(), "Nome").isEmpty());
    EXPECT_TRUE(caixas_->caixas.empty());
}

// VerConfigPlanoContas loads a code for each name in NomesProcedimentos. Before any row exists,
// every code is 0. When a name appears twice, the first row wins: 11, not 99. Names match with
// their accents.
TEST_F(BancoFinanceiro, ProcedureTable) {
    VerConfigPlanoContas(ex());
    for (const char* n : NomesProcedimentos) EXPECT_EQ(CodigoProcedimento(ex(), n), 0) << n;
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Adiantamento', 11)");
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Adiantamento', 99)");
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Devolucao de Saldo', 7)");
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('INSS', 32)");
    VerConfigPlanoContas(ex());
    EXPECT_EQ(CodigoProcedimento(ex(), "Adiantamento"), 11);
    EXPECT_EQ(CodigoProcedimento(ex(), "Devolução de Saldo"), 0);  // accents differ
    EXPECT_EQ(CodigoProcedimento(ex(), "INSS"), 32);
    EXPECT_TRUE(caixas_->caixas.empty());
    // A code above 32767 stops the load there: reported, later slots stay 0.
    sql("insert into PlanoContasConfig (Procedimento, Codigo) values ('Fatura', 40000)");
    VerConfigPlanoContas(ex());
    EXPECT_EQ(CodigoProcedimento(ex(), "Adiantamento"), 11);
    EXPECT_EQ(CodigoProcedimento(ex(), "INSS"), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("Ocorreu o erro 6 - "), std::string::npos);
    EXPECT_NE(caixas_->caixas[0].texto.find(" em modRotinas.VerConfigPlanoContas na linha "),
              std::string::npos);
}

}  // namespace
