// The ACON2000 jobs end to end on an embedded Firebird database: whole expected files (clock
// fields masked) and the rows each run leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "banco_export.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "export/interface_acon.h"
#include "platform/io.h"
#include "support/execucao.h"
#include "support/filho.h"

namespace tecora {
namespace {

using teste::BancoExport;

// Clients, links and processes shared by the receivables cases.
const char* const BaseReceber[] = {
    "INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOME, CGC_CPF) VALUES (5, 1, 'ACME LTDA', "
    "'12345678000199')",
    "INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOME, CGC_CPF) VALUES (6, 1, 'SEM VINCULO', "
    "'999')",
    "INSERT INTO VINCULOS VALUES (1, 5, 'ACON2000', 'CLIENTES', '5', 'C0005', NULL, '')",
    "INSERT INTO VINCULOS VALUES (1, 0, 'ACON2000', 'FILIAIS', '1', 'F01', NULL, '')",
    // P001: invoice 10 with an ordinary, a PCC and an IRF charge, and an advance left out.
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
    "FATURADO) VALUES ('P001', 'D''AVILA|REF,ONE', 5, 1, -1)",
    "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, DATA_FATURA, NR_DEMONSTRATIVO, "
    "DATA_HORA_ALTERACAO) VALUES ('P001', 10, '2024-03-15', 0, '20240315100000')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, DATAEMISSAO) "
    "VALUES (1, 'P001', 101, -50, 0, '2024-03-01')",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (1, 'P001', 2, 100, 10, 0, 0)",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (2, 'P001', 31, 46.5, 10, 0, 0)",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (3, 'P001', 13, 15, 10, 0, 0)",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (4, 'P001', 1, 500, 10, 0, 0)",
    // P002: a payment notice (7) of 1999 with a complementary number.
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
    "FATURADO, COMPLEMENTAR) VALUES ('P002', 'AVISO', 5, 1, 0, 'COMPL2')",
    "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, NR_DEMONSTRATIVO, DATA_HORA_ALTERACAO) "
    "VALUES ('P002', 0, 0, '20240316100000')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, DATAEMISSAO) "
    "VALUES (2, 'P002', 4, -250, 7, '1999-12-20')",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (5, 'P002', 9, 250, 0, 0, 7)",
    // P003: invoice 8 cancelled (no movement, so only the second pass sees it).
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
    "FATURADO) VALUES ('P003', 'REF3', 5, 1, -1)",
    "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, NR_DEMONSTRATIVO, DATA_HORA_ALTERACAO) "
    "VALUES ('P003', 0, 0, '20240320083000')",
    "INSERT INTO DESPFATCANCELADOS (REGISTRO, DATA_HORA_ALTERACAO, NR_FATURA, NR_DEMONSTRATIVO, "
    "CODPLANOCONTAS, VALOR) VALUES ('P003', '20240320083000', 8, 0, 2, 80)",
};

// P004: invoice 11 of a client without a link.
const char* const GrupoSemVinculo[] = {
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
    "FATURADO) VALUES ('P004', 'FALHA', 6, 1, -1)",
    "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, DATA_FATURA, NR_DEMONSTRATIVO, "
    "DATA_HORA_ALTERACAO) VALUES ('P004', 11, '2024-03-15', 0, '20240315100000')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, DATAEMISSAO) "
    "VALUES (3, 'P004', 101, -10, 0, '2024-03-01')",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (6, 'P004', 2, 10, 11, 0, 0)",
};

// Expected masked receivables file. P001 gives six records, P002 two and P003 two, each group
// starting at counter 00000. P004 is absent because its client has no link. The reference
// 'D''AVILA|REF,ONE' comes out as D'AVILA|REF ONE, with the comma turned into a blank. Emission
// dates 2024-03-15 and 1999-12-20 come out as 1240315 and 0991220. The file ends with an empty
// line.
const char* const ArquivoReceber =
    "72,L,110,D,C0005,,I,E10,00000,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,,,16150,0,2,2,,0,0,0,,NFS (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,I,E10,00001,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,,102,10000,0,2,2,,0,0,0,,NFS (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,I,E10,00002,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,1630013,,-1000,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,I,E10,00003,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,1630014,,-3000,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,I,E10,00004,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,1630015,,-650,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,I,E10,00005,1240315,,BRL,0,,D'AVILA|REF "
    "ONE,,,,,P00100,1708,,-1500,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,C,N7,00000,0991220,,BRL,0,,AVISO,,,,,COMPL200,,,25000,0,2,2,,0,0,0,,NCD "
    "(RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,110,D,C0005,,C,N7,00001,0991220,,BRL,0,,AVISO,,,,,COMPL200,,109,25000,0,2,2,,0,0,0,,NCD "
    "(RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,120,D,C0005,,C,E8,00000,1240320,,BRL,0,,REF3,,,,,P00300,,,8000,0,2,2,,0,0,0,,NFS "
    "(RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "72,L,120,D,C0005,,C,E8,00001,1240320,,BRL,0,,REF3,,,,,P00300,,102,8000,0,2,2,,0,0,0,,NFS "
    "(RAVIK),,,,,,,,F01,,,,,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,12345678000199,,\n"
    "\n";

// Fixture run once per back end from backEndsJobs. Its tests call the receivables job in-process
// on a database already holding BaseReceber.
class Faturamento : public teste::EmCadaBackEnd<BancoExport> {
  protected:
    void SetUp() override {
        // The base setup comes first because it creates the database and the ex() connection that
        // sql() uses.
        BancoExport::SetUp();
        // A back end that is not available marks the test skipped. Returning here keeps sql() off
        // a database that was never opened.
        if (IsSkipped()) return;
        // Every case starts from P001 to P003 as the shared fixture. Tests add their own groups on
        // top.
        for (const char* s : BaseReceber) sql(s);
    }
    // Rows are ordered by REGISTRO and then DESCRICAO, and the tests index into that order. For
    // P004, "Não foi..." sorts before "antigo" because 'N' sorts below 'a'. The run-time error
    // row, whose REGISTRO prints empty, comes first.
    std::vector<std::string> historico() {
        return linhas(
            "SELECT INTEGRACAO, DESCRICAO, REGISTRO FROM HISTINTEGRACAO ORDER BY REGISTRO, "
            "DESCRICAO");
    }
    // Field 3, document and counter of every record the run wrote; the file is then removed,
    // so that the next run's file stands alone even within the same second.
    std::vector<std::string> registrosEnviados() {
        // The records are collected across every output file present, in the order arquivosSaida
        // lists them.
        std::vector<std::string> r;
        for (const auto& arquivo : arquivosSaida()) {
            std::istringstream in(teste::lerArquivo(saida_ + arquivo));
            // Each line is split on commas with getline. A doubled comma yields an empty field, so
            // field positions match the record layout.
            for (std::string linha; std::getline(in, linha);) {
                std::vector<std::string> f;
                std::stringstream campos(linha);
                for (std::string c; std::getline(campos, c, ',');) f.push_back(c);
                // The blank last line has fewer than nine fields and is skipped. The first line of
                // ArquivoReceber gives "110 E10 00000".
                if (f.size() > 8) r.push_back(f[2] + " " + f[7] + " " + f[8]);
            }
            std::filesystem::remove(saida_ + arquivo);
        }
        return r;
    }
};

// Stops, shared folders and repeated failures ----------------------------------------------

// The child of the interruption and concurrency tests: one file job on a database (connection
// string), with the INI that names the output folder.
TECORA_FILHO(exporta) {
    // The guard is held for the whole body of the child.
    ui::ScriptedGuard caixas;
    Execucao execucao;
    // The lambda lets the body call ex() the same way the fixture tests do.
    auto ex = [&]() -> Execucao& { return execucao; };
    // Argument order matches exportacao: 0 is the connection string, 1 the INI, 2 the back-end
    // type and 3 the job name.
    ex().conexao = teste::abrir(argumentos.at(0));
    ex().tipoBanco = argumentos.at(2);
    VerConfigPlanoContas(ex());
    // Any job name other than ACON2000_FATURAMENTO runs the payables job.
    if (argumentos.at(3) == "ACON2000_FATURAMENTO")
        GerarArquivo_ACON2000_FATURA(ex(), argumentos.at(1));
    else
        GerarArquivo_ACON2000_LANCAMENTOS(ex(), argumentos.at(1));
    // The connection is closed before exit because the parent reopens the same embedded database
    // once the child ends.
    ex().conexao->Close();
    // Status 0 is what the concurrency test checks for each child.
    return 0;
}

// Every step of the end of a file job, in order: the file recorded, written under its
// temporary name, recorded as sent (transaction still open), committed, renamed.
const char* const PontosDoFim[] = {"registrado", "escrito", "confirmado", "gravado", "publicado"};

// The test binary itself is relaunched as the "exporta" child. The arguments are in the order the
// child reads them.
teste::Programa exportacao(const teste::BancoTeste& banco, const std::string& ini,
                           const std::string& tipo, const char* job) {
    return {.binario = teste::binarioDosTestes(),
            .argumentos = teste::linhaFilho("exporta", {banco.conexao, ini, tipo, job})};
}

// Runs the job in a child killed at `ponto`; the test's connection is closed meanwhile (an
// embedded database takes one process at a time).
void matarEm(Execucao& ex, const teste::BancoTeste& banco, const std::string& ini,
             const std::string& tipo, const char* job, const char* ponto) {
    // The test's own connection has to be closed first, or the child could not open the database.
    ex.conexao->Close();
    teste::Programa p = exportacao(banco, ini, tipo, job);
    // The variable carries the point name followed by ":1", for example "gravado:1". The child
    // pauses there.
    p.ambiente = {{"TECORA_TESTE_PAUSA_ARQUIVO", std::string(ponto) + ":1"}};
    // The label names the pause point in the run's output. The result must show that the child
    // paused and was killed, not that it finished.
    teste::Resultado r = teste::rodar(p, std::string("pausa ") + ponto);
    EXPECT_TRUE(r.pausou) << r.saida;
    EXPECT_TRUE(r.morto) << r.saida;
    // The connection is reopened so the in-process rerun and the checks that follow can reach the
    // database again.
    ex.conexao = teste::abrir(banco.conexao);
}

TEST_P(Faturamento, FirstRunWritesEveryGroupLogsAndStamps) {
    // P004 is added as a group that fails while the others go out.
    for (const char* s : GrupoSemVinculo) sql(s);
    // Earlier problems: the completed process loses its rows, the failing one keeps them.
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'antigo', "
        "'P001')");
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'antigo', "
        "'P004')");

