// The work area's messages and edge cases.
#include "dbf/clsCodeBase.h"

#include <gtest/gtest.h>

#include "dbf/apoio.h"
#include "dbf/codebase.h"
#include "dbf/criacao.h"
#include "platform/ui.h"

using namespace tecora;
using namespace tecora::dbftest;
using Caixa = ui::Scripted::Caixa;

namespace {

// Each test gets a fresh copy of the customs fixture plus the DOISNIV table in slot 17, a silenced
// engine reporter and a scripted UI that records message boxes; TearDown finalizes the area and
// puts the previous reporter back.
class WorkArea : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = copiaFixture("independent-customs");
        for (const char* n : {"DOISNIV.DBF", "DOISNIV.NTX"})
            std::filesystem::copy_file(dirFixtures() + "dbf/" + n, dir + n);
        // The no-op reporter keeps engine diagnostics out of the test output; the old reporter is
        // kept so TearDown can restore it.
        anterior = dbf::definirRelator([](const std::string&) {});
        carregarArea(cb, dir);
        // Slot 17 is free in the customs set: the byte-built table with a shared key.
        auto nomes = cb.DbfNames();
        auto caminhos = cb.DBFPaths();
        auto ntxs = cb.DBFNtxs();
        // The lists are edited as local values and written back through the setters, and
        // Inicializar runs last so it sees slot 17.
        nomes[17] = "DOISNIV";
        caminhos[17] = dir;
        ntxs[17][1] = "DOISNIV";
        cb.DbfNames(nomes);
        cb.DBFPaths(caminhos);
        cb.DBFNtxs(ntxs);
        cb.Inicializar();
    }
    void TearDown() override {
        cb.Finalizar();
        dbf::definirRelator(anterior);
    }
    // Compares text, flags and title of each recorded box in order, then clears the record so
    // later checks in the same test see only new boxes.
    void esperaCaixas(const std::vector<Caixa>& esperado) {
        ASSERT_EQ(ui->caixas.size(), esperado.size());
        for (size_t i = 0; i < esperado.size(); ++i) {
            EXPECT_EQ(ui->caixas[i].texto, esperado[i].texto);
            EXPECT_EQ(ui->caixas[i].flags, esperado[i].flags) << esperado[i].texto;
            EXPECT_EQ(ui->caixas[i].titulo, esperado[i].titulo) << esperado[i].texto;
        }
        ui->caixas.clear();
    }

    // ui->caixas collects the boxes shown and ui->respostas supplies the answers to Yes/No
    // questions.
    ui::ScriptedGuard ui;
    std::string dir;
    clsCodeBase cb;
    dbf::Relator anterior;
};

TEST_F(WorkArea, UnknownTableThenSeekWithoutTable) {
    // An unknown name returns -1 and sets DBFAtual to -1, and a seek with no table then returns 0
    // with its own box.
    EXPECT_EQ(cb.DBFSelect("RIXXXX"), -1);
    EXPECT_EQ(cb.DBFAtual, -1);
    EXPECT_EQ(cb.DBFSeek("1", "REGISTRO"), 0);
    esperaCaixas({{"Não localizado: RIXXXX.DBF", ui::vbInformation, "DBFSelect()"},
                  {"DBFSeek - não há .dbf definido", ui::vbInformation, "DBFSeek()"}});
}

TEST_F(WorkArea, MissingFileGivesTheOpenErrorWhenFirstSelected) {
    // The failed open of a listed table is reported first, then the same not-found box as an
    // unknown name.
    EXPECT_EQ(cb.DBFSelect("RIFABR"), -1);
    esperaCaixas({{"ERRO - não foi possível abrir " + dir + "RIFABR", ui::vbCritical,
                   "ERRO na abertura de .dbf"},
                  {"Não localizado: RIFABR.DBF", ui::vbInformation, "DBFSelect()"}});
}

