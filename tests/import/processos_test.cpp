// Process import (IMP_PROCESSO) end to end: RIREGI into ProcessosAbertos and DadosProcesso.
#include "importacao_fixture.h"
#include "support/execucao.h"
#include "support/filho.h"

namespace tecora::teste {
namespace {

using Processos = teste::EmCadaBackEnd<Importacao>;

// Runs every flagged RIREGI process in one call and checks both tables, the flags written back to
// RIREGI, the log and the boxes. P1 to P5 each exercise one case: a plain import, a branch from
// FTFILI, a blank flag, an invoiced process already in the database, and a client missing from
// RIIMPO.
TEST_P(Processos, AllFlaggedProcessesWithTheirDataFlagsAndLog) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome, IRFAUTOMATICO, ISSAUTOMATICO) "
        "values (5, 1, 'Alfa', -1, 0)");
    // A second row for client 5 under branch 7. Every imported process expects CodFilialCliente 7,
    // which is the branch the FTFILI mapping SF -> 7 gives.
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 7, 'Alfa SF')");
    // P4 is already in the database, invoiced (FATURADO -1) with a Saldo of 10. The expected rows
    // show this row unchanged after the run, even though RIREGI flags P4 with X.
    sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Referencia, "
        "Tipo, FATURADO, Saldo) values ('P4', 9, 9, 'FATURADO', 'X', -1, 10)");
    // P1 has a Movimentacao row with client 0. The check further down expects the run to set its
    // client and branch to 5|7.
    sql("insert into Movimentacao (Codigo, Registro, CodClienteForn) values (1, 'P1', 0)");
    RegistroDbf p1 = processo("P1", "000005", "I");
    // A quote and a pipe in the reference. The expected ProcessosAbertos row shows it stored as
    // "ITS | OK": the apostrophe is dropped, the rest is upper-cased, and the pipe passes through.
    p1["REFERENCIA"] = "it's | ok";
    RegistroDbf p2 = processo("P2", "000005", "T");
    p2["RSIGLA"] = "SF";
    // P2's transport code 7 is expected to become CodViatransp 3, while P1's default value gives
    // 4.
    p2["VIA_TRANSP"] = "7";
    // A negative gross weight is stored as given: P2's PesoBruto is expected to be -3.
    p2["PESO_BRUTO"] = "-3";
    p2["DATA_DI"] = "20241301";  // month 13: no date
    RegistroDbf p3 = processo("P3", "000005", " ");
    RegistroDbf p4 = processo("P4", "000005", "X");
    // Client 000099 is in no RIIMPO record. P5 is rejected and logged, and its X flag is left as
    // it was.
    RegistroDbf p5 = processo("P5", "000099", "X");  // client not in RIIMPO
    // Only P1 has an RIADIC row. Its EXPORT code F1 is looked up in RIFABR, giving EXPORTADOR
    // FABRICA. P2 has no RIADIC row, so its NR_LI and EXPORTADOR come out empty.
    gravarDovane(dir_, {{"RIREGI", {p1, p2, p3, p4, p5}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}},
                        {"FTFILI", {{{"FFILIAL", "SF"}, {"FILIAL_SGF", "7"}}}},
                        {"RIADIC", {{{"REGISTRO", "P1"}, {"NR_LI", "LI-1"}, {"EXPORT", "F1"}}}},
                        {"RIFABR", {{{"CODIGO", "F1"}, {"NOME", "fabrica"}}}}});
    // Because ProcessosAbertos already has a row, this is not a first import and no date question
    // is asked. X0's row also appears among the expected ProcessosAbertos rows.
    sql("insert into ProcessosAbertos (Registro) values ('X0')");  // not a first import
    // An empty process number takes every flagged RIREGI process instead of one process by number.
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);

    // P3's blank flag: examined, never written; P4 invoiced: kept as it was.
    EXPECT_EQ(linhas("select Registro, CodigoCliente, CodFilialCliente, Referencia, Tipo, "
                     "DataAbertura, Saldo, FATURADO from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"P1|5|7|ITS | OK|Importação|09/03/2024|0|0",
                                        "P2|5|7|REF P2|Importação|09/03/2024|0|0",
                                        "P4|9|9|FATURADO|X|09/03/2024|10|-1",
                                        "X0|<null>|<null>|<null>|<null>|<null>|<null>|0"}));
    // The branch left by the last scanned record (SF -> 7) serves every process.
    EXPECT_EQ(linhas("select Registro, NR_DI, DATA_DI, VEICULO, Chegada, Mercadoria, "
                     "CONHECIMENTO, PesoBruto, Volumes, Fob_Real, CIF_Dolar, NR_LI, EXPORTADOR, "
                     "HOUSE, codfilialfat, CodViatransp, Especie, CodTipoServico from "
                     "DadosProcesso order by Registro"),
              (std::vector<std::string>{
                  "P1|2401234567|15/03/2024|NAVIO AZUL|20/03/2024|PECAS|BL-1| 1250.5|12|1000.25|"
                  "220|LI-1|FABRICA|H1|7|4|caixas|1",
                  "P2|2401234567|<null>|NAVIO AZUL|20/03/2024|PECAS|BL-1|-3|12|1000.25|220|"
                  "||H1|7|3|caixas|1"}));
    // The single Movimentacao row of P1 now carries the client and branch of its process.
    EXPECT_EQ(um("select CodClienteForn, CodFilCliente from Movimentacao"), "5|7");
    // I -> F, T -> blank, X of an invoiced process untouched, blank stays blank.
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F");
    EXPECT_EQ(campoDbf("RIREGI", "P2", "RRRFLA"), " ");
    EXPECT_EQ(campoDbf("RIREGI", "P3", "RRRFLA"), " ");
    EXPECT_EQ(campoDbf("RIREGI", "P4", "RRRFLA"), "X");
    // The rejected P5 keeps its X flag, the same as the invoiced P4.
    EXPECT_EQ(campoDbf("RIREGI", "P5", "RRRFLA"), "X");

    // Each rejected process gets one log line, in the form "<registro> - <reason>", ending in
    // CRLF.
    EXPECT_EQ(lerArquivo(log_), "P5 - Cliente : 000099 nao foi encontrado no dovane\r\n");
    // Two boxes in order: first the list of rejected processes with the question whether to open
    // the log, then the success message.
    ASSERT_EQ(caixas_->caixas.size(), 2u);
    EXPECT_EQ(caixas_->caixas[0].titulo, "Processos que não puderam ser importados");
    EXPECT_EQ(caixas_->caixas[0].texto,
              "P5\r\n\r\nVerificar " + log_ + "\r\n\r\nDeseja abrir o arquivo?");
    EXPECT_EQ(caixas_->caixas[1].texto, "Importação bem sucedida");
    EXPECT_EQ(caixas_->caixas[1].titulo, "Importar Processos");
    // A rejection that is only logged does not count as an error in the run's report.
    EXPECT_EQ(ex().relatorio.Erros(), 0);
    customsConsistentes();
}

