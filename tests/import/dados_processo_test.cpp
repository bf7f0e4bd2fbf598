// Process data import: staging, the installation rules, protection and the transfer flag.
#include "importacao_fixture.h"

namespace tecora::teste {
namespace {

using DadosProcesso = teste::EmCadaBackEnd<Importacao>;

// One row of the installation table: `nota` picks the installation, `mudancas` overrides fields of
// P1's registry record, `rireg3` fills RIREG3, and the columns of `consulta`, joined with '|',
// must read as `esperado`.
struct Caso {
    const char* nome;
    std::string nota;
    RegistroDbf mudancas;
    std::vector<RegistroDbf> rireg3;
    const char* consulta;
    const char* esperado;
};

TEST_P(DadosProcesso, InstallationRulesAndConversions) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("update ConfigMirabe set ObsPadrao = 'obs padrao'");
    // The plain case gives the defaults: ObsPadrao upper-cased, CodViatransp 4 and both other
    // columns null. For voziru, only P1's rows of TIPO 28 are joined, upper-cased, with " - "
    // after "CONHECIMENTO: ", so a, b, c give "A - B - C". With none, OBSERVACAO stays empty.
    const Caso casos[] = {
        {"plain",
         "",
         {},
         {},
         "OBSERVACAO, CodViatransp, ITAPISCOFINSCSLL, CI",
         "OBS PADRAO|4|<null>|<null>"},
        {"via0", "", {{"VIA_TRANSP", "0"}}, {}, "CodViatransp", "4"},
        {"vedevude", "VEDEVUDE", {}, {}, "ITAPISCOFINSCSLL, AliqItaPisCofinsCSLL", "-1|9.25"},
        {"zozere", "ZOZERE", {}, {}, "CI", "25/03/2024"},
        {"duvidaz SF", "DUVIDAZ", {{"RSIGLA", "SF"}}, {}, "codfilialfat", "3"},
        {"duvidaz RJ", "DUVIDAZ", {{"RSIGLA", "RJ"}}, {}, "codfilialfat", "1"},
        {"voziru none",
         "VOZIRU",
         {},
         {{{"REGISTRO", "P1"}, {"TIPO", "27"}, {"NUMERO", "Z"}}},
         "OBSERVACAO",
         ""},
        {"voziru three",
         "VOZIRU",
         {},
         {{{"REGISTRO", "P1"}, {"TIPO", "28"}, {"NUMERO", "a"}},
          {{"REGISTRO", "P1"}, {"TIPO", "27"}, {"NUMERO", "x"}},
          {{"REGISTRO", "P1"}, {"TIPO", "28"}, {"NUMERO", "b"}},
          {{"REGISTRO", "P1"}, {"TIPO", "28"}, {"NUMERO", "c"}},
          {{"REGISTRO", "P2"}, {"TIPO", "28"}, {"NUMERO", "other"}}},
         "OBSERVACAO",
         "CONHECIMENTO: A - B - C"},
    };
    for (const auto& c : casos) {
        // Every case starts from an empty DadosProcesso and P1 alone open for client 5 of branch
        // 1, so no row from an earlier case leaks into the next.
        sql("delete from DadosProcesso");
        sql("delete from ProcessosAbertos");
        sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente) values "
            "('P1', 5, 1)");
        RegistroDbf p = processo("P1", "000005");
        // Only the named fields are replaced; the rest keep what processo() built.
        for (const auto& [k, v] : c.mudancas) p[k] = v;
        gravarDovane(dir_, {{"RIREGI", {p}}, {"RIREG3", c.rireg3}});
        ex().nota = c.nota;
        ex().codFilial = 1;
        areaAberta();
        ImportarDadosProcessos(ex(), {"P1"}, VbDate{0}, Origem::Riregi, Progresso::JanelaFixa);
        // The DBF flag is read only after Finalizar.
        ex().codeBase().Finalizar();
        EXPECT_EQ(um(std::string("select ") + c.consulta + " from DadosProcesso"), c.esperado)
            << c.nome;
        // Whatever the installation, each case must leave P1's registry record flagged F.
        EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F") << c.nome;
    }
    // None of the eight cases may raise a message box.
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_P(DadosProcesso, AProtectedRowIsLeftAloneAndAnUnknownProcessCopiesNothing) {
    // With AlteracaoDovaneManual set and the existing row's AlteracaoDovane at 0, the row must
    // keep 'minha' and 'MANUAL' rather than take the new default 'nova'.
    sql("update ConfigMirabe set AlteracaoDovaneManual = -1, ObsPadrao = 'nova'");
    sql("insert into DadosProcesso (Registro, AlteracaoDovane, Observacao, NR_DI) values "
        "('P1', 0, 'minha', 'MANUAL')");
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005", "T")}}});
    areaAberta();
    // NOTHERE is absent from RIREGI: it adds no row and no box.
    ImportarDadosProcessos(ex(), {"P1", "NOTHERE"}, VbDate{0}, Origem::Riregi,
                           Progresso::JanelaFixa);
    EXPECT_EQ(linhas("select Registro, Observacao, NR_DI from DadosProcesso"),
              (std::vector<std::string>{"P1|minha|MANUAL"}));
    // The protected row was not written, so the flag is blank rather than F.
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), " ");
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_P(DadosProcesso, ATransportCodeOutOfRangeReportsAndKeepsTheFlagsOfWhatWasNotWritten) {
    // A VIA_TRANSP of 11 is out of range. P1 comes first in the list and is written before P2
    // fails.
    RegistroDbf ruim = processo("P2", "000005", "X");
    ruim["VIA_TRANSP"] = "11";
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005", "I"), ruim}}});
    areaAberta();
    ImportarDadosProcessos(ex(), {"P1", "P2"}, VbDate{0}, Origem::Riregi, Progresso::JanelaFixa);
    // The failure is a single box naming error 9 and the routine.
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("Ocorreu o erro 9 "), std::string::npos);
    EXPECT_NE(caixas_->caixas[0].texto.find("modImportDados.ImportarDadosProcessos"),
              std::string::npos);
    // P2's failure does not undo P1's row.
    EXPECT_EQ(linhas("select Registro from DadosProcesso"), (std::vector<std::string>{"P1"}));
    ex().codeBase().Finalizar();
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F");
    // The record that was not written keeps its own flag, X.
    EXPECT_EQ(campoDbf("RIREGI", "P2", "RRRFLA"), "X");
    customsConsistentes();
}

