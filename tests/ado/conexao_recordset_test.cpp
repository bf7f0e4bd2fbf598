// One behaviour suite for Connection and Recordset, run on every back-end this machine has.
#include <gtest/gtest.h>

#include <functional>

#include "backends.h"
#include "support/db_fixture.h"
#include "support/erros.h"

namespace tecora::teste {
namespace {

using namespace ado;

// Schema and rows built in each fresh database: clientes has a primary key and notas has none, so
// the update tests cover both the key path and the original-values path. Counts in the tests start
// from these rows: 3 clientes (saldo 10.5, Null, 7; nascimento Null on codigo 3) and 2 notas,
// ('a', 1) and ('b', 2).
constexpr const char* kTabelas = R"(
CREATE TABLE clientes (
    codigo INTEGER NOT NULL PRIMARY KEY,
    nome VARCHAR(40),
    sigla CHAR(5),
    saldo NUMERIC(15, 2),
    nascimento TIMESTAMP
);
INSERT INTO clientes VALUES (1, 'Joana', 'JOA', 10.5, '2023-12-31 00:00:00');
INSERT INTO clientes VALUES (2, 'Maria', 'MAR', NULL, '2024-01-15 10:30:00');
INSERT INTO clientes VALUES (3, 'Joaquim', 'JOQ', 7, NULL);
CREATE TABLE notas (texto VARCHAR(20), valor INTEGER);
INSERT INTO notas VALUES ('a', 1);
INSERT INTO notas VALUES ('b', 2);
)";

// Each test gets its own empty database from the back-end's novoBanco, so tests never see each
// other's rows; a back-end that is unavailable here skips the test in SetUp, before con_ is
// opened.
class ConexaoRecordset : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        std::string motivo = GetParam().indisponivel();
        if (!motivo.empty()) GTEST_SKIP() << motivo;
        cs_ = GetParam().novoBanco();
        con_ = abrir(cs_);
        executarSql(*con_, kTabelas);
    }

    const Backend& ctx() const { return GetParam(); }

    // A single value read through a fresh client recordset.
    Variant valor(const std::string& sql, Connection* c = nullptr) {
        // A static read-only client cursor, so Eof is known at once; a query with no row gives an
        // empty Variant rather than an error, and the optional connection lets a test read through
        // another session or an Ensaio one.
        Recordset rs;
        rs.CursorLocation = adUseClient;
        rs.Open(sql, c ? *c : *con_, adOpenStatic, adLockReadOnly);
        if (rs.Eof()) return Variant();
        return rs.Fields(size_t{0}).Value();
    }

    // Client cursor, keyset, optimistic lock: the combination the editing tests use for AddNew,
    // Update and Delete.
    void abrirEditavel(Recordset& rs, const std::string& sql) {
        rs.CursorLocation = adUseClient;
        rs.Open(sql, *con_, adOpenKeyset, adLockOptimistic);
    }

    // Lets a test open a second connection to the same database, to see what another session sees.
    std::string cs_;
    std::unique_ptr<Connection> con_;
};

TEST_P(ConexaoRecordset, ExecuteDevolveAsLinhasAfetadas) {
    // Counts from kTabelas: codigo > 1 matches 2 and 3; codigo 99 matches nothing, which is 0 and
    // not an error; the final DELETE removes the 2 seeded notas plus the one just inserted, giving
    // 3.
    EXPECT_EQ(con_->Execute("INSERT INTO notas VALUES ('c', 3)"), 1);
    EXPECT_EQ(con_->Execute("UPDATE clientes SET saldo = 1 WHERE codigo > 1"), 2);
    EXPECT_EQ(con_->Execute("DELETE FROM clientes WHERE codigo = 99"), 0);
    EXPECT_EQ(con_->Execute("DELETE FROM notas"), 3);
}

TEST_P(ConexaoRecordset, CadaComandoForaDeTransacaoConfirmaSozinho) {
    // A second connection sees only committed rows, so its count of 1 shows the insert outside a
    // transaction committed on its own.
    auto outra = abrir(cs_);
    con_->Execute("INSERT INTO notas VALUES ('auto', 10)");
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas WHERE texto = 'auto'", outra.get()).toLong(), 1);

    con_->BeginTrans();
    EXPECT_TRUE(con_->InTransaction());
    con_->Execute("INSERT INTO notas VALUES ('desfeita', 11)");
    // Inside the transaction its own uncommitted row is visible (1), and after the rollback it is
    // gone (0).
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas WHERE texto = 'desfeita'").toLong(), 1);
    con_->RollbackTrans();
    EXPECT_FALSE(con_->InTransaction());
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas WHERE texto = 'desfeita'").toLong(), 0);

    con_->BeginTrans();
    con_->Execute("INSERT INTO notas VALUES ('confirmada', 12)");
    con_->CommitTrans();
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas WHERE texto = 'confirmada'", outra.get()).toLong(),
              1);

    // Commit without a transaction and a nested BeginTrans are errors; the final rollback leaves
    // the connection with no open transaction.
    EXPECT_EQ(erroDe([&] { con_->CommitTrans(); }), adErrNoTransaction);
    con_->BeginTrans();
    EXPECT_EQ(erroDe([&] { con_->BeginTrans(); }), adErrTransactionExists);
    con_->RollbackTrans();
}

// A query outside a transaction reads in one of its own; a procedure's SELECT that writes
// still runs, and what it wrote stays.
TEST_P(ConexaoRecordset, ASelectOutsideATransactionMayWriteThroughAProcedure) {
    // rfind with position 0 is a prefix test, so both Firebird back-ends run it.
    if (ctx().nome.rfind("Firebird", 0) != 0) GTEST_SKIP() << "Firebird's selectable procedures";
    con_->Execute(
        "CREATE PROCEDURE grava_nota (valor INTEGER) RETURNS (n INTEGER) AS BEGIN "
        "INSERT INTO notas VALUES ('proc', :valor); n = :valor; SUSPEND; END");
    for (int32_t v : {5, 6}) {
        Recordset rs;
        rs.CursorLocation = adUseServer;
        // Each run through a forward-only server cursor inserts one notas row with valor v, so
        // after 5 and 6 another connection must sum 11, and the count is the 2 seeded rows plus 2.
        rs.Open("SELECT n FROM grava_nota(?)", *con_, {Variant(v)}, adOpenForwardOnly,
                adLockReadOnly);
        ASSERT_FALSE(rs.Eof());
        EXPECT_EQ(rs.Fields(size_t{0}).Value().toLong(), v);
        rs.Close();
    }
    auto outra = abrir(cs_);
    EXPECT_EQ(valor("SELECT SUM(valor) FROM notas WHERE texto = 'proc'", outra.get()).toLong(), 11);
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas").toLong(), 4);
}