// With ProcessosAbertos empty, the run is a first import. It asks whether to limit by date, then
// asks for the date until it gets a valid one.
TEST_P(Processos, FirstImportAsksForADateAndRejectsOlderProcesses) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    RegistroDbf velho = processo("OLD1", "000005", "I");
    // Dated the day before the cutoff entered below, so this process falls outside the period.
    velho["DATA"] = "20231231";
    RegistroDbf branco = processo("NODATE", "000005", "I");
    branco["DATA"] = "";
    gravarDovane(dir_, {{"RIREGI", {velho, branco, processo("NEW1", "000005", "I")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    // The scripted answers are used in order: yes to the first-import question, then the two typed
    // dates.
    caixas_->respostas.push_back(ui::vbYes);
    // 31/02/2024 does not exist. It produces a "Data invalida" box and a second prompt, which
    // receives 01/01/2024.
    caixas_->textos.push_back(std::string("31/02/2024"));  // no date: asked again
    caixas_->textos.push_back(std::string("01/01/2024"));
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);

    // Exactly two text entries were requested, one per typed date. No third prompt follows the
    // valid date.
    EXPECT_EQ(caixas_->entradas.size(), 2u);
    EXPECT_TRUE(caixaCom("Data invalida"));
    EXPECT_EQ(linhas("select Registro from ProcessosAbertos"), (std::vector<std::string>{"NEW1"}));
    // Each process outside the accepted range is logged. A blank date gets its own reason. A date
    // before the cutoff is logged with the cutoff and the process date: 01/01/2024 / 31/12/2023.
    EXPECT_EQ(lerArquivo(log_),
              "NODATE - Data em branco\r\nOLD1 - Fora do período 01/01/2024 / 31/12/2023\r\n");
    EXPECT_EQ(campoDbf("RIREGI", "OLD1", "RRRFLA"), " ");
    EXPECT_EQ(campoDbf("RIREGI", "NODATE", "RRRFLA"), " ");
    EXPECT_EQ(campoDbf("RIREGI", "NEW1", "RRRFLA"), "F");
    customsConsistentes();
}

TEST_P(Processos, ABlankDateAnswerImportsNothing) {
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    caixas_->respostas.push_back(ui::vbYes);
    caixas_->textos.push_back(std::string(""));
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    EXPECT_EQ(um("select count(*) from ProcessosAbertos"), "0");
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "I");
    // The one box is the first-import question itself. Neither a rejection list nor a success
    // message follows.
    EXPECT_TRUE(caixas_->caixas.size() == 1u);  // only the question
}

// Imports a single process by its number, first one that exists, then one that does not, checking
// the box each case shows.
TEST_P(Processos, OneProcessByNumberAndTheMessagesOfItsChecks) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005", "F")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    // One case: the number passed, the expected box text (empty when no box is expected), and the
    // Registro expected in ProcessosAbertos afterwards.
    struct Caso {
        std::string numero, caixa, gravado;
    };
    const Caso casos[] = {
        {"P1", "", "P1"},  // short number padded; a given number ignores the flag
        {"NOPE", "Processo não existe no Dovane", "P1"},
    };
    // The same database is reused between cases, so the second case still finds the P1 row written
    // by the first.
    for (const auto& c : casos) {
        // Boxes are cleared per case, so each case counts only its own boxes.
        caixas_->caixas.clear();
        ImportarProcessos(ex(), c.numero, Origem::Riregi, ModoExecucao::Automatica);
        EXPECT_EQ(linhas("select Registro from ProcessosAbertos"),
                  (std::vector<std::string>{c.gravado}))
            << c.numero;
        if (c.caixa.empty()) {
            EXPECT_TRUE(caixas_->caixas.empty()) << c.numero;
        } else {
            ASSERT_EQ(caixas_->caixas.size(), 1u) << c.numero;
            EXPECT_EQ(caixas_->caixas[0].texto, c.caixa);
        }
    }
    // After the loop, the remaining box is the one from the NOPE case, and it is shown as a
    // warning.
    EXPECT_EQ(caixas_->caixas[0].flags, ui::vbExclamation);
}