    // The stamp is absent, so the job takes every group.
    GerarArquivo_ACON2000_FATURA(ex(), ini_);

    // The comparison is against the whole expected file with clock fields masked, so P004 adds
    // nothing to it.
    EXPECT_EQ(arquivoMascarado("RVKAR"), ArquivoReceber);
    const std::string nome = arquivosSaida().at(0);
    // One log row is written per sent document. P001 is invoice 10 of type I. P003 is cancelled
    // invoice 8 of type C, dated from its 20240320 change. The P002 notice gets no log row.
    EXPECT_EQ(linhas("SELECT REGISTRO, NR_DOCUMENTO, CAST(DATA_DOCUMENTO AS VARCHAR(10)), TIPO, "
                     "ARQUIVO, INTEGRACAO FROM LOGINTEGRACAO ORDER BY REGISTRO"),
              (std::vector<std::string>{"P001|10|2024-03-15|I|" + nome + "|ACON2000",
                                        "P003|8|2024-03-20|C|" + nome + "|ACON2000"}));
    // P001's old row is gone because it went out. P004 keeps its old row and gains the new
    // failure.
    EXPECT_EQ(
        historico(),
        (std::vector<std::string>{
            "ACON2000|Não foi encontrado Vinculo para o Cliente de Código 6 - SEM VINCULO|P004",
            "ACON2000|antigo|P004"}));
    // Exactly one configuration row must exist: the stamp written by the run.
    auto config = linhas("SELECT INTEGRACAO, CAMPO, VALOR FROM CONFIGINTEGRACAO");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(config[0], std::regex("ACON2000\\|DT_ULT_INTEGRACAO\\|20[0-9]{12}")))
        << config[0];
    // The 12 digits after the five-letter prefix of the file name equal the last 12 digits of the
    // stamp. This ties the stamp and the file to one clock reading.
    EXPECT_EQ(config[0].substr(config[0].size() - 12), nome.substr(5, 12));
    // The single error is P004's missing client link.
    EXPECT_EQ(ex().relatorio.Erros(), 1);
}

TEST_P(Faturamento, LaterRunTakesInvoicesFromTheLastStampButNotNoticesWithIt) {
    // With a stored stamp the job takes only documents changed since it.
    sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', '20240316100000')");
    // All process stamps are set equal to the stored stamp. The cancellation in DESPFATCANCELADOS
    // keeps its later stamp.
    sql("UPDATE DADOSPROCESSO SET DATA_HORA_ALTERACAO = '20240316100000'");
    GerarArquivo_ACON2000_FATURA(ex(), ini_);

    std::string f = arquivoMascarado("RVKAR");
    // An invoice whose stamp equals the stored one is still sent, so the bound is inclusive for
    // invoices.
    EXPECT_NE(f.find(",I,E10,00000,"), std::string::npos) << "invoice with the same stamp";
    // A notice with that same stamp is not sent, so the bound is exclusive for notices.
    EXPECT_EQ(f.find(",N7,"), std::string::npos) << "notice with the same stamp";
    // P003's cancellation of invoice 8, stamped 20240320083000 and so after the stored stamp, is
    // sent.
    EXPECT_NE(f.find(",120,D,C0005,,C,E8,00000,"), std::string::npos);
    auto config = linhas("SELECT VALOR FROM CONFIGINTEGRACAO");
    ASSERT_EQ(config.size(), 1u);
    // The stamps are 14-digit strings of equal length, so string order is time order. The new
    // stamp must be later than the old one.
    EXPECT_GT(config[0], "20240316100000");
}