TEST_P(ConexaoRecordset, EnsaioUndoesEverythingTheSessionDidWhenItCloses) {
    Connection ensaio;
    ensaio.ConnectionString = cs_;
    // With Ensaio set before Open, everything the session does, committed or not, is undone when
    // it closes, while inside the session it behaves as a normal connection.
    ensaio.Ensaio = true;
    ensaio.Open();
    auto conta = [&](const std::string& where, Connection* c) {
        return valor("SELECT COUNT(*) FROM notas WHERE " + where, c).toLong();
    };
    ensaio.Execute("INSERT INTO notas VALUES ('auto', 10)");
    ensaio.BeginTrans();
    EXPECT_TRUE(ensaio.InTransaction());
    ensaio.Execute("INSERT INTO notas VALUES ('desfeita', 11)");
    ensaio.RollbackTrans();
    EXPECT_FALSE(ensaio.InTransaction());
    ensaio.BeginTrans();
    ensaio.Execute("UPDATE clientes SET saldo = saldo + 1 WHERE codigo = 1");
    ensaio.CommitTrans();
    // A failed statement outside a transaction undoes only itself, as auto-commit would.
    EXPECT_EQ(erroDe([&] { ensaio.Execute("INSERT INTO clientes (codigo) VALUES (1)"); }),
              adErrUnspecified);
    // A failing query also raises, and the session goes on being used afterwards.
    EXPECT_NE(erroDe([&] { valor("SELECT nada FROM notas", &ensaio); }), 0);
    {
        Recordset rs;
        rs.CursorLocation = adUseClient;
        // An AddNew through a recordset on the Ensaio connection falls under the same undo as
        // statements run with Execute.
        rs.Open("SELECT * FROM notas", ensaio, adOpenKeyset, adLockOptimistic);
        rs.AddNew();
        rs.Fields("texto") = Variant("novo");
        rs.Fields("valor") = Variant(int32_t{13});
        rs.Update();
    }
    // Inside the session everything it did is there, the undone part excepted.
    EXPECT_EQ(conta("texto = 'auto'", &ensaio), 1);
    EXPECT_EQ(conta("texto = 'desfeita'", &ensaio), 0);
    EXPECT_EQ(conta("texto = 'novo'", &ensaio), 1);
    // 10.5 plus 1 from the committed UPDATE.
    EXPECT_EQ(valor("SELECT saldo FROM clientes WHERE codigo = 1", &ensaio).toDouble(), 11.5);
    EXPECT_EQ(erroDe([&] { ensaio.CommitTrans(); }), adErrNoTransaction);
    ensaio.BeginTrans();
    EXPECT_EQ(erroDe([&] { ensaio.BeginTrans(); }), adErrTransactionExists);
    // Closed with a transaction still open and a DELETE in it.
    ensaio.Execute("DELETE FROM notas");
    ensaio.Close();

    // Nothing stays, and nothing is left held: another connection writes the same rows.
    EXPECT_EQ(conta("1 = 1", nullptr), 2);
    EXPECT_EQ(valor("SELECT saldo FROM clientes WHERE codigo = 1").toDouble(), 10.5);
    EXPECT_EQ(con_->Execute("UPDATE clientes SET saldo = 1 WHERE codigo = 1"), 1);
}

TEST_P(ConexaoRecordset, CursorClienteNavegaLivremente) {
    Recordset rs;
    rs.CursorLocation = adUseClient;
    rs.Open("SELECT codigo, nome FROM clientes ORDER BY codigo", *con_, adOpenStatic);
    EXPECT_EQ(rs.RecordCount(), 3);
    EXPECT_FALSE(rs.Bof());
    EXPECT_EQ(rs.AbsolutePosition(), 1);
    rs.MoveLast();
    // Field names match without regard to case (CODIGO, Nome, nome); AbsolutePosition counts from
    // 1.
    EXPECT_EQ(rs.Fields("CODIGO").Value().toLong(), 3);
    EXPECT_EQ(rs.AbsolutePosition(), 3);
    rs.MovePrevious();
    EXPECT_EQ(rs.Fields("Nome").Value().toString(), "Maria");
    // Two MoveNext from Maria (row 2) pass row 3 to Eof; reading a field or moving on from there
    // raises adErrNoCurrentRecord, and MovePrevious before row 1 does the same on the Bof side.
    rs.MoveNext();
    rs.MoveNext();
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(erroDe([&] { rs.Fields("nome").Value(); }), adErrNoCurrentRecord);
    EXPECT_EQ(erroDe([&] { rs.MoveNext(); }), adErrNoCurrentRecord);
    rs.MoveFirst();
    rs.MovePrevious();
    EXPECT_TRUE(rs.Bof());
    EXPECT_EQ(erroDe([&] { rs.MovePrevious(); }), adErrNoCurrentRecord);
    // An unknown field name is adErrItemNotFound, apart from the no-current-record error.
    EXPECT_EQ(erroDe([&] { rs.Fields("naoexiste"); }), adErrItemNotFound);
    rs.Close();

    // The same Recordset object opens again after Close; an empty result is at both Bof and Eof
    // with RecordCount 0.
    rs.Open("SELECT * FROM clientes WHERE codigo = 99", *con_, adOpenStatic);
    EXPECT_TRUE(rs.Bof());
    EXPECT_TRUE(rs.Eof());
    EXPECT_EQ(rs.RecordCount(), 0);
}