TEST_P(DadosProcesso, ARegistryRecordLockedByAnotherUserIsNamedAndKeepsItsFlag) {
    gravarDovane(dir_,
                 {{"RIREGI", {processo("P1", "000005", "I"), processo("P2", "000005", "X")}}});
    // A second handle locks record 2, P2's position in RIREGI, as another user would.
    auto outro = dbf::Tabela::abrir(dir_ + "RIREGI", dbf::Configuracao{});
    ASSERT_TRUE(outro->bloquear(2));
    areaAberta();
    std::vector<std::string> bloqueados;
    // The optional list receives the registries skipped for a lock: only P2, and no box is raised.
    ImportarDadosProcessos(ex(), {"P1", "P2"}, VbDate{0}, Origem::Riregi, Progresso::JanelaFixa,
                           &bloqueados);
    EXPECT_EQ(bloqueados, (std::vector<std::string>{"P2"}));
    EXPECT_EQ(linhas("select Registro from DadosProcesso"), (std::vector<std::string>{"P1"}));
    ex().codeBase().Finalizar();
    // The lock is released before the flags are read from the file.
    outro.reset();
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F");
    EXPECT_EQ(campoDbf("RIREGI", "P2", "RRRFLA"), "X");
    EXPECT_TRUE(caixas_->caixas.empty());
    customsConsistentes();
}