TEST_F(WorkArea, TableNamesIgnoreCaseAndASecondSelectReusesTheHandle) {
    // A lower-case name selects the same table; its handle lands in slot 2 with only the first
    // index slot opened.
    int32_t h = cb.DBFSelect("riregi");
    ASSERT_GT(h, 0);
    EXPECT_EQ(cb.DBFSelect("RIREGI"), h);
    EXPECT_EQ(cb.mVarPtrDbfs[2], h);
    EXPECT_NE(cb.mVarPtrNtxs[2][1], 0);
    EXPECT_EQ(cb.mVarPtrNtxs[2][2], 0);
    EXPECT_TRUE(ui->caixas.empty());
}

TEST_F(WorkArea, IndexSelectionMessages) {
    cb.NtxSelect("RIREGI");
    esperaCaixas({{"O índice RIREGI não pode ser selecionado antes do dbf", ui::vbInformation,
                   ".ntx sem .dbf"}});
    ASSERT_GT(cb.DBFSelect("RIREGI"), 0);
    // Table names ignore case but index names do not: riregi is refused and NTXAtual becomes 0,
    // while surrounding spaces are trimmed.
    cb.NtxSelect("riregi ");  // index names compare with case
    EXPECT_EQ(cb.NTXAtual, 0);
    esperaCaixas(
        {{"Ntx não localizado no .dbf atual: riregi", ui::vbInformation, ".Ntx não encontrado"}});
    cb.NtxSelect(" RIREGI ");
    EXPECT_EQ(cb.NTXAtual, cb.mVarPtrNtxs[2][1]);
    EXPECT_TRUE(ui->caixas.empty());
    // An index whose file is missing: the table opens, the slot stays 0.
    std::filesystem::remove(dir + "RIPAIS.NTX");
    ASSERT_GT(cb.DBFSelect("RIPAIS"), 0);
    cb.NtxSelect("RIPAIS");
    esperaCaixas({{"Erro interno - RIPAIS.ntx - pointer não inicializado", ui::vbInformation,
                   "ptr de ntx"}});
}

TEST_F(WorkArea, SeekSkipsADeletedRecordUnlessSetDeletedOff) {
    ASSERT_GT(cb.DBFSelect("DOISNIV"), 0);
    cb.NtxSelect("DOISNIV");
    // In DOISNIV the key 0042 is shared and its first match, record 66, is deleted, so the seek
    // returns -1 on record 151; with SetDeletedOff it stops on 66.
    EXPECT_EQ(cb.DBFSeek("0042", "CODIGO"), -1);
    EXPECT_EQ(cb.AbsolutePosition(), 151);
    EXPECT_FALSE(cb.DBFEof);
    cb.SetDeletedOff = true;
    EXPECT_EQ(cb.DBFSeek("0042", "CODIGO"), -1);
    EXPECT_EQ(cb.AbsolutePosition(), 66);
    EXPECT_EQ(cb.DBFSeek("0042 ", "CODIGO"), 0);  // compared untrimmed
    EXPECT_TRUE(cb.DBFEof);
    cb.SetDeletedOff = false;
    // A miss returns 0 and leaves the area at end of file, where FieldGet gives empty text without
    // a box.
    EXPECT_EQ(cb.DBFSeek("0500", "CODIGO"), 0);
    EXPECT_TRUE(cb.DBFEof);
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "NOME", true), "");
    EXPECT_TRUE(ui->caixas.empty());
}