TEST_P(ConexaoRecordset, CursorServidorSoAvanca) {
    Recordset rs;
    // With no CursorLocation set this is a forward-only server cursor, which reports RecordCount
    // -1 instead of counting.
    rs.Open("SELECT codigo FROM clientes ORDER BY codigo", *con_);
    EXPECT_EQ(rs.RecordCount(), -1);
    std::vector<int32_t> lidos;
    for (; !rs.Eof(); rs.MoveNext()) lidos.push_back(rs.Fields("codigo").Value().toLong());
    EXPECT_EQ(lidos, (std::vector<int32_t>{1, 2, 3}));
    // Only that some error is raised going back is checked, not its number.
    EXPECT_NE(erroDe([&] { rs.MovePrevious(); }), 0);
    // MoveFirst on a forward-only cursor runs the query again, as ADO does
    rs.MoveFirst();
    EXPECT_EQ(rs.Fields("codigo").Value().toLong(), 1);
    rs.Close();
    // After Close the object refuses even Eof, with adErrObjectClosed.
    EXPECT_EQ(rs.State(), adStateClosed);
    EXPECT_EQ(erroDe([&] { rs.Eof(); }), adErrObjectClosed);
}

struct CasoFind {
    const char* criterio;
    int32_t esperado;  // codigo found; 0 = not found (EOF)
};

TEST_P(ConexaoRecordset, FindProcuraDaLinhaAtualParaFrente) {
    const CasoFind casos[] = {
        {"nome = 'Maria'", 2},    {"NOME = 'maria'", 2},  // names and texts without regard to case
        {"nome Like 'Joa%'", 1},  {"nome LIKE 'Joaq*'", 3},
        {"sigla = 'MAR'", 2},  // CHAR padding does not matter
        {"codigo = 3", 3},        {"saldo = 10.5", 1},
        {"saldo = Null", 2},      {"nascimento = #12/31/2023#", 1},
        {"nascimento = Null", 3}, {"nome = 'Ninguem'", 0},
        {"nome Like 'X%'", 0},
    };
    Recordset rs;
    abrirEditavel(rs, "SELECT * FROM clientes ORDER BY codigo");
    for (const auto& c : casos) {
        SCOPED_TRACE(c.criterio);
        // Each case starts at row 1, so the expected codigo is the first match in codigo order;
        // LIKE takes both % and * as the wildcard, and "= Null" finds Null columns (saldo on 2,
        // nascimento on 3).
        rs.MoveFirst();
        rs.Find(c.criterio);
        // A criterion with no match leaves the cursor at Eof rather than raising.
        if (c.esperado == 0) {
            EXPECT_TRUE(rs.Eof());
        } else {
            ASSERT_FALSE(rs.Eof());
            EXPECT_EQ(rs.Fields("codigo").Value().toLong(), c.esperado);
        }
    }
    // from the current row on: the second match after moving past the first
    rs.MoveFirst();
    rs.Find("nome Like 'Jo%'");
    // The second argument 1 skips the current row, where the first Find stopped at codigo 1, so
    // the search resumes at 2 and stops at Joaquim, 3.
    rs.Find("nome Like 'Jo%'", 1);
    EXPECT_EQ(rs.Fields("codigo").Value().toLong(), 3);
    rs.MoveFirst();
    // An operator Find does not know is adErrInvalidArgument; an unknown column is
    // adErrItemNotFound.
    EXPECT_EQ(erroDe([&] { rs.Find("nome ~ 'x'"); }), adErrInvalidArgument);
    EXPECT_EQ(erroDe([&] { rs.Find("outro = 1"); }), adErrItemNotFound);
}

TEST_P(ConexaoRecordset, AddNewUpdateECancelUpdate) {
    Recordset rs;
    abrirEditavel(rs, "SELECT * FROM clientes ORDER BY codigo");
    rs.MoveLast();
    rs.AddNew();
    // AddNew keeps the recordset in adEditAdd until Update or CancelUpdate.
    EXPECT_EQ(rs.EditMode(), adEditAdd);
    rs.Fields("codigo") = Variant(int32_t{4});
    rs.Fields("nome") = Variant("Nova");
    rs.Fields("nascimento") = Variant("05/01/2024");  // a date text, day first
    rs.Update();
    EXPECT_EQ(rs.EditMode(), adEditNone);
    // The new row joins the client cursor, so RecordCount grows from 3 to 4.
    EXPECT_EQ(rs.RecordCount(), 4);
    EXPECT_EQ(valor("SELECT nome FROM clientes WHERE codigo = 4").toString(), "Nova");
    // "05/01/2024" read day first is 5 January 2024.
    EXPECT_EQ(valor("SELECT nascimento FROM clientes WHERE codigo = 4").toDate(),
              VbDate::of(2024, 1, 5));

    rs.AddNew();
    rs.Fields("codigo") = Variant(int32_t{5});
    // Cancelling an AddNew writes nothing: the table still has 4 rows.
    rs.CancelUpdate();
    EXPECT_EQ(rs.EditMode(), adEditNone);
    EXPECT_EQ(rs.Fields("codigo").Value().toLong(), 4);  // back on the row it left
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes").toLong(), 4);

    // assigning starts an edit; cancelling leaves the row as it was
    rs.MoveFirst();
    // Assigning a field on a plain row starts adEditInProgress; Value shows the new text and
    // OriginalValue the one read.
    rs.Fields("nome") = Variant("Trocada");
    EXPECT_EQ(rs.EditMode(), adEditInProgress);
    EXPECT_EQ(rs.Fields("nome").Value().toString(), "Trocada");
    EXPECT_EQ(rs.Fields("nome").OriginalValue().toString(), "Joana");
    rs.CancelUpdate();
    EXPECT_EQ(rs.Fields("nome").Value().toString(), "Joana");
    EXPECT_EQ(valor("SELECT nome FROM clientes WHERE codigo = 1").toString(), "Joana");
}

// An empty text is a value, not Null, and goes through the parameters like any other.
TEST_P(ConexaoRecordset, TextoVazioEGravadoComoTextoVazio) {
    Recordset rs;
    abrirEditavel(rs, "SELECT * FROM clientes ORDER BY codigo");
    rs.AddNew();
    rs.Fields("codigo") = Variant(int32_t{9});
    rs.Fields("nome") = Variant("");
    rs.Update();
    // Counting with nome = '' finds the row only if an empty text, not Null, was stored; the
    // second check covers the same through an edit of an existing row after 'x'.
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes WHERE codigo = 9 AND nome = ''").toLong(), 1);
    rs.Fields("nome") = Variant("x");
    rs.Update();
    rs.Fields("nome") = Variant("");
    rs.Update();
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes WHERE codigo = 9 AND nome = ''").toLong(), 1);
}