TEST_P(Faturamento, GroupsThatCannotBeWrittenFailAlone) {
    struct Caso {
        const char* nome;
        std::vector<std::string> preparo;
        const char* historico;
    };
    // Each case breaks P001 in a different way. The history text must name the cause exactly.
    const Caso casos[] = {
        {"vínculo do cliente com vírgula",
         {"UPDATE VINCULOS SET COD_AUX = 'C,5' WHERE TABELA = 'CLIENTES'"},
         "Não foi possível exportar: o vínculo do Cliente de Código 5 contém vírgula ou quebra de "
         "linha (C,5)"},
        {"filial sem vínculo",
         {"DELETE FROM VINCULOS WHERE TABELA = 'FILIAIS'"},
         "Não foi encontrado Vinculo para a Filial de Código 1"},
        {"conta sem código opcional",
         {"UPDATE PLANOCONTAS SET CODIGOOPCIONAL = 0 WHERE CODIGO IN (2, 9)"},
         "Não foi encontrado Codigo Opcional para o Plano de Contas 2 - COMISSÃO"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // TearDown followed by SetUp gives each case a fresh database and output folder, so
        // earlier cases leave no rows or files behind.
        TearDown();
        SetUp();
        for (const auto& s : c.preparo) sql(s);
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        auto h = historico();
        ASSERT_FALSE(h.empty());
        // P001 sorts first by REGISTRO, so its failure row is h[0] even when other groups fail
        // too.
        EXPECT_EQ(h[0], std::string("ACON2000|") + c.historico + "|P001");
        EXPECT_TRUE(linhas("SELECT * FROM LOGINTEGRACAO WHERE REGISTRO = 'P001'").empty());
        // No file may exist at all. In the third case accounts 2 and 9 feed every group. An empty
        // string then stands for the file.
        std::string f =
            arquivosSaida().empty() ? "" : teste::lerArquivo(saida_ + arquivosSaida()[0]);
        // Whatever file exists must hold no record of P001's invoice 10.
        EXPECT_EQ(f.find(",E10,"), std::string::npos);
    }
}

TEST_P(Faturamento, EveryGroupFailingWritesNoFileAndKeepsTheStamp) {
    // Without any link, all three groups fail: P001, P002 and P003.
    sql("DELETE FROM VINCULOS");
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    EXPECT_TRUE(arquivosSaida().empty());
    // With every group failed, the stamp is not written, so a later run takes them all again.
    EXPECT_TRUE(linhas("SELECT * FROM CONFIGINTEGRACAO").empty());
    EXPECT_EQ(historico().size(), 3u);
    EXPECT_EQ(ex().relatorio.Erros(), 3);
}

TEST_P(Faturamento, RunTimeErrorLogsNothingAsSentAndKeepsTheStamp) {
    struct Caso {
        const char* nome;
        std::vector<std::string> preparo;
        const char* erro;
    };
    // Each case makes the job stop with a run-time error. The regex pins the error number, the
    // routine and the line, and lets ".*" absorb the message text.
    const Caso casos[] = {
        {"fatura sem lançamentos (total vazio)",
         {"INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
          "FATURADO) VALUES ('P009', 'X', 5, 1, -1)",
          "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, DATA_FATURA, DATA_HORA_ALTERACAO) "
          "VALUES ('P009', 12, '2024-03-15', '20240315100000')",
          "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO) VALUES "
          "(9, 'P009', 101, -1, 0)"},
         "Ocorreu o erro 94 - .* em GerarArquivo_ACON2000_FATURA na linha 50"},
        {"AliqPcc zero",
         {"UPDATE CONFIGMIRABE SET ALIQPCC = 0"},
         "Ocorreu o erro 11 - .* em GerarArquivo_ACON2000_FATURA na linha 70"},
        {"diretório de saída inexistente",
         {"rmdir"},
         "Ocorreu o erro 76 - .* em GerarArquivo_ACON2000_FATURA na linha 200"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        // An early stamp means the run would take every group. The checks below then show that it
        // stays unchanged.
        sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', "
            "'20200101000000')");
        // An old history row for P001 must survive, since nothing was sent.
        sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'antigo', "
            "'P001')");
        for (const auto& s : c.preparo) {
            // "rmdir" is a marker, not SQL. It removes the output folder so opening the file
            // fails.
            if (s == "rmdir") {
                std::filesystem::remove(saida_);
            } else {
                sql(s);
            }
        }
        GerarArquivo_ACON2000_FATURA(ex(), ini_);

        auto erro = linhas(
            "SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO WHERE DESCRICAO "
            "LIKE 'Ocorreu o erro%'");
        ASSERT_EQ(erro.size(), 1u);
        // The pattern ends in "|" followed by nothing, so the error row must carry an empty
        // REGISTRO.
        EXPECT_TRUE(std::regex_match(erro[0], std::regex(std::string(c.erro) + "\\|"))) << erro[0];
        // Groups completed before the error went into no file: no log row, history kept.
        EXPECT_TRUE(linhas("SELECT * FROM LOGINTEGRACAO").empty());
        EXPECT_EQ(linhas("SELECT DESCRICAO FROM HISTINTEGRACAO WHERE REGISTRO = 'P001'"),
                  std::vector<std::string>{"antigo"});
        EXPECT_EQ(linhas("SELECT VALOR FROM CONFIGINTEGRACAO"),
                  std::vector<std::string>{"20200101000000"});
        // When the folder was removed there is nothing to list. Otherwise no file may have been
        // left.
        if (std::filesystem::exists(saida_)) {
            EXPECT_TRUE(arquivosSaida().empty());
        }
        // At least one error is reported: the run-time error itself.
        EXPECT_GE(ex().relatorio.Erros(), 1);
    }
}

TEST_P(Faturamento, FileThatCannotBeWrittenLeavesNothingReadAsSentAndTheNextRunSendsIt) {
    for (const char* s : GrupoSemVinculo) sql(s);
    sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', '20200101000000')");
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'antigo', "
        "'P001')");
    const std::string semVinculo =
        "ACON2000|Não foi encontrado Vinculo para o Cliente de Código 6 - SEM VINCULO|P004";

    // A short write is injected for this run only. limparFalhas below makes the second run write
    // normally.
    io::Falhas disco;
    disco.escritaCurta = 1;
    io::definirFalhas(disco);
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    io::limparFalhas();

    // The failed write leaves no file, no log row and the old stamp, so nothing reads as sent.
    EXPECT_TRUE(arquivosSaida().empty());
    EXPECT_TRUE(linhas("SELECT * FROM LOGINTEGRACAO").empty());
    EXPECT_EQ(linhas("SELECT VALOR FROM CONFIGINTEGRACAO"),
              std::vector<std::string>{"20200101000000"});
    auto h = historico();
    // There are three rows: the write error with empty REGISTRO, P001's old row and P004's
    // failure.
    ASSERT_EQ(h.size(), 3u);
    EXPECT_TRUE(std::regex_match(
        h[0],
        std::regex("ACON2000\\|Ocorreu o erro 61 - .* em GerarArquivo_ACON2000_FATURA na linha "
                   "200\\|")))
        << h[0];
    EXPECT_EQ(h[1], "ACON2000|antigo|P001");
    EXPECT_EQ(h[2], semVinculo);
    // Two errors are reported: the failed write and P004's missing link.
    EXPECT_EQ(ex().relatorio.Erros(), 2);

    // The next run sends what the failed one could not, and only now records it as sent.
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    // The stamp is still 20200101000000, so the second run sends the same groups and the whole
    // expected file.
    EXPECT_EQ(arquivoMascarado("RVKAR"), ArquivoReceber);
    const std::string nome = arquivosSaida().at(0);
    // Only now does the log name the file, for P001 and P003.
    EXPECT_EQ(linhas("SELECT REGISTRO, ARQUIVO FROM LOGINTEGRACAO ORDER BY REGISTRO"),
              (std::vector<std::string>{"P001|" + nome, "P003|" + nome}));
    // The group that still fails keeps its one row.
    h = historico();
    ASSERT_EQ(h.size(), 2u);
    // The 24 characters are "ACON2000|Ocorreu o erro ". The first run's error row stays, and
    // P001's old row is gone because it was sent.
    EXPECT_EQ(h[0].substr(0, 24), "ACON2000|Ocorreu o erro ");
    EXPECT_EQ(h[1], semVinculo);
}