// The attempts at a missing client's import are counted per process: a third new importer in
// the run is imported like the first two.
TEST_P(Processos, MissingClientsAreImportedForEveryProcessOfTheRun) {
    // None of the three clients is in Clientes, so each process of the run must import its own
    // client first.
    gravarDovane(
        dir_,
        {{"RIREGI", {processo("P1", "000001"), processo("P2", "000002"), processo("P3", "000003")}},
         {"RIIMPO",
          {cliente("000001", "UM"), cliente("000002", "DOIS"), cliente("000003", "TRES")}}});
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    // The imported clients are expected to take keys 1, 2 and 3, the codes given in their RIIMPO
    // records.
    EXPECT_EQ(linhas("select CodigoChave, Nome from Clientes order by CodigoChave"),
              (std::vector<std::string>{"1|UM", "2|DOIS", "3|TRES"}));
    EXPECT_EQ(linhas("select Registro, CodigoCliente from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"P1|1", "P2|2", "P3|3"}));
    EXPECT_FALSE(caixaCom("Não foi possivel importar o cliente"));
    // The third client's RIIMPO record is marked F as well, which shows its import was not
    // skipped.
    EXPECT_EQ(campoDbf("RIIMPO", "000003", "ATUALIZA"), "F");
    EXPECT_EQ(campoDbf("RIREGI", "P3", "RRRFLA"), "F");
    customsConsistentes();
}

// A client import failure stops the run after one error report, leaving the database and the
// customs flags as they were.
TEST_P(Processos, AFailedClientImportEndsTheRunCleanly) {
    // A client already holds key 32767. Per the comment below, the key for importing client 000001
    // then does not fit, and that import fails.
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (32767, 1, 'Ultimo')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000001"), processo("P2", "000001")}},
                        {"RIIMPO", {cliente("000001", "UM")}}});
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    // One error report (the key does not fit), then nothing more is read or written.
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    // The report names modImportarDados.ImportarClientes, the routine where the client import
    // failed.
    EXPECT_NE(caixas_->caixas[0].texto.find("modImportarDados.ImportarClientes"),
              std::string::npos);
    // As in every failure test here, CodeBase's CBNumero is back at 0 after the run.
    EXPECT_EQ(ex().codeBase().CBNumero, 0);
    // Only the X0 row remains, so neither P1 nor P2 was written.
    EXPECT_EQ(um("select count(*) from ProcessosAbertos"), "1");
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "I");
    customsConsistentes();
}