TEST_P(ConexaoRecordset, UpdateGravaPelaChavePrimaria) {
    Recordset rs;
    // The cursor opens on codigo 2; sigla and nascimento are left out but codigo is in, so the
    // write finds the row by the primary key.
    abrirEditavel(rs, "SELECT codigo, nome, saldo FROM clientes WHERE codigo >= 2 ORDER BY codigo");
    rs.Fields("saldo") = Variant(99.25);
    rs.Update();
    rs.MoveNext();  // a pending edit is written before moving; here there is none
    rs.Fields("nome") = Variant("Joaquim II");
    rs.MoveNext();  // ADO writes the pending edit when the cursor moves on
    EXPECT_EQ(valor("SELECT saldo FROM clientes WHERE codigo = 2").toDouble(), 99.25);
    EXPECT_EQ(valor("SELECT nome FROM clientes WHERE codigo = 3").toString(), "Joaquim II");
    // codigo 1 is outside the recordset and keeps its 10.5.
    EXPECT_EQ(valor("SELECT saldo FROM clientes WHERE codigo = 1").toDouble(), 10.5);
}

TEST_P(ConexaoRecordset, UpdateSemChaveUsaOsValoresOriginais) {
    Recordset rs;
    // notas has no key, so the write is matched on the original values of every column; after
    // MoveNext the cursor is on ('b', 2).
    abrirEditavel(rs, "SELECT texto, valor FROM notas ORDER BY texto");
    rs.MoveNext();
    rs.Fields("valor") = Variant(int32_t{20});
    rs.Update();
    EXPECT_EQ(valor("SELECT valor FROM notas WHERE texto = 'b'").toLong(), 20);
    EXPECT_EQ(valor("SELECT valor FROM notas WHERE texto = 'a'").toLong(), 1);
    // the row now holds the written values, so a second change finds it again
    rs.Fields("valor") = Variant(int32_t{21});
    rs.Update();
    EXPECT_EQ(valor("SELECT valor FROM notas WHERE texto = 'b'").toLong(), 21);
}

TEST_P(ConexaoRecordset, UpdateQueTocariaVariasLinhasIguaisNaoMudaNada) {
    // Two identical rows ('x', 5): a write matched on original values would change both, so Update
    // fails with adErrUnspecified and both stay at 5.
    con_->Execute("INSERT INTO notas VALUES ('x', 5)");
    con_->Execute("INSERT INTO notas VALUES ('x', 5)");
    Recordset rs;
    abrirEditavel(rs, "SELECT texto, valor FROM notas WHERE texto = 'x'");
    rs.Fields("valor") = Variant(int32_t{6});
    EXPECT_EQ(erroDe([&] { rs.Update(); }), adErrUnspecified);
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas WHERE valor = 5").toLong(), 2);
    // Clears the edit the failed Update left pending.
    rs.CancelUpdate();
}

TEST_P(ConexaoRecordset, EscritaQueNaoTocaLinhaEErro) {
    Recordset rs;
    abrirEditavel(rs, "SELECT * FROM clientes WHERE codigo = 2");
    Recordset semChave;
    abrirEditavel(semChave, "SELECT * FROM notas WHERE texto = 'a'");
    // Both recordsets read their rows before these statements: the keyed row is then gone and the
    // keyless row's valor is 100, no longer its original 1, so neither write finds a row.
    con_->Execute("DELETE FROM clientes WHERE codigo = 2");
    con_->Execute("UPDATE notas SET valor = 100 WHERE texto = 'a'");

    rs.Fields("nome") = Variant("Fantasma");
    EXPECT_EQ(erroDe([&] { rs.Update(); }), adErrRowNotFound);
    EXPECT_EQ(rs.EditMode(), adEditInProgress);  // the edit stays for the caller to cancel
    rs.CancelUpdate();

    semChave.Fields("valor") = Variant(int32_t{7});
    EXPECT_EQ(erroDe([&] { semChave.Update(); }), adErrRowNotFound);
    // The failed keyless write left the 100 in place.
    EXPECT_EQ(valor("SELECT valor FROM notas WHERE texto = 'a'").toLong(), 100);
    semChave.CancelUpdate();
}

TEST_P(ConexaoRecordset, DeleteApagaALinhaAtual) {
    Recordset rs;
    abrirEditavel(rs, "SELECT codigo FROM clientes ORDER BY codigo");
    // Deletes codigo 2; until the cursor moves there is no current record, and MoveNext lands on
    // 3.
    rs.MoveNext();
    rs.Delete();
    EXPECT_EQ(erroDe([&] { rs.Fields("codigo").Value(); }), adErrNoCurrentRecord);
    rs.MoveNext();
    EXPECT_EQ(rs.Fields("codigo").Value().toLong(), 3);
    // The deleted row leaves the client cursor's count as well as the table.
    EXPECT_EQ(rs.RecordCount(), 2);
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes WHERE codigo = 2").toLong(), 0);
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes").toLong(), 2);
}

TEST_P(ConexaoRecordset, RecordsetSomenteLeituraRecusaEscrita) {
    Recordset rs;
    rs.CursorLocation = adUseClient;
    // With adLockReadOnly both assigning a field and AddNew are refused as
    // adErrFeatureNotAvailable.
    rs.Open("SELECT * FROM clientes", *con_, adOpenStatic, adLockReadOnly);
    EXPECT_EQ(erroDe([&] { rs.Fields("nome") = Variant("x"); }), adErrFeatureNotAvailable);
    EXPECT_EQ(erroDe([&] { rs.AddNew(); }), adErrFeatureNotAvailable);
}