// P005: notices 7 and 8, the charge of 8 on an account whose operation code is cleared below.
const char* const AvisosP005[] = {
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
    "FATURADO) VALUES ('P005', 'AVISOS', 5, 1, 0)",
    "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, NR_DEMONSTRATIVO, DATA_HORA_ALTERACAO) "
    "VALUES ('P005', 0, 0, '20240317100000')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, DATAEMISSAO) "
    "VALUES (10, 'P005', 4, -100, 7, '2024-03-17')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, DATAEMISSAO) "
    "VALUES (11, 'P005', 4, -30, 8, '2024-03-17')",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (20, 'P005', 9, 100, 0, 0, 7)",
    "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_FATURA, "
    "NR_DEMONSTRATIVO, NR_AVISO) VALUES (21, 'P005', 16, 30, 0, 0, 8)",
};

TEST_P(Faturamento, FailedGroupGoesOutOnceAfterTheCauseIsMended) {
    struct Caso {
        const char* nome;
        std::vector<std::string> preparo;  // the failing group and its cause
        const char* historico;             // the row of its failure
        std::vector<std::string> correcao;
        std::vector<std::string> reenviados;  // the records of the run after the correction
        std::vector<std::string> logados;     // and its log rows
        const char* alteracao;                // a later change of the document ...
        std::vector<std::string> alterados;   // ... sent by the stamp, as always
    };
    // In each case one group fails on the first run and a correction lets the next run send it.
    // Case two fails one of P005's two notices; case three fails one of P003's two cancellations.
    const Caso casos[] = {
        {"fatura de cliente sem vínculo",
         {std::begin(GrupoSemVinculo), std::end(GrupoSemVinculo)},
         "Não foi encontrado Vinculo para o Cliente de Código 6 - SEM VINCULO|P004",
         {"INSERT INTO VINCULOS VALUES (1, 6, 'ACON2000', 'CLIENTES', '6', 'C0006', NULL, '')"},
         {"110 E11 00000", "110 E11 00001"},
         {"P004|11|2024-03-15|I"},
         "UPDATE DADOSPROCESSO SET DATA_HORA_ALTERACAO = '29990101000000' WHERE REGISTRO = 'P004'",
         {"110 E11 00000", "110 E11 00001"}},
        {"um de dois avisos do processo, conta sem código opcional",
         [] {
             // The P005 rows are copied, and then account 16 loses its optional code so notice 8
             // fails while notice 7 goes out.
             std::vector<std::string> v(std::begin(AvisosP005), std::end(AvisosP005));
             v.push_back("UPDATE PLANOCONTAS SET CODIGOOPCIONAL = 0 WHERE CODIGO = 16");
             return v;
         }(),
         "Não foi encontrado Codigo Opcional para o Plano de Contas 16 - JUROS|P005",
         {"UPDATE PLANOCONTAS SET CODIGOOPCIONAL = 116 WHERE CODIGO = 16"},
         {"110 N8 00000", "110 N8 00001"},
         {},
         "UPDATE DADOSPROCESSO SET DATA_HORA_ALTERACAO = '29990101000000' WHERE REGISTRO = 'P005'",
         {"110 N7 00000", "110 N7 00001", "110 N8 00000", "110 N8 00001"}},
        {"um de dois cancelamentos do processo, conta sem código opcional",
         {"INSERT INTO DESPFATCANCELADOS (REGISTRO, DATA_HORA_ALTERACAO, NR_FATURA, "
          "NR_DEMONSTRATIVO, CODPLANOCONTAS, VALOR) VALUES ('P003', '20240321090000', 9, 19, 16, "
          "40)",
          "UPDATE PLANOCONTAS SET CODIGOOPCIONAL = 0 WHERE CODIGO = 16"},
         "Não foi encontrado Codigo Opcional para o Plano de Contas 16 - JUROS|P003",
         {"UPDATE PLANOCONTAS SET CODIGOOPCIONAL = 116 WHERE CODIGO = 16"},
         {"120 E9 00000", "120 E9 00001"},
         {"P003|9|2024-03-21|C"},
         "UPDATE DESPFATCANCELADOS SET DATA_HORA_ALTERACAO = '29990101000000' WHERE NR_FATURA = 9",
         {"120 E9 00000", "120 E9 00001"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        TearDown();
        SetUp();
        // An early stamp makes the first run take every group.
        sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', "
            "'20200101000000')");
        for (const auto& s : c.preparo) sql(s);
        // The process is the text after the last '|', for example "P004" from "...SEM
        // VINCULO|P004".
        const std::string registro =
            std::string(c.historico).substr(std::string(c.historico).rfind('|') + 1);
        const std::string doProcesso =
            "SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO WHERE REGISTRO = '" + registro + "'";

        // The failing run: the other groups go out and the stamp moves past the failed one.
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        EXPECT_FALSE(registrosEnviados().empty());
        EXPECT_EQ(linhas(doProcesso), std::vector<std::string>{c.historico});
        // The new stamp is later than every fixture stamp, the latest being 20240321090000. The
        // mended group therefore cannot return through the stamp, only through its history row.
        EXPECT_GT(linhas("SELECT VALOR FROM CONFIGINTEGRACAO").at(0), "20240321090000");

        // Once mended, the next run sends the failed group and nothing else.
        const std::string log =
            "SELECT REGISTRO, NR_DOCUMENTO, CAST(DATA_DOCUMENTO AS VARCHAR(10)), TIPO FROM "
            "LOGINTEGRACAO ORDER BY REGISTRO, NR_DOCUMENTO";
        // A snapshot of the log taken before the run, so only the rows added by the mended run are
        // compared.
        const auto antes = linhas(log);
        for (const auto& s : c.correcao) sql(s);
        // The error count is kept so the runs after the correction can be shown to add no error.
        int erros = ex().relatorio.Erros();
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        // Only the mended group goes out. In the notice case that is notice 8 alone, and it adds
        // no log row, since notices are not logged.
        EXPECT_EQ(registrosEnviados(), c.reenviados);
        std::vector<std::string> logados;
        for (const auto& l : linhas(log))
            if (std::find(antes.begin(), antes.end(), l) == antes.end()) logados.push_back(l);
        EXPECT_EQ(logados, c.logados);
        // Sending the group removes its history row.
        EXPECT_TRUE(linhas(doProcesso).empty());
        EXPECT_EQ(ex().relatorio.Erros(), erros);

        // And the one after sends nothing.
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        EXPECT_TRUE(registrosEnviados().empty());
        EXPECT_EQ(ex().relatorio.Erros(), erros);

        // A later change is sent by the stamp as before.
        sql(c.alteracao);
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        EXPECT_EQ(registrosEnviados(), c.alterados);
    }
}

TEST_P(Faturamento, PendingGroupChangedSinceTheStampGoesOutOnce) {
    for (const char* s : GrupoSemVinculo) sql(s);
    sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', '20200101000000')");
    // The first run leaves P004 pending with a history row. registrosEnviados then clears its
    // file.
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    registrosEnviados();

    sql("INSERT INTO VINCULOS VALUES (1, 6, 'ACON2000', 'CLIENTES', '6', 'C0006', NULL, '')");
    // The stamp is moved back before every fixture stamp, so P004 is picked both by the stamp and
    // by its history row.
    sql("UPDATE CONFIGINTEGRACAO SET VALOR = '20240101000000'");
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    auto r = registrosEnviados();
    // Picked twice, it must still appear once.
    EXPECT_EQ(std::count(r.begin(), r.end(), "110 E11 00000"), 1);
    EXPECT_EQ(std::count(r.begin(), r.end(), "110 E10 00000"), 1);
    // There are 12 records: the 10 of ArquivoReceber plus P004's two.
    EXPECT_EQ(r.size(), 12u);
    EXPECT_TRUE(historico().empty());
}

TEST_P(Faturamento, HistoryRowsOfSentDocumentsDoNotSendThemAgain) {
    sql("INSERT INTO CONFIGINTEGRACAO VALUES ('ACON2000', 'DT_ULT_INTEGRACAO', '20200101000000')");
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    // Ten records, as in ArquivoReceber, and the file is removed so the next call sees only the
    // new run's.
    ASSERT_EQ(registrosEnviados().size(), 10u);

    // Rows written after everything went out: the payables job's, which shares the branch text
    // with this job, and rows whose cause the sent documents do not have.
    const char* const linhasPosteriores[] = {
        "'Não foi encontrado Vinculo para a Filial de Código 1', 'P001'",
        "'Não foi encontrado Vinculo para o Cliente de Código 5 - ACME LTDA', 'P003'",
        "'Não foi encontrado Vinculo para o Fornecedor Código 21 - SEM LINK', 'P002'",
        "'Não foi encontrado Codigo Opcional para o Plano de Contas 101 - CAPATAZIAS', 'P002'",
    };
    // Each row is dated at insertion, after the documents went out.
    for (const char* l : linhasPosteriores)
        sql(std::string("INSERT INTO HISTINTEGRACAO VALUES (CURRENT_DATE, CURRENT_TIME, "
                        "'ACON2000', ") +
            l + ")");
    const int erros = ex().relatorio.Erros();
    GerarArquivo_ACON2000_FATURA(ex(), ini_);
    // These history rows do not pull P001, P002 or P003 back into a file.
    EXPECT_TRUE(registrosEnviados().empty());
    // All four rows are left as they are, and no error is added.
    EXPECT_EQ(historico().size(), 4u);
    EXPECT_EQ(ex().relatorio.Erros(), erros);
}

// Payables -----------------------------------------------------------------------------------

const char* const BasePagar[] = {
    "INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOME) VALUES (5, 1, 'ACME LTDA')",
    "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE) "
    "VALUES ('P001', 'REF,ONE', 5, 1)",
    "INSERT INTO DADOSPROCESSO (REGISTRO) VALUES ('P001')",
    "INSERT INTO FORNECEDORES (CODIGO, NOME) VALUES (20, 'TRANSPORTES SA')",
    "INSERT INTO FORNECEDORES (CODIGO, NOME) VALUES (21, 'SEM LINK')",
    "INSERT INTO TERCEIROS (CODIGO, NOME) VALUES (30, 'DESPACHANTE X')",
    "INSERT INTO LANCTERCEIRIZADOS (CODIGO, CODTERCEIRO) VALUES (40, 30)",
    "INSERT INTO VINCULOS VALUES (0, 0, 'ACON2000', 'FORNECEDORES', '20', 'FORN20', NULL, '')",
    "INSERT INTO VINCULOS VALUES (0, 0, 'ACON2000', 'TERCEIRIZADOS', '30', 'TERC30', NULL, '')",
    "INSERT INTO VINCULOS VALUES (1, 0, 'ACON2000', 'FILIAIS', '1', 'F01', NULL, '')",
    // 101 supplier (negative amount), 102 outsourced, 103 outsourced without a party,
    // 104 already sent, 105 supplier without a link.
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, CODFORNECSERVICO, "
    "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (101, 'P001', 101, -150.25, 20, 'S', '2024-03-10')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, LANCTERC, "
    "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (102, 'P001', 19, 300, 40, 'S', '2024-03-11')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, LANCTERC, "
    "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (103, 'P001', 19, 300, 99, 'S', '2024-03-11')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, CODFORNECSERVICO, "
    "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (104, 'P001', 101, -1, 20, 'N', '2024-03-10')",
    "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, CODFORNECSERVICO, "
    "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (105, 'P001', 101, -7, 21, 'S', '2024-03-10')",
};

// Expected payables file with two records each for movements 101 and 102. 103 has no party behind
// LANCTERC 99, 104 is already marked N and 105's supplier has no link, so none of them appear.
// 101's amount of -150.25 appears as 15025.
const char* const ArquivoPagar =
    "72,L,210,C,FORN20,,I,101,00000,1240310,,BRL,0,,REF ONE,,,,,P00100,,,15025,0,2,2,,0,0,0,,NCD "
    "(RAVIK),,,,,,,,,,,,F01,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
    "72,L,210,C,FORN20,,I,101,00001,1240310,,BRL,0,,REF "
    "ONE,,,,,P00100,,201,15025,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,,,,,F01,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
    "72,L,210,C,TERC30,,I,102,00000,1240311,,BRL,0,,REF ONE,,,,,P00100,,,30000,0,2,2,,0,0,0,,NCD "
    "(RAVIK),,,,,,,,,,,,F01,,,,D,RAVIK INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
    "72,L,210,C,TERC30,,I,102,00001,1240311,,BRL,0,,REF "
    "ONE,,,,,P00100,,119,30000,0,2,2,,0,0,0,,NCD (RAVIK),,,,,,,,,,,,F01,,,,D,RAVIK "
    "INTF,H,,,,,,,,,,,,,,,,,,,,,,,,,,,\n"
    "\n";

// Fixture for the payables job on a database holding BasePagar, run once per back end.
class Lancamentos : public teste::EmCadaBackEnd<BancoExport> {
  protected:
    void SetUp() override {
        BancoExport::SetUp();
        if (IsSkipped()) return;
        for (const char* s : BasePagar) sql(s);
    }
    // One "code|flag" row per movement. A flag of N means sent and S means pending.
    std::vector<std::string> flags() {
        return linhas("SELECT CODIGO, FLAG_INTEGRACAO FROM MOVIMENTACAO ORDER BY CODIGO");
    }
    // The file's two records of each movement, in the order the back-end delivered the
    // movements (which the job keeps) or, where that order is the planner's, sorted.
    std::vector<std::string> movimentos(const std::string& arquivo) {
        // Records are paired two by two. For ArquivoPagar that gives two pairs; the trailing empty
        // line has no partner and is dropped.
        std::vector<std::string> pares;
        std::istringstream in(arquivo);
        for (std::string a, b; std::getline(in, a) && std::getline(in, b);)
            pares.push_back(a + "\n" + b);
        // When the back end does not keep write order, both sides are sorted so only the pairs'
        // contents are compared.
        if (!backEnd().ordemDeEscrita) std::sort(pares.begin(), pares.end());
        return pares;
    }
};

TEST_P(Lancamentos, ExportsTwoRecordsPerMovementAndMarksOnlyThoseSent) {
    // A later run removes the rows of problems that are now solved.
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'Não foi "
        "encontrado Vinculo para o Fornecedor Código 20 - TRANSPORTES SA', 'P777')");
    // ... but not those of another supplier whose code merely begins with the same digits.
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', 'Não foi "
        "encontrado Vinculo para o Fornecedor Código 201 - OUTRO', 'P888')");
    GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);

    // Only the records of movements 101 and 102 are expected.
    const std::string arquivo = arquivoMascarado("RVKAP");
    EXPECT_EQ(movimentos(arquivo), movimentos(ArquivoPagar));
    // Comparing the size as well catches content the pairing drops, such as an odd last line.
    EXPECT_EQ(arquivo.size(), std::string(ArquivoPagar).size());
    // Only the two sent movements change from S to N. 103 and 105 fail and stay pending.
    EXPECT_EQ(flags(), (std::vector<std::string>{"101|N", "102|N", "103|S", "104|N", "105|S"}));
    // P777's row for supplier 20 is removed because that supplier now exports. P888's row for 201
    // stays, so the match is on the whole code.
    EXPECT_EQ(
        linhas("SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO ORDER BY DESCRICAO"),
        (std::vector<std::string>{
            "Não foi encontrado Vinculo para o Fornecedor Código 201 - OUTRO|P888",
            "Não foi encontrado Vinculo para o Fornecedor Código 21 - SEM LINK|P001",
            "Não foi vinculado um fornecedor ao lançamento 103 - PAGAMENTO PARA TERCEIRO|P001"}));
    // Two errors are reported: movement 103 and supplier 21.
    EXPECT_EQ(ex().relatorio.Erros(), 2);
    // No message box was shown, because every link the run needed either existed or failed without
    // a prompt.
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_P(Lancamentos, MissingBranchLinkIsAskedFor) {
    sql("DELETE FROM VINCULOS WHERE TABELA = 'FILIAIS'");
    // Only movement 101 stays pending, so a single prompt is expected.
    sql("UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'N' WHERE CODIGO <> 101");

    // The scripted answer carries blanks on both sides.
    caixas_->textos.push_back(std::optional<std::string>("  F09 "));
    GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);
    ASSERT_EQ(caixas_->entradas.size(), 1u);
    EXPECT_EQ(caixas_->entradas[0],
              "Vinculo não encontrado.\r\nInforme o código Externo\r\n\r\nTabela: FILIAIS - Cód. "
              "Filial: 1\r\n\r\nCódigo (RAVIK): 1");
    std::string f = arquivoMascarado("RVKAP");
    // Three newlines mean two records plus the closing empty line.
    EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 3);
    EXPECT_EQ(f.find(",F01,"), std::string::npos);
    // find and rfind differ, so the trimmed F09 appears in at least two records, in place of F01.
    EXPECT_NE(f.find(",,,,F09,,,,D,"), f.rfind(",,,,F09,,,,D,"));
    // The answer is stored as the branch's link, trimmed, so later runs find it without asking.
    EXPECT_EQ(linhas("SELECT COD_FILIAL, COD_CLIENTE, INTEGRACAO, TABELA, COD_RAVIK, COD_AUX FROM "
                     "VINCULOS WHERE TABELA = 'FILIAIS'"),
              std::vector<std::string>{"1|0|ACON2000|FILIAIS|1|F09"});
}