TEST_F(WorkArea, GotopKeepsDeletedRecordsSkipSkipsThem) {
    ASSERT_GT(cb.DBFSelect("RIREGI"), 0);  // record order: record 3 is deleted
    // DBFSkip steps over deleted record 3 in both directions: 2 to 4 forward, 4 to 2 back.
    cb.DBFGotop();
    cb.DBFSkip();
    EXPECT_EQ(cb.AbsolutePosition(), 2);
    cb.DBFSkip();
    EXPECT_EQ(cb.AbsolutePosition(), 4);
    cb.DBFSkip(-1);
    EXPECT_EQ(cb.AbsolutePosition(), 2);
    cb.DBFGoBottom();
    EXPECT_EQ(cb.AbsolutePosition(), 3000);
    cb.DBFSkip();
    EXPECT_TRUE(cb.DBFEof);
    EXPECT_EQ(cb.RecordCount(), 3000);
    // A deleted record at the top stays current after DBFGotop.
    ASSERT_EQ(dbf::d4go(cb.DBFAtual, 1), 0);
    cb.dbfExcluir();
    cb.Commitall();
    cb.DBFGotop();
    EXPECT_EQ(cb.AbsolutePosition(), 1);
    EXPECT_NE(dbf::d4deleted(cb.DBFAtual), 0);
}

TEST_F(WorkArea, FieldGetByTypeAndLocateFor) {
    ASSERT_GT(cb.DBFSelect("RIREGI"), 0);
    cb.NtxSelect("RIREGI");
    ASSERT_EQ(cb.DBFSeek("25/000875", "REGISTRO"), -1);
    // Without the third argument a field comes back padded to its width; with true it is trimmed,
    // and an unknown field gives empty text.
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "REGISTRO"), "25/000875   ");
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "REFERENCIA", true), "CAFÉ");
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "DATA").size(), 8u);
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "NAOEXISTE"), "");
    // The search on the current reference succeeds; passing DESC must land on a different record
    // with the same reference.
    EXPECT_TRUE(cb.LocateFor(cb, "REFERENCIA", cb.FieldGet(cb.DBFAtual, "REFERENCIA")));
    int32_t primeiro = cb.AbsolutePosition();
    EXPECT_TRUE(cb.LocateFor(cb, "REFERENCIA", cb.FieldGet(cb.DBFAtual, "REFERENCIA"), " DESC "));
    EXPECT_NE(cb.AbsolutePosition(), primeiro);
    EXPECT_FALSE(cb.LocateFor(cb, "REGISTRO", "nada"));
    ASSERT_GT(cb.DBFSelect("RIIMPO"), 0);
    cb.DBFGotop();
    cb.DBFAtualizar("CODCHAVE", "12");
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "CODCHAVE"), "12");
    // An empty write to CODCHAVE reads back as 0.
    cb.DBFAtualizar("CODCHAVE", "");
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "CODCHAVE"), "0");
    EXPECT_TRUE(ui->caixas.empty());
}

TEST_F(WorkArea, MemoLongerThan32767IsRefused) {
    {
        // RIADIC is rewritten with one memo of exactly 32767 characters and one of 32768.
        dbf::GravadorTabela g(dir + "RIADIC.DBF", {{"NUMERO", 'C', 12}, {"TEXTO", 'M', 10}});
        g.adicionar({"1", std::string(32767, 'x')});
        g.adicionar({"2", std::string(32768, 'y')});
    }
    ASSERT_GT(cb.DBFSelect("RIADIC"), 0);  // its index file is missing: slot stays 0
    cb.DBFGotop();
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "TEXTO").size(), 32767u);
    cb.DBFSkip();
    // The longer memo reads as empty text and raises the -910 box.
    EXPECT_EQ(cb.FieldGet(cb.DBFAtual, "TEXTO"), "");
    esperaCaixas(
        {{"Error #: -910\r\nUnexpected Information\r\nMemo entry too long to return in "
          "String function. Try calling 'f4memoStrB'.\r\nField Name: TEXTO",
          ui::vbCritical, "CodeBasic Error"}});
}