// With nota ZARAZOD, FTREGI export processes are imported along with the flagged RIREGI ones. Each
// FTREGI record tests one outcome.
TEST_P(Processos, ZarazodExportProcesses) {
    ex().nota = "ZARAZOD";
    sql("insert into Clientes (CodigoChave, CodFilial, Nome, CPMFAUTOMATICO, PADRAOTIPOCOMISSAO) "
        "values (5, 1, 'Alfa', -1, 2)");
    // E0BFE already exists, so its FTREGI record does not change it. Its row stays all null in the
    // expected result.
    sql("insert into ProcessosAbertos (Registro) values ('E0BFE')");
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005")}},
                        {"RIIMPO",
                         {cliente("000005", "ALFA", "5"), cliente("000006", "BETA"),
                          cliente("000007", "GAMA", "77")}},
                        {"FTREGI",
                         {{{"REGISTRO", "E1BFE"}, {"CLIENTE", "000005"}, {"REFERENCIA", "exp"}},
                          {{"REGISTRO", "E2XYZ"}, {"CLIENTE", "000005"}},
                          {{"REGISTRO", "E3BFC"}, {"CLIENTE", "000006"}},
                          {{"REGISTRO", "E4BFN"}, {"CLIENTE", "000007"}},
                          {{"REGISTRO", "E5BFE"}, {"CLIENTE", "000009"}},
                          {{"REGISTRO", "E0BFE"}, {"CLIENTE", "000005"}},
                          {{"REGISTRO", "P1"}, {"CLIENTE", "000005"}}}}});
    // E1BFE is the only export process imported. E2XYZ is neither imported nor logged. P1, which
    // is also in FTREGI, ends up as a single Importação row.
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    EXPECT_EQ(
        linhas("select Registro, Referencia, Tipo, CodigoCliente, CodFilialCliente, Saldo "
               "from ProcessosAbertos order by Registro"),
        (std::vector<std::string>{"E0BFE|<null>|<null>|<null>|<null>|<null>",
                                  "E1BFE|EXP|Exportação|5|1|0", "P1|REF P1|Importação|5|1|0"}));
    // The expected row for E1BFE includes CalculoCPMF -1, the same as the client's CPMFAUTOMATICO.
    EXPECT_EQ(um("select CalculoCPMF, CodComissao, CSRealm, CodTipoServico, Observacao from "
                 "DadosProcesso where Registro = 'E1BFE'"),
              "-1|3|-1|2| ");
    // Export processes are logged with three different client reasons: not sent (a RIIMPO key of
    // 0), a code missing from the database (77), or not found in the customs files.
    EXPECT_EQ(lerArquivo(log_),
              "E3BFC - Cliente : 000006 nao foi enviado para o Sotalu/Mirabe (Riimpo->CodChave "
              "=0)\r\nE4BFN - Cliente : 000007 nao existe no Sotalu/Mirabe com o codigo: 77\r\n"
              "E5BFE - Cliente : 000009 nao foi encontrado no dovane\r\n");
}

// An export process whose data row the database refuses is not left behind without it: the
// process row goes back with the failed data row, the error stays in HISTORICO, and once the
// cause is gone the next run brings both over.
TEST_P(Processos, AnExportProcessWhoseDataRowFailsIsTakenBackAndImportedNextRun) {
    // Export processes are only imported under this nota.
    ex().nota = "ZARAZOD";
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    // Export processes are looked at in a run that has a flagged registry process.
    auto customs = [&](const char* flagged) {
        gravarDovane(dir_, {{"RIREGI", {processo(flagged, "000005")}},
                            {"RIIMPO", {cliente("000005", "ALFA", "5")}},
                            {"FTREGI",
                             {{{"REGISTRO", "E1BFE"}, {"CLIENTE", "000005"}},
                              {{"REGISTRO", "E2BFE"}, {"CLIENTE", "000005"}}}}});
    };
    // Lists each export process row with the Registro of its data row. A missing data row shows as
    // an empty second column.
    auto exportacoes = [&] {
        return linhas(
            "select p.Registro, d.Registro from ProcessosAbertos p left join DadosProcesso d "
            "on d.Registro = p.Registro where p.Registro like 'E%' order by 1");
    };
    customs("P1");
    // The check constraint refuses only E1BFE's data row, so E2BFE is not affected.
    sql("alter table DadosProcesso add constraint CK_TESTE_E1 check (Registro <> 'E1BFE')");
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    // E1BFE has neither row: its process row was taken back with the failed data row.
    EXPECT_EQ(exportacoes(), (std::vector<std::string>{"E2BFE|E2BFE"}));
    // The refused insert leaves exactly one HISTORICO entry that names InserirDadosProc.
    EXPECT_EQ(um("select count(*) from HISTORICO where DESCRICAO like '%InserirDadosProc%'"), "1");

    // Once the constraint is gone, a new flagged process makes the next run import E1BFE, this
    // time with its data row.
    sql("alter table DadosProcesso drop constraint CK_TESTE_E1");
    customs("P2");
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    EXPECT_EQ(exportacoes(), (std::vector<std::string>{"E1BFE|E1BFE", "E2BFE|E2BFE"}));
}