TEST_P(Lancamentos, CancelledBranchPromptFailsTheMovement) {
    sql("DELETE FROM VINCULOS WHERE TABELA = 'FILIAIS'");
    sql("UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'N' WHERE CODIGO <> 101");
    // An empty optional stands for a cancelled prompt.
    caixas_->textos.push_back(std::nullopt);
    GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);
    EXPECT_TRUE(arquivosSaida().empty());
    // Movement 101 stays pending because its branch could not be resolved.
    EXPECT_EQ(flags()[0], "101|S");
    EXPECT_EQ(linhas("SELECT DESCRICAO FROM HISTINTEGRACAO"),
              std::vector<std::string>{"Não foi encontrado Vinculo para a Filial de Código 1"});
    // Cancelling stores no link.
    EXPECT_TRUE(linhas("SELECT * FROM VINCULOS WHERE TABELA = 'FILIAIS'").empty());
}

TEST_P(Lancamentos, MarksEveryExportedMovementBeyondTheInListLimit) {
    // Marking every fixture movement as sent leaves only the 1600 inserted below pending.
    sql("UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'N'");
    // The 1600 inserts are committed together before the job reads them.
    ex().conexao->BeginTrans();
    for (int i = 1000; i < 2600; ++i)
        sql("INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, CODFORNECSERVICO, "
            "FLAG_INTEGRACAO, DATAEMISSAO) VALUES (" +
            std::to_string(i) + ", 'P001', 101, -1, 20, 'S', '2024-03-10')");
    ex().conexao->CommitTrans();
    GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);

    // All 1600 must end up marked, however many codes one marking statement can list.
    EXPECT_EQ(linhas("SELECT COUNT(*) FROM MOVIMENTACAO WHERE FLAG_INTEGRACAO = 'S'"),
              std::vector<std::string>{"0"});
    std::string f = arquivoMascarado("RVKAP");
    // 1600 movements give 3200 records, plus the closing empty line, for 3201 newlines.
    EXPECT_EQ(std::count(f.begin(), f.end(), '\n'), 3201);
    EXPECT_TRUE(linhas("SELECT * FROM HISTINTEGRACAO").empty());
}