TEST_F(WorkArea, DeleteAndAppendMessages) {
    ASSERT_GT(cb.DBFSelect("RIPAIS"), 0);
    cb.DBFGotop();
    // Asking for confirmation with no message deletes nothing and shows an internal-error box; the
    // queued answers No then Yes decide the next two calls.
    cb.dbfExcluir(true);
    ui->respostas.push_back(ui::vbNo);
    cb.dbfExcluir(true, std::string("Excluir o país?"));
    EXPECT_EQ(dbf::d4deleted(cb.DBFAtual), 0);
    ui->respostas.push_back(ui::vbYes);
    cb.dbfExcluir(true, std::string("Excluir o país?"));
    EXPECT_NE(dbf::d4deleted(cb.DBFAtual), 0);
    esperaCaixas(
        {{"dbfExcluir() - Erro Interno - ausência de mensagem", ui::vbInformation, "dbfExcluir()"},
         {"Excluir o país?", ui::vbYesNo + ui::vbQuestion, "EXCLUSÃO"},
         {"Excluir o país?", ui::vbYesNo + ui::vbQuestion, "EXCLUSÃO"}});
    // Three values for two fields are refused, and with DBFAtual 0 the append is refused too, so
    // reselecting RIPAIS shows the same count.
    cb.DBFIncluir({"", "CODIGO"}, {"", "999", "x"});
    int32_t antes = cb.RecordCount();
    cb.DBFAtual = 0;
    cb.DBFIncluir({"", "CODIGO"}, {"", "999"});
    esperaCaixas({{"Erro interno - Número de campos difere do número de valores", ui::vbCritical,
                   "DBFIncluir()"},
                  {"Não é possível fazer inclusão, não há .dbf selecionado", ui::vbCritical,
                   "DBFIncluir()"}});
    ASSERT_GT(cb.DBFSelect("RIPAIS"), 0);
    EXPECT_EQ(cb.RecordCount(), antes);
}

TEST_F(WorkArea, TrappedErrorsShowTheSharedBox) {
    ASSERT_GT(cb.DBFSelect("RIREGI"), 0);
    cb.DBFGotop();
    // The unknown field is trapped and reported in one box carrying the engine error -200, the
    // table path and where it occurred.
    cb.DBFAtualizar("NAOEXISTE", "1");
    ASSERT_EQ(ui->caixas.size(), 1u);
    const std::string& t = ui->caixas[0].texto;
    EXPECT_EQ(t.rfind("Ocorreu o erro -200\r\n - campo NAOEXISTE não existe em ", 0), 0u) << t;
    EXPECT_NE(t.find("RIREGI.DBF\r\nem Mirabe.clsCodeBase.DBFAtualizar na linha 10"),
              std::string::npos)
        << t;
    EXPECT_EQ(ui->caixas[0].flags, ui::vbOKOnly);
}

TEST_F(WorkArea, AfterFinalizarNothingUsesTheReleasedContext) {
    int32_t h = cb.DBFSelect("RIREGI");
    ASSERT_GT(h, 0);
    int32_t contexto = cb.CBNumero;
    // Finalizar zeroes the context number and the handle slots, and neither the old handle nor the
    // old context resolves afterwards; a select then returns 0 with a box, while Commitall and a
    // second Finalizar add no box.
    cb.Finalizar();
    EXPECT_EQ(cb.CBNumero, 0);
    EXPECT_EQ(cb.mVarPtrDbfs[2], 0);
    EXPECT_EQ(cb.mVarPtrNtxs[2][1], 0);
    EXPECT_EQ(dbf::tabelaDe(h), nullptr);
    EXPECT_EQ(dbf::code4errorText(contexto), "contexto inválido");
    EXPECT_EQ(cb.DBFSelect("RIREGI"), 0);
    cb.Commitall();
    cb.Finalizar();
    esperaCaixas({{"Erro em DBFSelect(), CBNumero = 0", ui::vbOKOnly, "Tecora"}});
    // A fresh set and context work again.
    carregarArea(cb, dir);
    cb.Inicializar();
    EXPECT_GT(cb.DBFSelect("RIREGI"), 0);
}

}  // namespace