TEST_P(ConexaoRecordset, EsquemaDeColunasComTiposAdo) {
    std::string ddl =
        "CREATE TABLE tipos (c CHAR(3), v VARCHAR(30) NOT NULL, i INTEGER, d DOUBLE "
        "PRECISION, t TIMESTAMP";
    // The Unicode column exists only where the back-end has a Unicode character set, and is
    // expected back as adVarWChar.
    if (ctx().temConjuntoUnicode) ddl += ", u VARCHAR(10) CHARACTER SET UTF8";
    con_->Execute(ddl + ")");
    struct Caso {
        const char* coluna;
        int tipo;
        Variant tamanho;
    };
    // CHAR is adChar only where the catalog tells it from VARCHAR; a length comes back for text
    // columns and Null for the others.
    std::vector<Caso> casos = {{"C", ctx().distingueChar ? adChar : adVarChar, Variant(int32_t{3})},
                               {"V", adVarChar, Variant(int32_t{30})},
                               {"I", adInteger, Variant::null()},
                               {"D", adDouble, Variant::null()},
                               {"T", adDBTimeStamp, Variant::null()}};
    if (ctx().temConjuntoUnicode) casos.push_back({"U", adVarWChar, Variant(int32_t{10})});
    for (const auto& c : casos) {
        SCOPED_TRACE(c.coluna);
        Recordset rs;
        // restrictions compare without regard to case, as TipoCampo passes upper case
        con_->OpenSchema(adSchemaColumns,
                         {Variant(), Variant(), Variant("TIPOS"), Variant(c.coluna)}, rs);
        ASSERT_FALSE(rs.Eof());
        EXPECT_EQ(rs.Fields("DATA_TYPE").Value().toLong(), c.tipo);
        EXPECT_EQ(rs.Fields("CHARACTER_MAXIMUM_LENGTH").Value(), c.tamanho);
        std::string tabela = rs.Fields("TABLE_NAME").Value().toString();
        // The stored table name may come back upper or lower case, and both are accepted.
        EXPECT_TRUE(tabela == "TIPOS" || tabela == "tipos") << tabela;
        rs.MoveNext();
        EXPECT_TRUE(rs.Eof());
    }
    Recordset todas;
    con_->OpenSchema(adSchemaColumns, {Variant(), Variant(), Variant("tipos")}, todas);
    // A lower-case table restriction lists every column: 5, or 6 with the Unicode one.
    EXPECT_EQ(todas.RecordCount(), ctx().temConjuntoUnicode ? 6 : 5);
    todas.Find("COLUMN_NAME = 'V'");
    ASSERT_FALSE(todas.Eof());
    // v was declared NOT NULL.
    EXPECT_FALSE(todas.Fields("IS_NULLABLE").Value().toBool());
    Recordset nenhuma;
    con_->OpenSchema(adSchemaColumns, {Variant(), Variant(), Variant("NAOEXISTE")}, nenhuma);
    EXPECT_TRUE(nenhuma.Eof());
}

TEST_P(ConexaoRecordset, ErrosDoBancoComOsNumerosDoAdo) {
    struct Caso {
        const char* sql;
        int32_t numero;
    };
    // A duplicate key maps to adErrUnspecified; a missing table, a missing column and a syntax
    // error all map to adErrStatement; every message must carry the native code.
    const Caso casos[] = {
        {"INSERT INTO clientes (codigo, nome) VALUES (1, 'repetida')", adErrUnspecified},
        {"SELECT * FROM tabela_que_nao_existe", adErrStatement},
        {"SELECT coluna_que_nao_existe FROM clientes", adErrStatement},
        {"SELEC nada", adErrStatement},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.sql);
        try {
            con_->Execute(c.sql);
            ADD_FAILURE() << "no error";
        } catch (const AdoError& e) {
            EXPECT_EQ(e.numero(), c.numero);
            EXPECT_NE(e.descricao().find("native code"), std::string::npos) << e.descricao();
        }
    }
    // the connection is still usable after the errors
    EXPECT_EQ(valor("SELECT COUNT(*) FROM clientes").toLong(), 3);
}

TEST_P(ConexaoRecordset, ConflitoDeBloqueioEntreDuasConexoes) {
    auto outra = abrir(cs_);
    con_->BeginTrans();
    con_->Execute("UPDATE clientes SET nome = 'A' WHERE codigo = 1");
    // con_ holds an uncommitted change of row 1, so the other connection's write to it must fail
    // with adErrUnspecified; for SQLite the Timeout=1 of its connection string keeps the lock wait
    // to a millisecond.
    EXPECT_EQ(erroDe([&] { outra->Execute("UPDATE clientes SET nome = 'B' WHERE codigo = 1"); }),
              adErrUnspecified);
    con_->RollbackTrans();
    // After the rollback the row is free and the same UPDATE changes 1 row.
    EXPECT_EQ(outra->Execute("UPDATE clientes SET nome = 'B' WHERE codigo = 1"), 1);
}

TEST_P(ConexaoRecordset, TextoAcentuadoIdaEVolta) {
    const std::string texto = "Ação É ü ç € Ñ";
    // Written once as a literal and once as a parameter, then checked both ways: read back and
    // matched in a WHERE.
    con_->Execute("INSERT INTO notas VALUES ('" + texto + "', 50)");
    Recordset rs;
    abrirEditavel(rs, "SELECT texto, valor FROM notas");
    rs.AddNew();
    rs.Fields("texto") = Variant("São Tomé");
    rs.Fields("valor") = Variant(int32_t{51});
    rs.Update();
    EXPECT_EQ(valor("SELECT texto FROM notas WHERE valor = 50").toString(), texto);
    EXPECT_EQ(valor("SELECT texto FROM notas WHERE valor = 51").toString(), "São Tomé");
    EXPECT_EQ(valor("SELECT valor FROM notas WHERE texto = 'São Tomé'").toLong(), 51);
    // texto has 14 characters, so 14 bytes means one byte each; UTF-8 would need more for the
    // accented letters and the euro sign.
    if (ctx().guardaWin1252) {
        // one byte per character: the database holds Windows-1252, as the other programs expect
        EXPECT_EQ(valor("SELECT OCTET_LENGTH(texto) FROM notas WHERE valor = 50").toLong(), 14);
    }
    // a character that Windows-1252 cannot hold is an error, not a silent "?"
    if (ctx().guardaWin1252) {
        // A character outside Windows-1252 in the statement must raise.
        EXPECT_NE(erroDe([&] { con_->Execute("INSERT INTO notas VALUES ('\u4e2d', 52)"); }), 0);
    }
}