TEST_P(Lancamentos, FailedWriteMarksNothing) {
    io::Falhas f;
    f.escritaCurta = 1;
    io::definirFalhas(f);
    GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);
    io::limparFalhas();

    EXPECT_TRUE(arquivosSaida().empty());
    // The flags match the fixture exactly: a failed write leaves every movement pending.
    EXPECT_EQ(flags(), (std::vector<std::string>{"101|S", "102|S", "103|S", "104|N", "105|S"}));
    auto erro =
        linhas("SELECT DESCRICAO FROM HISTINTEGRACAO WHERE DESCRICAO LIKE 'Ocorreu o erro%'");
    ASSERT_EQ(erro.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        erro[0],
        std::regex("Ocorreu o erro 61 - .* em GerarArquivo_ACON2000_LANCAMENTOS na linha 60")))
        << erro[0];
}

// The records of each movement code in the output folder's files; a name other than a final
// interface file's (a temporary file left behind) counts under its own name.
std::map<std::string, int> registrosPorMovimento(const std::string& pasta) {
    std::map<std::string, int> r;
    for (const auto& e : std::filesystem::directory_iterator(pasta)) {
        const std::string nome = e.path().filename();
        // A final file is "RVKAP", twelve digits and ".in". Any other name is counted as one entry
        // under itself.
        if (!std::regex_match(nome, std::regex("RVKAP[0-9]{12}\\.in"))) {
            ++r[nome];
            continue;
        }
        std::istringstream in(teste::lerArquivo(pasta + nome));
        for (std::string linha; std::getline(in, linha);) {
            std::vector<std::string> f;
            std::stringstream campos(linha);
            for (std::string c; std::getline(campos, c, ',');) f.push_back(c);
            // Field 7 of a payables record is the movement code, for example "101".
            if (f.size() > 8) ++r[f[7]];
        }
    }
    return r;
}