// Twenty rejected processes: the box lists the first fifteen, and the log holds all twenty.
TEST_P(Processos, TwentyRejectionsListFifteenAndLogTwenty) {
    std::vector<RegistroDbf> regs;
    // R10 to R29, all for client 000099, which RIIMPO does not hold, so every one is rejected.
    for (int i = 10; i < 30; ++i) regs.push_back(processo("R" + std::to_string(i), "000099"));
    gravarDovane(dir_, {{"RIREGI", regs}, {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    sql("insert into ProcessosAbertos (Registro) values ('X0')");
    // Answers no to opening the log, so the run goes on to its final message.
    caixas_->respostas.push_back(ui::vbNo);
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    std::string log = lerArquivo(log_);
    // One CRLF-terminated log line per rejected process, so the log has twenty line breaks.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 20);
    ASSERT_GE(caixas_->caixas.size(), 1u);
    const std::string& t = caixas_->caixas[0].texto;
    // Fifteen names of three characters each, R10 to R24, each followed by CRLF: 15 * 5 = 75. The
    // last CRLF belongs to the blank line before Verificar, so the list is 75 - 2 = 73 characters.
    EXPECT_EQ(t.substr(0, t.find("\r\n\r\nVerificar")).size(), 15 * 5u - 2);
    // R24 is the fifteenth name and the last one listed.
    EXPECT_NE(t.find("R24\r\n\r\nVerificar"), std::string::npos);
    EXPECT_EQ(caixas_->caixas.back().texto, "Não houveram processos para serem importados");
}

// A database without a table the job writes: the run ends with the error report, which names
// the table in the server's words; the customs record keeps its flag and no password is logged.
TEST_P(Processos, ATableMissingFromTheDatabaseIsReportedByName) {
    // The client and a non-first-import row are set up, so only the missing table can stop the
    // run.
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");  // not a first import
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005", "I")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    // The table is dropped after the fixture has created it, so the first statement that writes
    // data rows meets the server's error.
    sql("drop table DadosProcesso");
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    ASSERT_FALSE(caixas_->caixas.empty());
    // The text is lower-cased so the prefix and the table name match regardless of the case the
    // server uses.
    std::string relato = LCase(caixas_->caixas.back().texto);
    EXPECT_TRUE(relato.starts_with("ocorreu o erro ")) << relato;
    EXPECT_NE(relato.find("dadosprocesso"), std::string::npos) << relato;
    // The process is not marked done, because its import never got as far as writing.
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "I");
    // Each box of the run corresponds to one HISTORICO row, no more.
    EXPECT_EQ(um("select count(*) from HISTORICO"), std::to_string(caixas_->caixas.size()));
    // No HISTORICO entry carries a password key from the connection string.
    EXPECT_EQ(um("select count(*) from HISTORICO where DESCRICAO like '%PWD=%' or DESCRICAO like "
                 "'%Password=%'"),
              "0");
    customsConsistentes();
}

// A fault of the run is reported with the number of the statement that met it.
struct FalhaProcessos {
    // The test name, also used by PrintTo and as the suffix of the instance name.
    const char* nome;
    // Copied into ex().nota. ZARAZOD turns on export processes.
    std::string nota;
    std::vector<std::string> sql;  // run before the import
    const char* tabela;            // customs table removed before the import ("" for none)
    // The number the report must end with, after "na linha".
    int linha;
};

// Makes googletest print a case by its name instead of dumping its bytes.
void PrintTo(const FalhaProcessos& f, std::ostream* os) { *os << f.nome; }

// A fixture parameterized by FalhaProcessos, kept separate from the per-back-end Processos suite.
class LinhaDoErroProcessos : public Importacao,
                             public ::testing::WithParamInterface<FalhaProcessos> {};

// Raises exception falha before any insert into ProcessosAbertos. The trigger can only be created
// once the exception exists.
const char* const kFalhaInsert =
    "create trigger falha_insert for ProcessosAbertos before insert as begin exception falha; end";

TEST_P(LinhaDoErroProcessos, TheReportNamesTheLineOfTheFailingStatement) {
    // The case is read once and used throughout the test body.
    const FalhaProcessos& f = GetParam();
    ex().nota = f.nota;
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");  // not a first import
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005", "I")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}},
                        {"FTREGI", {{{"REGISTRO", "E1BFE"}, {"CLIENTE", "000005"}}}}});
    // A non-empty tabela removes both the DBF and its NTX index, so the customs table cannot be
    // opened at all.
    if (*f.tabela) {
        fs::remove(dir_ + f.tabela + ".DBF");
        fs::remove(dir_ + f.tabela + ".NTX");
    }
    // Created before the case's statements run, because the triggers in f.sql raise this
    // exception.
    sql("create exception falha 'falha de teste'");
    for (const auto& s : f.sql) sql(s);
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    // The report is the run's last box; a missing table has shown its own before it.
    ASSERT_FALSE(caixas_->caixas.empty());
    // The report ends with the routine name and the statement number, with two spaces on each side
    // of the name.
    EXPECT_TRUE(caixas_->caixas.back().texto.ends_with(
        " em  modImportDados.ImportarProcessos  na linha " + std::to_string(f.linha)))
        << ::testing::PrintToString(textosCaixas());
    // Exactly one HISTORICO row: the run stops after its first fault.
    EXPECT_EQ(um("select count(*) from HISTORICO"), "1");
    EXPECT_EQ(ex().codeBase().CBNumero, 0);
    customsConsistentes();
}