// Bytes 0x80 to 0xFF in Windows-1252, as UTF-8; the five bytes the code page leaves undefined
// are the C1 controls of the same value.
// The upper half of Windows-1252, without the five bytes it leaves undefined when `todos` is
// false.
std::string altosWindows1252(bool todos = true) {
    // The first part lists the characters for bytes 0x80 to 0x9F in byte order, 32 of them, or 27
    // when the five undefined ones are left out.
    std::string s = todos ? "\u20ac\u0081\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030"
                            "\u0160\u2039\u0152\u008d\u017d\u008f\u0090\u2018\u2019\u201c"
                            "\u201d\u2022\u2013\u2014\u02dc\u2122\u0161\u203a\u0153\u009d"
                            "\u017e\u0178"
                          : "\u20ac\u201a\u0192\u201e\u2026\u2020\u2021\u02c6\u2030\u0160"
                            "\u2039\u0152\u017d\u2018\u2019\u201c\u201d\u2022\u2013\u2014"
                            "\u02dc\u2122\u0161\u203a\u0153\u017e\u0178";
    // Bytes 0xA0 to 0xFF are the code points of the same value, written as two UTF-8 bytes: 0xE9
    // gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    for (int c = 0xA0; c <= 0xFF; ++c) {  // Latin-1: U+00A0 to U+00FF
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The raw bytes 0x80 to 0xFF, 128 or 123, in the same order as altosWindows1252, so each byte
// lines up with its character.
std::string bytesAltos(bool todos = true) {
    std::string b;
    for (int c = 0x80; c <= 0xFF; ++c)
        if (todos || (c != 0x81 && c != 0x8D && c != 0x8F && c != 0x90 && c != 0x9D))
            b += static_cast<char>(c);
    return b;
}

TEST_P(ConexaoRecordset, UpperHalfBytesAreReadAsWindows1252) {
    // every byte of the upper half, as the database hands it over
    bool todos = ctx().guardaBytesIndefinidos;
    EXPECT_EQ(
        valor("SELECT " + ctx().textoDeBytes(bytesAltos(todos)) + " FROM notas WHERE valor = 1")
            .toString(),
        altosWindows1252(todos));
    // without a code page on the connection, a text that is UTF-8 already is taken as it is
    if (!ctx().guardaWin1252) {
        // Bytes already in UTF-8 must come back as the same UTF-8 text on a back-end that keeps
        // texts as sent.
        EXPECT_EQ(valor("SELECT " + ctx().textoDeBytes("a\xc3\xa7\xe2\x82\xac") +
                        " FROM notas WHERE valor = 1")
                      .toString(),
                  "a\u00e7\u20ac");
    }
}

TEST_P(ConexaoRecordset, EveryWindows1252CharacterIsStoredAsItsByte) {
    if (!ctx().guardaWin1252) GTEST_SKIP() << "the database keeps texts as the program sends them";
    bool todos = ctx().guardaBytesIndefinidos;
    // VARCHAR(128) fits all 128 characters of the upper half.
    con_->Execute("CREATE TABLE altos (n INTEGER, t VARCHAR(128))");
    Recordset rs;
    abrirEditavel(rs, "SELECT n, t FROM altos");
    // Row 1 goes in as a parameter of Update, row 2 as a literal in the SQL text.
    rs.AddNew();
    rs.Fields("n") = Variant(int32_t{1});
    rs.Fields("t") = Variant(altosWindows1252(todos));
    rs.Update();
    con_->Execute("INSERT INTO altos VALUES (2, '" + altosWindows1252(todos) + "')");
    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        std::string onde = " FROM altos WHERE n = " + std::to_string(n);
        // Comparing with textoDeBytes checks the stored bytes are the Windows-1252 codes
        // themselves; reading t checks they come back as the same UTF-8.
        EXPECT_EQ(
            valor("SELECT COUNT(*)" + onde + " AND t = " + ctx().textoDeBytes(bytesAltos(todos)))
                .toLong(),
            1);
        EXPECT_EQ(valor("SELECT t" + onde).toString(), altosWindows1252(todos));
    }
}

TEST_P(ConexaoRecordset, TextWindows1252CannotHoldIsAStatementError) {
    if (!ctx().guardaWin1252) GTEST_SKIP() << "the database keeps texts as the program sends them";
    const char* const kDescricao =
        "Text has characters the connection's character set (WIN1252) cannot hold";
    // Bytes that are not valid UTF-8 are refused like a character the code page lacks, with
    // adErrStatement.
    const std::pair<const char*, std::function<void()>> casos[] = {
        {"in the statement", [&] { con_->Execute("INSERT INTO notas VALUES ('\u4e2d', 52)"); }},
        {"in a parameter",
         [&] {
             Recordset rs;
             abrirEditavel(rs, "SELECT texto, valor FROM notas");
             rs.AddNew();
             rs.Fields("texto") = Variant(std::string("\u2126"));
             rs.Update();
         }},
        {"not UTF-8", [&] { con_->Execute("INSERT INTO notas VALUES ('a\xe7\xe3o', 53)"); }},
    };
    for (const auto& [caso, f] : casos) {
        try {
            f();
            ADD_FAILURE() << caso << ": no error";
        } catch (const AdoError& e) {
            EXPECT_EQ(e.numero(), adErrStatement) << caso;
            // The error number is shared by all back-ends; the wording is fixed only for those
            // whose driver refuses the text.
            if (ctx().recusaNoDriver) {
                EXPECT_EQ(e.descricao(), kDescricao) << caso;
            }
        }
    }
    // Still the 2 seeded rows: none of the three attempts inserted anything.
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas").toLong(), 2);
}