TEST_P(Lancamentos, KilledAtEveryStepOfTheEndEachMovementGoesOutOnce) {
    // Each point is tried in turn on the same database. The rerun must finish what the killed
    // child left.
    for (const char* ponto : PontosDoFim) {
        SCOPED_TRACE(ponto);
        matarEm(ex(), banco_, ini_, backEnd().tipoBanco, "ACON2000_LANCAMENTOS", ponto);
        GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);

        // Each of 101 and 102 has exactly two records and no stray name is present. Nothing was
        // duplicated, lost or left temporary.
        EXPECT_EQ(registrosPorMovimento(saida_),
                  (std::map<std::string, int>{{"101", 2}, {"102", 2}}));
        EXPECT_EQ(arquivosSaida().size(), 1u);
        EXPECT_EQ(flags(), (std::vector<std::string>{"101|N", "102|N", "103|S", "104|N", "105|S"}));
        // The payables job writes no stamp.
        EXPECT_TRUE(linhas("SELECT * FROM CONFIGINTEGRACAO").empty());
        EXPECT_TRUE(
            linhas("SELECT * FROM HISTINTEGRACAO WHERE DESCRICAO LIKE 'Ocorreu o erro%'").empty());

        // 101 and 102 are made pending again and the files removed, so the next point starts like
        // the first.
        sql("UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'S' WHERE CODIGO IN (101, 102)");
        for (const auto& n : arquivosSaida()) std::filesystem::remove(saida_ + n);
    }
}

// Two installations (two databases) deliver into one folder at the same moment, over and over:
// each run's movements are in exactly one file of its own, nothing is lost, merged or left
// temporary. Runs started together mostly share the clock's second, and so a file name.
TEST_P(Lancamentos, TwoInstallationsDeliveringIntoOneFolderLoseNothing) {
    // A second database with the same schema serves as the other installation.
    teste::BancoTeste outro = backEnd().novoBanco(teste::scriptEsquema());
    {
        auto c = teste::abrir(outro.conexao);
        teste::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_config.sql");
        for (const char* s : BasePagar) c->Execute(s);
        // Shifting the codes by 1000 makes the other database's movements (1101, 1102)
        // distinguishable in the shared folder.
        c->Execute("UPDATE MOVIMENTACAO SET CODIGO = CODIGO + 1000");
    }
    // Both children open embedded databases, so the test's connection is closed for the whole
    // loop.
    ex().conexao->Close();
    const std::string tipo = backEnd().tipoBanco;
    const std::string pendentes =
        "UPDATE MOVIMENTACAO SET FLAG_INTEGRACAO = 'S' WHERE CODIGO IN (101, 102, 1101, 1102)";
    for (int vez = 0; vez < 6; ++vez) {
        SCOPED_TRACE(vez);
        // The two children are started back to back, so they usually share a second and a file
        // name.
        teste::EmExecucao a(exportacao(banco_, ini_, tipo, "ACON2000_LANCAMENTOS"));
        teste::EmExecucao b(exportacao(outro, ini_, tipo, "ACON2000_LANCAMENTOS"));
        // Both must end with status 0.
        teste::Resultado ra = a.esperarFim(), rb = b.esperarFim();
        EXPECT_EQ(ra.status, 0) << ra.saida;
        EXPECT_EQ(rb.status, 0) << rb.saida;

        EXPECT_EQ(registrosPorMovimento(saida_),
                  (std::map<std::string, int>{{"101", 2}, {"102", 2}, {"1101", 2}, {"1102", 2}}));
        // Each run must have its own file.
        EXPECT_EQ(arquivosSaida().size(), 2u);
        for (const auto* banco : {&banco_, &outro}) {
            auto c = teste::abrir(banco->conexao);
            // There are three sent movements per database: 104 from the fixture plus the two just
            // exported.
            EXPECT_EQ(teste::linhas(*c,
                                    "SELECT COUNT(*) FROM MOVIMENTACAO WHERE FLAG_INTEGRACAO "
                                    "= 'N'"),
                      std::vector<std::string>{"3"});
            EXPECT_TRUE(teste::linhas(*c,
                                      "SELECT * FROM HISTINTEGRACAO WHERE DESCRICAO LIKE "
                                      "'Ocorreu o erro%'")
                            .empty());
            // The list holds both code sets, and each database has only its own, so one statement
            // resets either.
            c->Execute(pendentes);
            c->Close();
        }
        for (const auto& n : arquivosSaida()) std::filesystem::remove(saida_ + n);
    }
    // The fixture's connection is reopened before the other database is removed.
    ex().conexao = teste::abrir(banco_.conexao);
    teste::removerBanco(outro);
}

TEST_P(Lancamentos, StillFailingMovementKeepsOneHistoryRow) {
    // Three runs on the same failing movements must each leave the same two history rows, never
    // more.
    for (int vez = 1; vez <= 3; ++vez) {
        SCOPED_TRACE(vez);
        GerarArquivo_ACON2000_LANCAMENTOS(ex(), ini_);
        EXPECT_EQ(linhas("SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO ORDER BY DESCRICAO"),
                  (std::vector<std::string>{
                      "Não foi encontrado Vinculo para o Fornecedor Código 21 - SEM LINK|P001",
                      "Não foi vinculado um fornecedor ao lançamento 103 - PAGAMENTO PARA "
                      "TERCEIRO|P001"}));
        // The run's file is removed so the next run's file stands alone.
        for (const auto& n : arquivosSaida()) std::filesystem::remove(saida_ + n);
    }
}

// Code links ---------------------------------------------------------------------------------

class Vinculos : public teste::EmCadaBackEnd<BancoExport> {};