// One instance per failure point. Each instance differs only in nota, setup statements and removed
// customs table, and each expects a different statement number.
INSTANTIATE_TEST_SUITE_P(
    Falhas, LinhaDoErroProcessos,
    ::testing::Values(
        FalhaProcessos{"TheClientTableMissing", "", {}, "RIIMPO", 120},
        FalhaProcessos{"TheExportProcessNotWritten", "ZARAZOD", {kFalhaInsert}, "", 220},
        FalhaProcessos{"TheStagedProcessNotWritten", "", {kFalhaInsert}, "", 280},
        FalhaProcessos{"TheRowOfAProtectedProcessNotWritten",
                       "",
                       {"update ConfigMirabe set AlteracaoDovaneManual = -1", kFalhaInsert},
                       "",
                       290},
        FalhaProcessos{"TheCleanUpRefused",
                       "",
                       {"insert into ProcessosAbertos (Registro) values ('')",
                        "create trigger falha_delete for ProcessosAbertos before delete as begin "
                        "exception falha; end"},
                       "",
                       310}),
    [](const ::testing::TestParamInfo<FalhaProcessos>& i) { return i.param.nome; });

// The progress window counts the processes committed, group by group, under its text.
TEST_P(Processos, TheProgressWindowCountsTheCommittedProcesses) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");
    std::vector<RegistroDbf> registros;
    for (int i = 1; i <= 5; ++i) registros.push_back(processo("P" + std::to_string(i), "000005"));
    gravarDovane(dir_, {{"RIREGI", registros}, {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    // Sets the grouping variables for the run only. The destructor unsets them even if the run
    // throws, so other tests keep the default grouping.
    struct Grupos {
        Grupos() {
            ::setenv("TECORA_GRUPO_PROCESSOS", "2", 1);
            ::setenv("TECORA_GRUPO_MS", "600000", 1);
        }
        ~Grupos() {
            ::unsetenv("TECORA_GRUPO_PROCESSOS");
            ::unsetenv("TECORA_GRUPO_MS");
        }
    };
    {
        // The variables are set only while this scope lasts, around the one import call.
        Grupos deDois;
        ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    }
    std::vector<std::string> contagens;
    // Keeps window 0's second text each time it changes, dropping immediate repeats. That leaves
    // one entry per committed group.
    for (const auto& [id, janela] : caixas_->janelas)
        if (id == 0 && !janela.texto2.empty() &&
            (contagens.empty() || contagens.back() != janela.texto2))
            contagens.push_back(janela.texto2);
    EXPECT_EQ(contagens,
              (std::vector<std::string>{
                  "Processos confirmados: 2", "Processos confirmados: 4",
                  "Processos confirmados: 5", "Dados de processos confirmados: 2",
                  "Dados de processos confirmados: 4", "Dados de processos confirmados: 5"}));
    EXPECT_EQ(um("select count(*) from DadosProcesso"), "5");
    EXPECT_EQ(ex().relatorio.contagem.processosConfirmados, 5);
    // Five processes in groups of two make three committed groups: 2 + 2 + 1.
    EXPECT_EQ(ex().relatorio.contagem.gruposConfirmados, 3);
}

// The child of the two-connection test: IMP_PROCESSO of every flagged process of a database
// (connection string) and customs folder, of the kind given.
TECORA_FILHO(importa_processos) {
    // Scripted boxes, so no real dialog waits for input in the child process.
    ui::ScriptedGuard caixas;
    Execucao execucao;
    auto ex = [&]() -> Execucao& { return execucao; };
    ex().tipoBanco = argumentos.at(2);
    ex().dirDovane = argumentos.at(1);
    // The child opens its own connection, separate from the parent's, and closes it after the run.
    ex().conexao = teste::abrir(argumentos.at(0));
    ImportarProcessos(ex(), "", Origem::Riregi, ModoExecucao::Automatica);
    ex().conexao->Close();
    // The parent expects status 0 from a run that finishes.
    return 0;
}

// Another connection sees a group's processes all at once when the group is committed, none of
// them before, and their customs flags only after the commit.
TEST_P(Processos, AnotherConnectionSeesAGroupAtOnceAndItsFlagsAfterItsCommit) {
    // Firebird through its server when one runs: an embedded database serves one program.
    auto porta = teste::portaServidorFirebird();
    // Without a server back end, the test moves to a database on a running Firebird server. If no
    // server is running, the test is skipped.
    if (porta && !backEnd().servidor)
        conectar(teste::criarBancoFirebird(teste::scriptEsquema(), "grupos.fdb",
                                           "localhost/" + std::to_string(*porta) + ":"));
    else if (!backEnd().servidor)
        GTEST_SKIP() << "an embedded database serves one program at a time";
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    std::vector<RegistroDbf> registros;
    // Six processes in groups of four: the process rows commit as P1 to P4, then P5 and P6, and
    // the data rows follow the same pattern.
    for (int i = 1; i <= 6; ++i) registros.push_back(processo("P" + std::to_string(i), "000005"));
    // Groups of four: process rows in groups 1 and 2, data rows in groups 3 (P1 to P4) and 4.
    struct Momento {
        const char* ponto;
        std::string processos, dados, flags;  // what the other connection and files show
    };
    // At each pause point, the other connection must see these counts and RIREGI must show these
    // flags. Counts include X0, so 5 means X0 plus the first group, and 7 means all six.
    const Momento momentos[] = {
        {"processo:3", "1", "0", "IIIIII"}, {"grupo:1", "5", "0", "IIIIII"},
        {"dados:3", "7", "0", "IIIIII"},    {"grupo:3", "7", "4", "IIIIII"},
        {"marca:4", "7", "4", "FFFFII"},    {"dados:5", "7", "4", "FFFFII"},
    };
    for (const auto& m : momentos) {
        SCOPED_TRACE(m.ponto);
        // Each pause point starts from the same state: no data rows, only X0, and fresh customs
        // files with every flag I.
        sql("delete from DadosProcesso");
        sql("delete from ProcessosAbertos");
        sql("insert into ProcessosAbertos (Registro) values ('X0')");
        gravarDovane(dir_, {{"RIREGI", registros}, {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
        std::string processos, dados, flags;
        // Runs the child with groups of four and the named pause point. The lambda runs once the
        // child's output shows "pausa ", and reads through this test's connection what is visible
        // at that moment.
        teste::Resultado r =
            teste::rodar({.binario = teste::binarioDosTestes(),
                          .argumentos = teste::linhaFilho(
                              "importa_processos", {banco_.conexao, dir_, backEnd().tipoBanco}),
                          .ambiente = {{"TECORA_GRUPO_PROCESSOS", "4"},
                                       {"TECORA_GRUPO_MS", "600000"},
                                       {"TECORA_TESTE_PAUSA_PROCESSO", m.ponto}}},
                         "pausa ", [&] {
                             // Reads through the parent's connection, so only rows committed by
                             // the child are counted.
                             processos = um("select count(*) from ProcessosAbertos");
                             dados = um("select count(*) from DadosProcesso");
                             for (int i = 1; i <= 6; ++i)
                                 flags += campoDbf("RIREGI", "P" + std::to_string(i), "RRRFLA");
                         });
        // The pause must actually have been reached, or the counts read in the lambda mean
        // nothing.
        ASSERT_TRUE(r.pausou) << r.saida;
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(processos, m.processos);
        EXPECT_EQ(dados, m.dados);
        EXPECT_EQ(flags, m.flags);
        // After the pause the child finishes: all six data rows are written and the last flag is
        // F.
        EXPECT_EQ(um("select count(*) from DadosProcesso"), "6");
        EXPECT_EQ(campoDbf("RIREGI", "P6", "RRRFLA"), "F");
    }
}

// The processes of a run are known new or not a block at a time. One that another writer adds
// after its block was read is met by its insert, undone and written again by its lookup: one
// row, with the run's values, and the run ends as without the other writer.
TEST_P(Processos, ARowAnotherWriterAddsAfterItsBlockWasReadIsWrittenOnceByItsLookup) {
    // Needs two programs on one database: a server back end, or a running Firebird server.
    // Otherwise the test is skipped.
    auto porta = teste::portaServidorFirebird();
    if (porta && !backEnd().servidor)
        conectar(teste::criarBancoFirebird(teste::scriptEsquema(), "outro.fdb",
                                           "localhost/" + std::to_string(*porta) + ":"));
    else if (!backEnd().servidor)
        GTEST_SKIP() << "an embedded database serves one program at a time";
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    std::vector<RegistroDbf> registros;
    for (int i = 1; i <= 3; ++i) registros.push_back(processo("P" + std::to_string(i), "000005"));
    struct Caso {
        const char* ponto;     // where the run waits while the other writer adds P3's row
        const char* insercao;  // what the other writer adds
    };
    // The other writer adds P3's row while the run waits: the process row at the process-row pause
    // point, or the data row at the data-row pause point.
    const Caso casos[] = {
        {"processo:1",
         "insert into ProcessosAbertos (Registro, Referencia) values ('P3', 'OUTRO')"},
        {"dados:1", "insert into DadosProcesso (Registro, NR_DI) values ('P3', 'OUTRO')"},
    };
    for (const Caso& caso : casos) {
        // Groups of 1 and of 4 put P3 in a block of its own or in the block with P1 and P2.
        for (const char* grupo : {"1", "4"}) {
            SCOPED_TRACE(std::string(caso.ponto) + ", groups of " + grupo);
            sql("delete from DadosProcesso");
            sql("delete from ProcessosAbertos");
            sql("insert into ProcessosAbertos (Registro) values ('X0')");
            gravarDovane(dir_,
                         {{"RIREGI", registros}, {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
            teste::Resultado r =
                teste::rodar({.binario = teste::binarioDosTestes(),
                              .argumentos = teste::linhaFilho(
                                  "importa_processos", {banco_.conexao, dir_, backEnd().tipoBanco}),
                              .ambiente = {{"TECORA_GRUPO_PROCESSOS", grupo},
                                           {"TECORA_GRUPO_MS", "600000"},
                                           {"TECORA_TESTE_PAUSA_PROCESSO", caso.ponto}}},
                             "pausa ", [&] {
                                 // A separate connection adds the row while the child is waiting,
                                 // then closes.
                                 auto outro = teste::abrir(banco_.conexao);
                                 outro->Execute(caso.insercao);
                                 outro->Close();
                             });
            ASSERT_TRUE(r.pausou) << r.saida;
            EXPECT_EQ(r.status, 0) << r.saida;
            // The conflicting row must not produce an error box in the child's output.
            EXPECT_EQ(r.saida.find("caixa: Ocorreu o erro "), std::string::npos) << r.saida;
            // P3 has exactly one row, carrying the run's reference and type, not the OUTRO value
            // the other writer added.
            EXPECT_EQ(linhas("select Registro, CodigoCliente, Referencia, Tipo from "
                             "ProcessosAbertos where Registro <> 'X0' order by Registro"),
                      (std::vector<std::string>{"P1|5|REF P1|Importação", "P2|5|REF P2|Importação",
                                                "P3|5|REF P3|Importação"}));
            EXPECT_EQ(
                linhas("select Registro, NR_DI from DadosProcesso order by Registro"),
                (std::vector<std::string>{"P1|2401234567", "P2|2401234567", "P3|2401234567"}));
            // Every process is marked done, as if no other writer had run.
            for (int i = 1; i <= 3; ++i)
                EXPECT_EQ(campoDbf("RIREGI", "P" + std::to_string(i), "RRRFLA"), "F") << i;
        }
    }
}

// Every test of Processos runs once per back end returned by backEndsJobs, and each instance is
// named by NomeBackEnd.
INSTANTIATE_TEST_SUITE_P(, Processos, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());

}  // namespace
}  // namespace tecora::teste