// A statement with parameters, prepared once and run again with other values, stores what the
// same statement written with literals stores: accented text, decimals (a half at the column's
// last place), dates with time, Null.
TEST_P(ConexaoRecordset, ParametrosRepetidosGravamOQueOsLiteraisGravam) {
    struct Caso {
        std::string nome, literalSaldo, literalData;
        Variant saldo, data;
    };
    // 10.075 and -3.125 fall on a half at the third decimal of NUMERIC(15, 2), so both paths must
    // round them alike; one case has a Null saldo and one a Null date.
    const Caso casos[] = {
        {"João Ávila", "10.075", "'2024-01-15 10:30:00'", Variant(10.075),
         Variant(VbDate::of(2024, 1, 15, 10, 30, 0))},
        {"Çedilha", "-3.125", "'2023-12-31 00:00:00'", Variant(-3.125),
         Variant(VbDate::of(2023, 12, 31, 0, 0, 0))},
        {"", "1250.5", "NULL", Variant(1250.5), Variant::null()},
        {"x", "NULL", "'1999-02-28 23:59:59'", Variant::null(),
         Variant(VbDate::of(1999, 2, 28, 23, 59, 59))},
    };
    // Each case uses two codigos, the literal row at codigo and the parameter row at codigo + 1
    // (10/11, 12/13, 14/15, 16/17), so the same parameterised INSERT is reused with new values.
    int codigo = 10;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome + " " + c.literalSaldo);
        con_->Execute("INSERT INTO clientes (codigo, nome, saldo, nascimento) VALUES (" +
                      std::to_string(codigo) + ", '" + c.nome + "', " + c.literalSaldo + ", " +
                      c.literalData + ")");
        EXPECT_EQ(con_->Execute("INSERT INTO clientes (codigo, nome, saldo, nascimento) VALUES "
                                "(?, ?, ?, ?)",
                                {Variant(codigo + 1), Variant(c.nome), c.saldo, c.data}),
                  1);
        for (const char* coluna : {"nome", "saldo", "nascimento"}) {
            SCOPED_TRACE(coluna);
            const std::string sql =
                std::string("SELECT ") + coluna + " FROM clientes WHERE codigo = ?";
            Recordset literal, parametro;
            literal.Open(sql, *con_, {Variant(codigo)});
            parametro.Open(sql, *con_, {Variant(codigo + 1)});  // the same statement, still open
            ASSERT_FALSE(literal.Eof());
            ASSERT_FALSE(parametro.Eof());
            // Values are compared as text and by isNull, so a Null cannot pass for the empty name
            // of the third case.
            EXPECT_EQ(parametro.Fields(size_t{0}).Value().toString(),
                      literal.Fields(size_t{0}).Value().toString());
            EXPECT_EQ(parametro.Fields(size_t{0}).Value().isNull(),
                      literal.Fields(size_t{0}).Value().isNull());
        }
        codigo += 2;
    }
}