TEST_P(DadosProcesso, InserirDadosProcServiceTypeAndTheKnInsert) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome, TipoPagamento, DescontoPadrao) "
        "values (5, 1, 'Alfa', 3, 1.5)");
    sql("insert into ProcessosAbertos (Registro, Tipo, CodigoCliente, CodFilialCliente) values "
        "('E1', 'Outro', 5, 1)");
    sql("insert into ProcessosAbertos (Registro, Tipo, CodigoCliente, CodFilialCliente) values "
        "('E2', 'nvocc', 5, 1)");
    ex().nota = "KN";
    // Under KN, type 'Outro' must give CodTipoServico 2 and copy the client's TipoPagamento 3.
    // With an empty nota, 'nvocc' gives 4 and leaves TipoPagamento null. Both copy DescontoPadrao
    // 1.5 into aliqDesconto.
    InserirDadosProc(ex(), "E1", 5, 1);
    ex().nota = "";
    InserirDadosProc(ex(), "E2", 5, 1);
    EXPECT_EQ(linhas("select Registro, CodTipoServico, TipoPagamento, aliqDesconto from "
                     "DadosProcesso order by Registro"),
              (std::vector<std::string>{"E1|2|3|1.5", "E2|4|<null>|1.5"}));
    sql("update ProcessosAbertos set Tipo = 'Importação' where Registro = 'E2'");
    // Called again once E2's type is 'Importação', the row of E2 must read CodTipoServico 1 with
    // the same discount.
    InserirDadosProc(ex(), "E2", 5, 1);
    EXPECT_EQ(um("select CodTipoServico, aliqDesconto from DadosProcesso where Registro = 'E2'"),
              "1|1.5");
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

// A fault of the copy is reported with the number of the statement that met it.
struct FalhaDados {
    const char* nome;
    std::vector<std::string> sql;  // run before the copy
    RegistroDbf mudancas;          // of the registry record
    // The number the report must end with, after " na linha ".
    int linha;
};

// Lets gtest print a case by its name.
void PrintTo(const FalhaDados& f, std::ostream* os) { *os << f.nome; }

// A single fixture parameterised by the fault, not run per back-end as DadosProcesso is.
class LinhaDoErroDados : public Importacao, public ::testing::WithParamInterface<FalhaDados> {};

TEST_P(LinhaDoErroDados, TheReportNamesTheLineOfTheFailingStatement) {
    const FalhaDados& f = GetParam();
    RegistroDbf p = processo("P1", "000005", "I");
    for (const auto& [k, v] : f.mudancas) p[k] = v;
    gravarDovane(dir_, {{"RIREGI", {p}}});
    // The fault's statements run after the customs files are written and before the area is
    // opened.
    for (const auto& s : f.sql) sql(s);
    areaAberta();
    ImportarDadosProcessos(ex(), {"P1"}, VbDate{0}, Origem::Riregi, Progresso::JanelaFixa);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_TRUE(caixas_->caixas[0].texto.ends_with(
        " em modImportDados.ImportarDadosProcessos na linha " + std::to_string(f.linha)))
        << caixas_->caixas[0].texto;
    ex().codeBase().Finalizar();
    // Whatever the fault, the registry flag stays I.
    EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "I");
    customsConsistentes();
}

// The faults are a dropped column, a transport code of 11, and a trigger that raises an exception
// on every insert into DadosProcesso. The last lambda names each instance by `nome`.
INSTANTIATE_TEST_SUITE_P(
    Falhas, LinhaDoErroDados,
    ::testing::Values(
        FalhaDados{"AColumnMissing", {"alter table DadosProcesso drop VEICULO"}, {}, 140},
        FalhaDados{"ATransportCodeOutOfRange", {}, {{"VIA_TRANSP", "11"}}, 180},
        FalhaDados{"TheRowNotWritten",
                   {"create exception falha 'falha de teste'",
                    "create trigger falha_insert for DadosProcesso before insert as "
                    "begin exception falha; end"},
                   {},
                   190}),
    [](const ::testing::TestParamInfo<FalhaDados>& i) { return i.param.nome; });

// Every DadosProcesso test runs once per back-end from backEndsJobs, named by NomeBackEnd.
INSTANTIATE_TEST_SUITE_P(, DadosProcesso, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());

}  // namespace
}  // namespace tecora::teste