TEST_P(Vinculos, LookupAndPrompt) {
    sql("INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOMERESUMIDO) VALUES (5, 2, 'Acme')");
    // The external code is stored as 'C5' followed by blanks.
    sql("INSERT INTO VINCULOS VALUES (2, 5, 'ACON2000', 'CLIENTES', '5', 'C5  ', NULL, '')");

    // Found by internal code, by external code, and with branch and client left out.
    EXPECT_EQ(ConsultaVinculos(ex(), "acon2000", "clientes", "5", 2, 5, Vinculo::Consultar, "",
                               VinculoAusente::NaoPerguntar),
              Variant("C5"));
    // The external code is stored with trailing blanks.
    if (backEnd().ignoraBrancosFinais) {
        EXPECT_EQ(ConsultaVinculos(ex(), "ACON2000", "CLIENTES", "", 0, 0, Vinculo::Consultar, "C5",
                                   VinculoAusente::NaoPerguntar),
                  Variant("5"));
    }
    // With Vinculo::Ignorar the internal code comes back unchanged, whether or not a link exists.
    EXPECT_EQ(ConsultaVinculos(ex(), "ACON2000", "CLIENTES", "9", 0, 0, Vinculo::Ignorar, "",
                               VinculoAusente::NaoPerguntar),
              Variant("9"));
    // When there is no link and no prompt is allowed, the result is int16 0.
    EXPECT_EQ(ConsultaVinculos(ex(), "ACON2000", "CLIENTES", "6", 2, 6, Vinculo::Consultar, "",
                               VinculoAusente::NaoPerguntar),
              Variant(int16_t{0}));

    // The KN prompt for a client, answered with blanks only: 0 and nothing stored.
    ex().nota = "KN";
    // An answer of blanks only gives 0 and stores nothing, so the link count stays at 1.
    caixas_->textos.push_back(std::optional<std::string>("   "));
    EXPECT_EQ(ConsultaVinculos(ex(), "ACON2000", "CLIENTES", "5", 2, 7, Vinculo::Consultar, "",
                               VinculoAusente::Perguntar),
              Variant(int16_t{0}));
    ASSERT_EQ(caixas_->entradas.size(), 1u);
    // The prompt names branch 2 and client 7 and ends with the internal code and the client's
    // short name upper-cased ("Acme" becomes "ACME").
    EXPECT_EQ(
        caixas_->entradas[0],
        "Vinculo não encontrado.\r\nInforme o código Externo DEBTOR\r\n\r\nTabela: CLIENTES - "
        "Cód. Filial: 2 - Cód. Cliente: 7\r\n\r\nCódigo (RAVIK): 5 - ACME");
    EXPECT_EQ(linhas("SELECT COUNT(*) FROM VINCULOS"), std::vector<std::string>{"1"});
}

TEST_P(Vinculos, InternalCodeThatIsNoNumberNeverReachesTheDescriptionQuery) {
    caixas_->textos.push_back(std::optional<std::string>("X"));
    // An internal code that is not a number gives an empty result. No prompt is shown, so the
    // scripted "X" is never used.
    Variant r = ConsultaVinculos(ex(), "ACON2000", "FORNECEDORES", "1 or 1=1", 0, 0,
                                 Vinculo::Consultar, "", VinculoAusente::Perguntar);
    EXPECT_TRUE(r.isEmpty());
    EXPECT_TRUE(caixas_->entradas.empty());
    // A single message box is shown instead, naming modClientes.ConsultaVinculos.
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("modClientes.ConsultaVinculos"), std::string::npos);
    EXPECT_EQ(linhas("SELECT COUNT(*) FROM VINCULOS"), std::vector<std::string>{"0"});
}

TEST_P(Faturamento, KilledAtEveryStepOfTheEndEachDocumentGoesOutOnce) {
    // Same as the payables kill test, but on the receivables job, which also writes the stamp and
    // log rows.
    for (const char* ponto : PontosDoFim) {
        SCOPED_TRACE(ponto);
        matarEm(ex(), banco_, ini_, backEnd().tipoBanco, "ACON2000_FATURAMENTO", ponto);
        GerarArquivo_ACON2000_FATURA(ex(), ini_);

        // One file, whole, nothing temporary beside it; the log names it; the stamp is set.
        EXPECT_EQ(arquivoMascarado("RVKAR"), ArquivoReceber);
        const auto nomes = arquivosSaida();
        // Guarded so that a missing file fails the checks instead of throwing.
        const std::string nome = nomes.empty() ? "" : nomes[0];
        EXPECT_EQ(linhas("SELECT REGISTRO, ARQUIVO FROM LOGINTEGRACAO ORDER BY REGISTRO"),
                  (std::vector<std::string>{"P001|" + nome, "P003|" + nome}));
        EXPECT_EQ(linhas("SELECT CAMPO FROM CONFIGINTEGRACAO"),
                  std::vector<std::string>{"DT_ULT_INTEGRACAO"});
        // A clean rerun leaves no history, including no error row.
        EXPECT_TRUE(linhas("SELECT * FROM HISTINTEGRACAO").empty());

        // The stamp, log rows and file are cleared so the next pause point sees a first run again.
        sql("DELETE FROM CONFIGINTEGRACAO");
        sql("DELETE FROM LOGINTEGRACAO");
        for (const auto& n : nomes) std::filesystem::remove(saida_ + n);
    }
}

// P004's invoice fails on three runs (its client has no link) and is taken again by each: one
// history row stays, dated today, instead of one more per run.
TEST_P(Faturamento, StillFailingDocumentKeepsOneHistoryRow) {
    for (const char* s : GrupoSemVinculo) sql(s);
    const std::string mensagem =
        "Não foi encontrado Vinculo para o Cliente de Código 6 - SEM VINCULO";
    // The old row is dated 2024-01-01 and carries the exact message that the failure writes.
    sql("INSERT INTO HISTINTEGRACAO VALUES ('2024-01-01', '10:00:00', 'ACON2000', " +
        Aspas(ex(), mensagem) + ", 'P004')");
    for (int vez = 1; vez <= 3; ++vez) {
        SCOPED_TRACE(vez);
        const int erros = ex().relatorio.Erros();
        GerarArquivo_ACON2000_FATURA(ex(), ini_);
        // Each run reports P004 once.
        EXPECT_EQ(ex().relatorio.Erros() - erros, 1);
        EXPECT_EQ(linhas("SELECT DESCRICAO, REGISTRO FROM HISTINTEGRACAO"),
                  std::vector<std::string>{mensagem + "|P004"});
        // After each run the single row is dated today, so the old row was replaced rather than
        // kept beside a new one.
        EXPECT_EQ(linhas("SELECT COUNT(*) FROM HISTINTEGRACAO WHERE DATA = CURRENT_DATE"),
                  std::vector<std::string>{"1"});
    }
}

// Each suite is instantiated for every back end in backEndsJobs, with test names taken from
// NomeBackEnd.
INSTANTIATE_TEST_SUITE_P(, Faturamento, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());
INSTANTIATE_TEST_SUITE_P(, Lancamentos, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());
INSTANTIATE_TEST_SUITE_P(, Vinculos, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());

}  // namespace
}  // namespace tecora