// A change of a table's columns reaches the statements the connection keeps prepared: those
// with parameters and the literal ones it has seen more than once.
TEST_P(ConexaoRecordset, DdlChegaAosComandosPreparados) {
    auto colunas = [&] {
        Recordset rs;
        rs.Open("SELECT * FROM notas WHERE valor = ?", *con_, {Variant(int32_t{1})});
        return rs.FieldCount();
    };
    auto colunasLiteral = [&] {
        Recordset rs;
        rs.Open("SELECT * FROM notas", *con_);
        return rs.FieldCount();
    };
    // colunasLiteral runs three times, so the literal SELECT is one the connection has seen more
    // than once before the ALTER.
    EXPECT_EQ(colunas(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(colunasLiteral(), 2u);
    con_->Execute("INSERT INTO notas (texto, valor) VALUES (?, ?)", {Variant("c"), Variant(3)});
    // After the new column both kinds of kept statement must report 3 columns, and the
    // parameterised INSERT with a column list must still work.
    con_->Execute("ALTER TABLE notas ADD extra INTEGER");
    EXPECT_EQ(colunas(), 3u);
    EXPECT_EQ(colunasLiteral(), 3u);
    con_->Execute("INSERT INTO notas (texto, valor) VALUES (?, ?)", {Variant("d"), Variant(4)});
    // 2 seeded rows plus 'c' and 'd'.
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas").toLong(), 4);
}

// A literal statement run again and again, also while an earlier run of it is still open, reads
// what is there each time.
TEST_P(ConexaoRecordset, LiteralRepetidoLeOQueHaACadaVez) {
    const std::string sql = "SELECT texto, valor FROM notas ORDER BY valor";
    Recordset aberto;
    // Opened before any insert and read only at the end, while the same SQL runs again in the
    // loop.
    aberto.Open(sql, *con_);
    for (int i = 0; i < 3; ++i) {
        con_->Execute("INSERT INTO notas (texto, valor) VALUES ('r" + std::to_string(i) + "', " +
                      std::to_string(100 + i) + ")");
        Recordset rs;
        rs.Open(sql, *con_);
        int linhas = 0;
        std::string ultimo;
        for (; !rs.Eof(); rs.MoveNext(), ++linhas) ultimo = rs.Fields("texto").Value().toString();
        // The row of pass i has valor 100 + i, the highest so far, so it is read last; the count
        // is the 2 seeded rows plus i + 1.
        EXPECT_EQ(linhas, 3 + i);
        EXPECT_EQ(ultimo, "r" + std::to_string(i));
    }
    int linhas = 0;
    for (; !aberto.Eof(); aberto.MoveNext()) ++linhas;
    // The cursor opened first still yields only the 2 rows there when it was opened.
    EXPECT_EQ(linhas, 2);
}

// A savepoint undoes only what came after it; the transaction keeps the rest.
TEST_P(ConexaoRecordset, PontoDeSalvamentoDesfazSoOQueVeioDepois) {
    ASSERT_TRUE(con_->SupportsSavepoints());
    // A savepoint needs an open transaction.
    EXPECT_EQ(erroDe([&] { con_->Savepoint("P"); }), adErrNoTransaction);
    // One transaction for all, and one each: a failure met by a statement the driver keeps
    // prepared from an earlier transaction too.
    for (bool cadaUma : {false, true}) {
        SCOPED_TRACE(cadaUma);
        // Rows of the previous pass are deleted so both passes start from the seeded data.
        con_->Execute("DELETE FROM notas WHERE texto = 's'");
        con_->Execute("DELETE FROM clientes WHERE codigo > 10");
        if (!cadaUma) con_->BeginTrans();
        for (int i = 1; i <= 5; ++i) {
            if (cadaUma) con_->BeginTrans();
            con_->Savepoint("P");
            // A failed statement inside the savepoint, as a refused row would be: the statement
            // with parameters of the rows that went in, first thing in the savepoint, and a
            // literal one after another statement.
            const Variant codigo(i == 4 ? 1 : 10 + i);
            // Pass 4 reuses codigo 1, which exists, so only the fourth parameterised insert fails.
            EXPECT_EQ(erroDe([&] {
                          con_->Execute("INSERT INTO clientes (codigo) VALUES (?)", {codigo});
                      }) != 0,
                      i == 4);
            if (i != 4)
                con_->Execute("INSERT INTO notas VALUES (?, ?)", {Variant("s"), Variant(10 + i)});
            if (i == 2) {
                EXPECT_NE(
                    erroDe([&] { con_->Execute("INSERT INTO clientes (codigo) VALUES (1)"); }), 0);
            }
            // Passes 2 and 4 roll back to P, dropping what that pass inserted (pass 2 also had a
            // literal insert fail on codigo 1), so only passes 1, 3 and 5 remain: 11 + 13 + 15 =
            // 39 in both tables.
            if (i == 2 || i == 4) con_->RollbackToSavepoint("P");
            con_->ReleaseSavepoint("P");
            if (cadaUma) con_->CommitTrans();
        }
        if (!cadaUma) con_->CommitTrans();
        EXPECT_EQ(valor("SELECT SUM(valor) FROM notas WHERE texto = 's'").toLong(), 11 + 13 + 15);
        EXPECT_EQ(valor("SELECT SUM(codigo) FROM clientes WHERE codigo > 10").toLong(),
                  11 + 13 + 15);
    }
}

// OpenEmpty gives the columns Open would, no row and no execution; AddNew and Update then
// insert as after an Open that found nothing. A row another writer holds makes the insert fail
// inside its savepoint, and the transaction goes on from there.
TEST_P(ConexaoRecordset, OpenEmptyDescreveSemExecutarEAddNewInsere) {
    const std::string sql = "SELECT codigo, nome, saldo FROM clientes WHERE codigo = ?";
    Recordset cheio;
    cheio.CursorLocation = adUseClient;
    // A real Open of the same statement, the reference for the column names and types.
    cheio.Open(sql, *con_, {Variant(1)}, adOpenKeyset, adLockOptimistic);
    for (int vez = 1; vez <= 2; ++vez) {  // the second time, from the kept statement
        SCOPED_TRACE(vez);
        Recordset rs;
        rs.CursorLocation = adUseClient;
        // OpenEmpty describes the statement without running it, so Eof holds even though codigo 1
        // exists.
        rs.OpenEmpty(sql, *con_, {Variant(1)}, adOpenKeyset, adLockOptimistic);
        EXPECT_TRUE(rs.Eof());
        ASSERT_EQ(rs.FieldCount(), cheio.FieldCount());
        for (size_t i = 0; i < rs.FieldCount(); ++i) {
            EXPECT_EQ(rs.Fields(i).Name(), cheio.Fields(i).Name());
            EXPECT_EQ(rs.Fields(i).Type(), cheio.Fields(i).Type());
        }
        rs.Close();
    }
    // The first description of a statement inside a transaction, as a job's first row makes it.
    ASSERT_TRUE(con_->SupportsSavepoints());
    con_->BeginTrans();
    for (int codigo : {1, 7}) {
        SCOPED_TRACE(codigo);
        con_->Savepoint("P");
        Recordset rs;
        rs.CursorLocation = adUseClient;
        rs.OpenEmpty("SELECT codigo, nome FROM clientes WHERE codigo = ?", *con_, {Variant(codigo)},
                     adOpenKeyset, adLockOptimistic);
        rs.AddNew();
        rs.Fields("codigo") = Variant(codigo);
        rs.Fields("nome") = Variant("Nova");
        // codigo 1 exists, so the insert fails; the edit is cancelled and the savepoint rolled
        // back, and the transaction goes on to insert 7.
        if (codigo == 1) {
            EXPECT_EQ(erroDe([&] { rs.Update(); }), adErrUnspecified);
            rs.CancelUpdate();
            con_->RollbackToSavepoint("P");
        } else {
            rs.Update();
        }
        rs.Close();
        con_->ReleaseSavepoint("P");
    }
    con_->CommitTrans();
    // Row 1 keeps its seeded name and row 7 holds Nova, so only the failed attempt was undone.
    EXPECT_EQ(valor("SELECT nome FROM clientes WHERE codigo = 1").toString(), "Joana");
    EXPECT_EQ(valor("SELECT nome FROM clientes WHERE codigo = 7").toString(), "Nova");
}

TEST_P(ConexaoRecordset, CompactarNaoExisteNestesMotores) {
    // Compact is refused with adErrFeatureNotAvailable on every back-end of the suite.
    EXPECT_EQ(erroDe([&] { con_->Compact(); }), adErrFeatureNotAvailable);
}

TEST_P(ConexaoRecordset, ConexaoFechadaRecusaComandos) {
    Recordset rs;
    rs.Open("SELECT codigo FROM clientes ORDER BY codigo", *con_);
    // rs is a server cursor still open when its connection closes.
    con_->Close();
    EXPECT_EQ(con_->State(), adStateClosed);
    EXPECT_EQ(erroDe([&] { con_->Execute("DELETE FROM notas"); }), adErrObjectClosed);
    EXPECT_EQ(erroDe([&] { con_->Close(); }), adErrObjectClosed);
    // a server cursor of the closed connection is closed with it, not left on freed handles
    EXPECT_EQ(erroDe([&] { rs.MoveNext(); }), adErrObjectClosed);
    // Open again with the ConnectionString set before; the 2 notas rows show the refused DELETE
    // never ran.
    con_->Open();
    EXPECT_EQ(valor("SELECT COUNT(*) FROM notas").toLong(), 2);
}

// One instance per entry of backends(), named by nome, so a test shows up as
// Backends/ConexaoRecordset.Name/OdbcSqlite; the names must stay valid gtest parameter names
// (letters, digits, underscore).
INSTANTIATE_TEST_SUITE_P(Backends, ConexaoRecordset, ::testing::ValuesIn(backends()),
                         [](const auto& info) { return info.param.nome; });

}  // namespace
}  // namespace tecora::teste
