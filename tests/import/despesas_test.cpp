// Fee and tax import with its postings, on real customs files and an embedded Firebird database.
#include "import/despesas.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "dbf/tabela.h"
#include "dbf/verificacao.h"
#include "import/lancamento_financeiro.h"
#include "importacao_fixture.h"
#include "platform/ui.h"
#include "startup/sub_main.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/erros.h"
#include "support/execucao.h"
#include "support/filho.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

const char* const CamposTaxa[] = {"Capat_vr",  "Armaz_vr",   "Comissao",  "TII_rec",
                                  "Tipi_Rec",  "Icms_Vr",    "SDAS_VR",   "m_mercante",
                                  "TxUtiliz",  "vr_pis",     "vr_cofins", "tx_descons",
                                  "frt_rodov", "expediente", "tatd_rec"};

struct Registro {
    std::string registro, nrDi = "0123456789", data = "20240315";
    std::map<std::string, std::string> taxas;  // field -> amount text
};

struct Despesa {
    std::string registro, codDesp, valor;
};

// A message as HISTORICO keeps it: without quotes.
std::string semAspas(std::string s) {
    std::erase_if(s, [](char c) { return c == '"' || c == '\''; });
    return s;
}

class Despesas : public teste::EmCadaBackEnd<teste::BancoContexto> {
  protected:
    void SetUp() override {
        BancoContexto::SetUp();
        if (IsSkipped()) return;
        preparar();
    }

    // The finance rows every case starts from, on the database of the test's run.
    void preparar() {
        dir_ = raiz_ + "dovane/";
        fs::create_directories(dir_);
        ini_ = raiz_ + "MIRABE.INI";
        std::ofstream(ini_) << "[SOTALU]\r\nDESP_VIGILUX=12,62\r\n";
        ex().dirDovane = dir_;
        ex().caminhoIni = ini_;
        ex().despesasVigilux = "12,62";  // as start-up reads it from the INI
        ex().segundosEntreTentativas = 0;
        sql("insert into Clientes (CodigoChave, CodFilial, Nome, Saldo, PgCliente) values (1, 1, "
            "'Cliente', 0, 0)");
        sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) "
            "values ('1203', 1, 1, 0)");
        sql("insert into CONFIGMIRABE (Nota, CODCONTA) values ('', 3)");
        sql("insert into ContasBancarias (Codigo, Saldo) values (3, 1000)");
        sql("insert into cnpPlanoContasConfig (Procedimento, Codigo, ConfigCliente, pgcliente) "
            "values ('Capatazias', 61, 0, 0)");
        sql("insert into cnpPlanoContasConfig (Procedimento, Codigo, ConfigCliente, pgcliente) "
            "values ('Armazenagem', 62, 0, 0)");
        sql("insert into cnpPlanoContasConfig (Procedimento, Codigo, ConfigCliente, pgcliente) "
            "values ('II', 70, 0, -1)");
        sql("insert into DocumentosPadrao (CodPlanoContas, Nome_Documento) values (61, 'Nota de "
            "capatazias')");
        sql("insert into PlanoContas (Codigo, Descricao) values (80, 'Frete interno')");
        sql("insert into ConfigOutrasDespesas (CodDovane, CodPlanoContas) values ('F1', 80)");
    }

    double numero(const std::string& consulta) { return ValorNumerico(valor(consulta)); }

    void customs(const std::vector<Registro>& regs, const std::vector<Despesa>& despesas = {}) {
        std::vector<teste::RegistroDbf> riregi, riprec;
        for (const auto& r : regs) {
            teste::RegistroDbf v = {{"REGISTRO", r.registro}, {"NR_DI", r.nrDi}, {"DATA", r.data}};
            for (const char* c : CamposTaxa) v[c] = r.taxas.count(c) ? r.taxas.at(c) : "0";
            riregi.push_back(v);
        }
        for (const auto& d : despesas)
            riprec.push_back(
                {{"REGISTRO", d.registro}, {"COD_DESP", d.codDesp}, {"VALOR", d.valor}});
        teste::gravarTabela(dir_, "RIREGI", riregi);
        teste::gravarTabela(dir_, "RIPREC", riprec);
    }

    // No postings, no history and zero balances; `processos` alone on the finance side. The
    // connection is left closed for a child run.
    void recomecar(const std::vector<std::string>& processos) {
        for (const char* t :
             {"Movimentacao", "Lancamentos", "DocumentosAnexos", "HISTORICO", "ProcessosAbertos"})
            sql(std::string("delete from ") + t);
        sql("update Clientes set Saldo = 0");
        for (const auto& r : processos)
            sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) "
                "values ('" +
                r + "', 1, 1, 0)");
        ex().conexao->Close();
    }

    // The child run of the fee import over `lista`, in groups of `grupo` processes (the
    // default when empty) that the clock never cuts.
    teste::Programa filhoDespesas(const std::string& lista, const std::string& grupo) {
        teste::Programa p{
            .binario = teste::binarioDosTestes(),
            .argumentos = teste::linhaFilho("importa_despesas",
                                            {banco_.conexao, dir_, lista, backEnd().tipoBanco}),
            .ambiente = {{"TECORA_GRUPO_MS", "600000"}}};
        if (!grupo.empty()) p.ambiente["TECORA_GRUPO_PROCESSOS"] = grupo;
        return p;
    }

    std::string dir_, ini_;
};

TEST_P(Despesas, BrokerPaysFeesOnceAndListsWhatWasNotImported) {
    customs({{"1203",
              "0123456789",
              "20240315",
              {{"Capat_vr", "150.00"}, {"Armaz_vr", "0"}, {"SDAS_VR", "9.99"}}}});
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Interativa);
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 1);
    EXPECT_EQ(numero("select Valor from Movimentacao where CodPlanoContas = 61"), -150);
    EXPECT_EQ(valor("select NatOperacao from Movimentacao").toString(), "Pagamento");
    EXPECT_EQ(valor("select DataMovto from Movimentacao").toDate(), VbDate::of(2024, 3, 15));
    EXPECT_EQ(numero("select CodConta from Movimentacao"), 3);
    EXPECT_EQ(numero("select Saldo from Clientes"), -150);
    EXPECT_EQ(numero("select Saldo from ProcessosAbertos"), -150);
    EXPECT_EQ(numero("select count(*) from Lancamentos"), 0);
    EXPECT_EQ(valor("select Descricao from DocumentosAnexos where LancSotalu = 1").toString(),
              "Nota de capatazias");
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    const std::string& resumo = caixas_->caixas[0].texto;
    EXPECT_EQ(resumo.rfind("Taxas importadas com sucesso\r\n\r\nTaxas não importadas: \r\n", 0), 0u)
        << resumo;
    EXPECT_NE(resumo.find("Armazenagem: Valor não encontrado no Dovane \r\n"), std::string::npos);
    EXPECT_NE(resumo.find("SDA: Item não configurado\r\n"), std::string::npos);
    EXPECT_NE(resumo.find("II: Valor não encontrado no Dovane \r\n"), std::string::npos);

    // Unattended and again: the same amount is skipped silently; nothing is posted twice.
    caixas_->caixas.clear();
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 1);
    EXPECT_EQ(numero("select count(*) from DocumentosAnexos"), 1);
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_P(Despesas, DuplicateQuestionAndTheRozRule) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "1234.50"}}}});
    sql("insert into Movimentacao (Codigo, Registro, CodPlanoContas, Valor) values (50, '1203', "
        "61, -1234.5)");
    caixas_->respostas = {ui::vbYes};
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Interativa);
    ASSERT_GE(caixas_->caixas.size(), 2u);
    EXPECT_EQ(
        caixas_->caixas[0].texto,
        "Já existe um lançamento de Capatazias com o valor de: 1.234,50\r\nDeseja incluir este "
        "Lançamento mesmo assim ? ");
    EXPECT_EQ(caixas_->caixas[0].titulo, "Inclusão de Lançamentos");
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 2);

    // ROZ: any movement of the process and account asks, whatever its amount.
    ex().nota = "ROZ";
    sql("delete from Movimentacao where Codigo <> 50");
    sql("update Movimentacao set Valor = -1");
    caixas_->caixas.clear();
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Interativa);  // answered No (no answer queued)
    ASSERT_GE(caixas_->caixas.size(), 1u);
    EXPECT_EQ(
        caixas_->caixas[0].texto,
        "Já existe um lançamento de Capatazias\r\nDeseja incluir este Lançamento mesmo assim ? ");
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 1);
}

// A fee the client pays leaves only its posting (Lancamento 0, no movement): a later run sees
// that posting as the fee already booked, exactly as it sees a movement.
TEST_P(Despesas, FeePaidByTheClientIsNotPostedTwice) {
    const std::string pergunta40 =
        "Já existe um lançamento de II com o valor de: 40,00\r\nDeseja incluir este Lançamento "
        "mesmo assim ? ";
    const std::string perguntaRoz =
        "Já existe um lançamento de II\r\nDeseja incluir este Lançamento mesmo assim ? ";
    struct Caso {
        const char* nome;
        std::string nota, valorDepois;
        ExecucaoDespesas execucao;
        int resposta;  // to the question, when one is asked
        std::string pergunta;
        int postagens;  // of II for 1203 after the second run
    };
    const auto interativa = ExecucaoDespesas::Interativa, automatica = ExecucaoDespesas::Automatica;
    const Caso casos[] = {
        {"attended, Yes", "", "40", interativa, ui::vbYes, pergunta40, 2},
        {"attended, No", "", "40", interativa, ui::vbNo, pergunta40, 1},
        {"unattended", "", "40", automatica, 0, "", 1},
        {"another amount", "", "45", automatica, 0, "", 2},
        {"ROZ, another amount, No", "ROZ", "45", interativa, ui::vbNo, perguntaRoz, 1},
        {"ROZ, another amount, unattended", "ROZ", "45", automatica, 0, "", 1},
    };
    // The same fee of another process is no duplicate.
    sql("insert into Lancamentos (Codigo, Registro, Lancamento, CodPlanoContas, Valor) values "
        "(900, '1204', 0, 70, -40)");
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        sql("delete from Lancamentos where Registro = '1203'");
        ex().nota = "";
        customs({{"1203", "0123456789", "20240315", {{"TII_rec", "40"}}}});
        ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
        ASSERT_EQ(
            numero("select count(*) from Lancamentos where Registro = '1203' and Lancamento = 0"),
            1);
        ASSERT_EQ(numero("select count(*) from Movimentacao"), 0);

        ex().nota = k.nota;
        customs({{"1203", "0123456789", "20240315", {{"TII_rec", k.valorDepois}}}});
        caixas_->caixas.clear();
        caixas_->respostas.clear();
        if (!k.pergunta.empty()) caixas_->respostas.push_back(k.resposta);
        ImportarLanctos(ex(), "1203", k.execucao);
        std::vector<std::string> perguntas;
        for (const auto& cx : caixas_->caixas)
            if (cx.titulo == "Inclusão de Lançamentos") perguntas.push_back(cx.texto);
        EXPECT_EQ(perguntas, k.pergunta.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{k.pergunta});
        EXPECT_EQ(
            numero(
                "select count(*) from Lancamentos where Registro = '1203' and CodPlanoContas = 70"),
            k.postagens);
        EXPECT_EQ(numero("select count(*) from Movimentacao"), 0);
        EXPECT_EQ(numero("select Saldo from Clientes"), 0);
    }
}

TEST_P(Despesas, WhoPaysAndDirectSettlement) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "100"}, {"TII_rec", "40"}}}});
    ex().baixaDireta = true;
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    // Broker pays Capatazias: movement plus a posting that points to it.
    int32_t mov = valor("select Codigo from Movimentacao where CodPlanoContas = 61").toLong();
    EXPECT_EQ(numero("select Lancamento from Lancamentos where CodPlanoContas = 61"), mov);
    EXPECT_EQ(numero("select PagtoComissaria from Lancamentos where CodPlanoContas = 61"), -1);
    // The client pays II itself (pgcliente of the row): no movement, no balance change.
    EXPECT_EQ(numero("select count(*) from Movimentacao where CodPlanoContas = 70"), 0);
    EXPECT_EQ(numero("select Lancamento from Lancamentos where CodPlanoContas = 70"), 0);
    EXPECT_EQ(numero("select PagtoComissaria from Lancamentos where CodPlanoContas = 70"), 0);
    EXPECT_EQ(numero("select Valor from Lancamentos where CodPlanoContas = 70"), -40);
    EXPECT_EQ(numero("select Saldo from Clientes"), -100);
}

TEST_P(Despesas, KnSettlesUpdatesTheBankAndFlagsFollowUp) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10.125"}, {"Armaz_vr", "20"}}}});
    sql("update CONFIGMIRABE set Nota = 'KN'");
    sql("insert into DadosProcesso (Registro, FLAG_VIGILUX) values ('1203', 0)");
    ex().nota = "KN";
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(
        valor("select FLAG_INTEGRACAO from Movimentacao where CodPlanoContas = 61").toString(),
        "S");
    EXPECT_TRUE(
        valor("select CODFORNECSERVICO from Movimentacao where CodPlanoContas = 61").isNull());
    EXPECT_EQ(numero("select CODFORNECSERVICO from Movimentacao where CodPlanoContas = 62"), 2);
    EXPECT_EQ(valor("select DataBaixa from Movimentacao where CodPlanoContas = 62").toDate(),
              VbDate::today());
    EXPECT_DOUBLE_EQ(numero("select Saldo from ContasBancarias"), 1000 - 10.12 - 20);
    EXPECT_EQ(numero("select FLAG_VIGILUX from DadosProcesso"), -1);
    std::string stamp = valor("select DATA_HORA_ALTERACAO from DadosProcesso").toString();
    EXPECT_EQ(stamp.size(), 14u);
    EXPECT_EQ(stamp.substr(0, 8), VbDate::today().format("yyyymmdd"));
    EXPECT_TRUE(caixas_->caixas.empty());
}

TEST_P(Despesas, KnKeepsTheBankBalanceBeforeItsInitialDate) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    VbDate amanha{VbDate::today().serial + 1};
    sql("update ContasBancarias set DataSaldo = " + DataSql(ex(), Variant(amanha)));
    ex().nota = "KN";
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(numero("select Saldo from ContasBancarias"), 1000);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(
        caixas_->caixas[0].texto,
        "O saldo da conta não será atualizado \rA Baixa do lançamento foi antes do saldo inicial");
}

TEST_P(Despesas, OtherExpensesAndDates) {
    customs({{"1203", "0123456789", "20241399", {}}, {"1204", "", "20240101", {}}},
            {{"1203", "F1", "10"},
             {"1203", "F2", "99"},
             {"1203", "F1", "20"},
             {"1203", "F1", "30"},
             {"1204", "F1", "5"}});
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(numero("select count(*) from Movimentacao where CodPlanoContas = 80"), 3);
    EXPECT_EQ(numero("select sum(Valor) from Movimentacao"), -60);
    // An invalid registry date posts with today's date.
    EXPECT_EQ(valor("select max(DataMovto) from Movimentacao").toDate(), VbDate::today());
}

TEST_P(Despesas, RefusedProcesses) {
    customs({{"1203", "", "20240315", {{"Capat_vr", "10"}}}});
    ex().nota = "KN";
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto, "Processo 1203 sem Numero de DI no Dovane");
    EXPECT_EQ(caixas_->caixas[0].titulo, "Local " + dir_);
    EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
    caixas_->caixas.clear();
    ex().nota = "";
    sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) values "
        "('9999', 1, 1, 0)");
    ImportarLanctos(ex(), "9999", ExecucaoDespesas::Interativa);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("rocesso 9999 não encontrado no Dovane"),
              std::string::npos)
        << caixas_->caixas[0].texto;
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 0);
}

TEST_P(Despesas, AFailedPostingLeavesNothingOfItsProcess) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}, {"Armaz_vr", "5000"}}},
             {"1204", "0123456789", "20240315", {{"Capat_vr", "7"}}}});
    sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) values "
        "('1204', 1, 1, 0)");
    // The second fee of 1203 breaks a rule of the database.
    sql("alter table Movimentacao add constraint ck_teste check (Valor > -1000)");
    ImportarLanctos(ex(), "1204;1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1204'"),
              1);  // committed before
    EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1203'"), 0);
    EXPECT_EQ(numero("select Saldo from ProcessosAbertos where Registro = '1203'"), 0);
    EXPECT_EQ(numero("select Saldo from Clientes"), -7);
    EXPECT_EQ(numero("select count(*) from DocumentosAnexos where Registro = '1203'"), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find(" em  Mirabe.modImportDados.GravaLancto  na linha 50"),
              std::string::npos)
        << caixas_->caixas[0].texto;
    // The error's log row outlives the rollback of the work it reports, once, as reported.
    EXPECT_EQ(linhas("select DESCRICAO, MICRO, USUARIO, SISTEMA from HISTORICO"),
              std::vector<std::string>{semAspas(caixas_->caixas[0].texto) + "|" + NomeComputador() +
                                       "||Tecora - " + VersaoSistema()});
    EXPECT_TRUE(valor("select DATA from HISTORICO").toDate() == VbDate::today());
    EXPECT_EQ(ex().relatorio.contagem.historico, 1);
    EXPECT_EQ(ex().relatorio.Erros(), 1);
    // The customs tables were only read and stay consistent.
    auto p = dbf::verificarDiretorio(dir_);
    EXPECT_TRUE(p.empty()) << (p.empty() ? "" : p[0]);
}

// An error reported and passed over inside a process whose postings are then committed (an
// attachment row refused) is logged once: the commit keeps the row, nothing writes it again.
TEST_P(Despesas, AnErrorReportedInsideACommittedProcessIsLoggedOnce) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    sql("alter table DocumentosAnexos add constraint ck_teste check (Descricao <> 'Nota de "
        "capatazias')");
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(linhas("select Registro, Valor from Movimentacao"),
              std::vector<std::string>{"1203|-10"});
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find(" Sotalu.modRotinas.GravaDocumentosAnexos "),
              std::string::npos)
        << caixas_->caixas[0].texto;
    EXPECT_EQ(linhas("select DESCRICAO from HISTORICO"),
              std::vector<std::string>{semAspas(caixas_->caixas[0].texto)});
    EXPECT_EQ(ex().relatorio.contagem.historico, 1);
}

// On a connection whose changes are all undone (a dry run's), the job runs as usual: the
// process committed before the failed one is there inside the session, the failed one is rolled
// back to its savepoint and the session goes on; once closed, nothing stays.
TEST_P(Despesas, DryRunConnectionRunsTheJobAndLeavesNothing) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}, {"Armaz_vr", "5000"}}},
             {"1204", "0123456789", "20240315", {{"Capat_vr", "7"}}}});
    sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) values "
        "('1204', 1, 1, 0)");
    sql("alter table Movimentacao add constraint ck_teste check (Valor > -1000)");
    const char* const tabelas[] = {"Movimentacao",     "Lancamentos",     "Clientes",
                                   "ProcessosAbertos", "ContasBancarias", "DocumentosAnexos",
                                   "HISTORICO"};
    auto retrato = [&] {
        std::map<std::string, std::vector<std::string>> r;
        for (const char* t : tabelas) {
            auto l = linhas(std::string("select * from ") + t);
            std::sort(l.begin(), l.end());
            r[t] = l;
        }
        return r;
    };
    auto antes = retrato();

    ex().conexao->Close();
    ex().conexao = std::make_unique<ado::Connection>();
    ex().conexao->ConnectionString = banco_.conexao;
    ex().conexao->Ensaio = true;
    ex().conexao->Open();
    ImportarLanctos(ex(), "1204;1203", ExecucaoDespesas::Automatica);
    EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1204'"), 1);
    EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1203'"), 0);
    EXPECT_EQ(numero("select Saldo from Clientes"), -7);
    // The failed process's error row is there again inside the session, and goes with it.
    EXPECT_EQ(numero("select count(*) from HISTORICO"), 1);
    ASSERT_EQ(ex().relatorio.contagem.lancamentos.size(), 1u);
    EXPECT_EQ(ex().relatorio.contagem.lancamentos[0].registro, "1204");
    EXPECT_EQ(ex().relatorio.contagem.lancamentos[0].valor, -7);
    EXPECT_TRUE(ex().relatorio.contagem.lancamentosPendentes.empty());
    ex().conexao->Close();

    ex().conexao = teste::abrir(banco_.conexao);
    EXPECT_EQ(retrato(), antes);
}

TEST_P(Despesas, AmountThatIsNotANumberIsReportedAndRolledBack) {
    std::string lixo = "abc";
    EXPECT_FALSE(GravaLancto(ex(), 61, lixo, 1, 1, "1203", Pagador::Comissaria, "15/03/2024"));
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("Ocorreu o erro 13 - "), std::string::npos);
}

}  // namespace

namespace {

// The child of the interruption test: runs the fee import of a database (connection string),
// customs folder and process list.
TECORA_FILHO(importa_despesas) {
    ui::ScriptedGuard caixas;
    Execucao execucao;
    auto ex = [&]() -> Execucao& { return execucao; };
    ex().tipoBanco = argumentos.at(3);
    ex().dirDovane = argumentos.at(1);
    ex().conexao = teste::abrir(argumentos.at(0));
    ImportarLanctos(ex(), argumentos.at(2), ExecucaoDespesas::Automatica);
    for (const auto& cx : caixas->caixas) std::printf("caixa: %s\n", cx.texto.c_str());
    return 0;
}

// A run killed inside a process leaves nothing of that process, nor of the processes of its
// group not yet committed; committed groups stay. Killed right after a group's commit, the group
// stays whole. In every case the next run posts what is missing, once.
TEST_P(Despesas, RunKilledMidGroupOrAtItsCommit) {
    customs({{"1204", "0123456789", "20240315", {{"Capat_vr", "7"}}},
             {"1203", "0123456789", "20240315", {{"Capat_vr", "10"}, {"Armaz_vr", "20"}}}});
    struct Caso {
        const char* grupo;     // TECORA_GRUPO_PROCESSOS; the default when empty
        const char* variavel;  // the pause's switch, and where it holds
        const char* pausa;
        const char* marca;
        int de1204, de1203;  // movements left by the killed run
    };
    const Caso casos[] = {
        // The second posting of the run, the first of 1203: 1204 is committed only in a group of
        // its own.
        {"1", "TECORA_TESTE_PAUSA_LANCAMENTO", "lancamento:2", "pausa lancamento 1203", 1, 0},
        {"", "TECORA_TESTE_PAUSA_LANCAMENTO", "lancamento:2", "pausa lancamento 1203", 0, 0},
        {"2", "TECORA_TESTE_PAUSA_LANCAMENTO", "lancamento:3", "pausa lancamento 1203", 0, 0},
        // Right after the commits, before anything that follows them.
        {"1", "TECORA_TESTE_PAUSA_PROCESSO", "grupo:1", "pausa grupo 1204", 1, 0},
        {"2", "TECORA_TESTE_PAUSA_PROCESSO", "grupo:1", "pausa grupo 1203", 1, 2},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string("groups of ") + (*caso.grupo ? caso.grupo : "default") + ", " +
                     caso.pausa);
        // Both on the finance side: a process imported on the way would commit the group first.
        recomecar({"1204", "1203"});
        teste::Programa filho = filhoDespesas("1204;1203", caso.grupo);
        filho.ambiente[caso.variavel] = caso.pausa;
        teste::Resultado r = teste::rodar(filho, caso.marca);
        ASSERT_TRUE(r.pausou) << r.saida;
        ASSERT_TRUE(r.morto) << r.saida;

        ex().conexao = teste::abrir(banco_.conexao);
        EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1204'"), caso.de1204);
        EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1203'"), caso.de1203);
        EXPECT_EQ(numero("select Saldo from Clientes"), -7 * caso.de1204 - (caso.de1203 ? 30 : 0));
        EXPECT_EQ(numero("select Saldo from ProcessosAbertos where Registro = '1203'"),
                  caso.de1203 ? -30 : 0);

        ImportarLanctos(ex(), "1204;1203", ExecucaoDespesas::Automatica);
        EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1204'"), 1);
        EXPECT_EQ(numero("select count(*) from Movimentacao where Registro = '1203'"), 2);
        EXPECT_EQ(numero("select Saldo from Clientes"), -37);
        EXPECT_EQ(numero("select sum(Valor) from Movimentacao"), -37);
        // Every movement on the configured bank account, every process with its document.
        EXPECT_EQ(linhas("select Registro, CodPlanoContas, CodConta from Movimentacao order by "
                         "Registro, CodPlanoContas"),
                  (std::vector<std::string>{"1203|61|3", "1203|62|3", "1204|61|3"}));
        EXPECT_EQ(linhas("select Registro, Descricao from DocumentosAnexos order by Registro"),
                  (std::vector<std::string>{"1203|Nota de capatazias", "1204|Nota de capatazias"}));
    }
}

// Another writer holds the next movement key in an open transaction: the posting waits for it
// with fresh keys and posts once; both rows stay.
TEST_P(Despesas, KeyCollisionWithAnotherWriter) {
    // Through the Firebird server when one runs, as two programs of the family would meet.
    auto porta = teste::portaServidorFirebird();
    if (porta && !backEnd().servidor) {
        conectar(teste::criarBancoFirebird(teste::scriptEsquema(), "colisao.fdb",
                                           "localhost/" + std::to_string(*porta) + ":"));
        preparar();
    }
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    auto outro = teste::abrir(banco_.conexao);
    outro->BeginTrans();
    outro->Execute(
        "insert into Movimentacao (Codigo, Registro, CodPlanoContas, Valor) values (1, 'X', 1, "
        "-1)");
    std::thread confirma([&] {
        ::usleep(400 * 1000);
        outro->CommitTrans();
    });
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    confirma.join();
    outro->Close();
    EXPECT_EQ(numero("select count(*) from Movimentacao"), 2);
    EXPECT_EQ(numero("select Codigo from Movimentacao where Registro = '1203'"), 2);
    EXPECT_EQ(numero("select Saldo from ProcessosAbertos where Registro = '1203'"), -10);
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

// The bounded wait for another connection's row lock, for one test; the connection of the
// context opened again to take it.
class EsperaBloqueio {
  public:
    EsperaBloqueio(Execucao& ex, const char* ms, const std::string& conexao) {
        ::setenv("TECORA_ESPERA_BLOQUEIO_MS", ms, 1);
        ex.conexao->Close();
        ex.conexao = teste::abrir(conexao);
    }
    ~EsperaBloqueio() { ::unsetenv("TECORA_ESPERA_BLOQUEIO_MS"); }
};

// Another connection keeps the process's row locked when the fee is posted and lets it go
// while the posting retries: the fee is posted once, each balance moved once.
TEST_P(Despesas, ALockLetGoWhileThePostingRetriesPostsTheFeeOnce) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    EsperaBloqueio espera(ex(), "100", banco_.conexao);
    auto outro = teste::abrir(banco_.conexao);
    outro->BeginTrans();
    outro->Execute("update ProcessosAbertos set Saldo = Saldo where Registro = '1203'");
    std::thread solta([&] {
        ::usleep(300 * 1000);
        outro->RollbackTrans();
    });
    ImportarLanctos(ex(), "1203", ExecucaoDespesas::Automatica);
    solta.join();
    outro->Close();
    EXPECT_EQ(linhas("select Registro, Valor from Movimentacao"),
              std::vector<std::string>{"1203|-10"});
    EXPECT_EQ(numero("select Saldo from Clientes"), -10);
    EXPECT_EQ(numero("select Saldo from ProcessosAbertos where Registro = '1203'"), -10);
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

// The row stays locked through the run: the posting gives up after the bounded waits, and the
// process is reported and rolled back; the process before it stays.
TEST_P(Despesas, ARowLockedThroughTheRunIsReportedAndRolledBackNeverAHang) {
    customs({{"1203", "0123456789", "20240315", {{"Capat_vr", "10"}, {"Armaz_vr", "20"}}},
             {"1204", "0123456789", "20240315", {{"Capat_vr", "7"}}}});
    sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) values "
        "('1204', 1, 1, 0)");
    EsperaBloqueio espera(ex(), "100", banco_.conexao);
    auto outro = teste::abrir(banco_.conexao);
    outro->BeginTrans();
    outro->Execute("update ProcessosAbertos set Saldo = Saldo where Registro = '1203'");
    ImportarLanctos(ex(), "1204;1203", ExecucaoDespesas::Automatica);
    outro->RollbackTrans();
    outro->Close();
    EXPECT_EQ(linhas("select Registro, Valor from Movimentacao"),
              std::vector<std::string>{"1204|-7"});
    EXPECT_EQ(numero("select Saldo from Clientes"), -7);
    EXPECT_EQ(numero("select Saldo from ProcessosAbertos where Registro = '1203'"), 0);
    EXPECT_EQ(numero("select count(*) from DocumentosAnexos where Registro = '1203'"), 0);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_TRUE(caixas_->caixas[0].texto.starts_with("Ocorreu o erro -2147467259 - "))
        << caixas_->caixas[0].texto;
    EXPECT_TRUE(
        caixas_->caixas[0].texto.ends_with(" Mirabe.modImportDados.GravaLancto  na linha 70"))
        << caixas_->caixas[0].texto;
}

// A key another connection has taken is the error number the posting retries on, whatever
// the back-end says in its own words.
TEST_P(Despesas, AKeyTakenByAnotherConnectionIsTheConflictNumber) {
    auto outro = teste::abrir(banco_.conexao);
    outro->Execute("insert into Movimentacao (Codigo, Registro) values (1, 'X')");
    EXPECT_EQ(
        teste::erroDe([&] { sql("insert into Movimentacao (Codigo, Registro) values (1, 'Y')"); }),
        ado::adErrUnspecified);
    outro->Close();
    EXPECT_EQ(linhas("select Codigo, Registro from Movimentacao"), std::vector<std::string>{"1|X"});
}

// The fees' accounts, the bank account and the accounts' expected documents are read with each
// group: a change made while a group is being posted reaches the processes of the next group, not
// the rest of its own.
TEST_P(Despesas, AnAccountChangedMidRunReachesTheNextGroup) {
    if (!backEnd().servidor) GTEST_SKIP() << "an embedded database takes one program at a time";
    customs({{"1204", "0123456789", "20240315", {{"Capat_vr", "7"}}},
             {"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    struct Caso {
        const char* nome;
        const char* antes;    // the setting as the run begins
        const char* mudanca;  // made by another connection after 1204's posting
        const char* consulta;
        std::vector<std::string> grupoDeUm, grupoPadrao;
    };
    const Caso casos[] = {
        {"fee account",
         "update cnpPlanoContasConfig set Codigo = 61 where Procedimento = 'Capatazias'",
         "update cnpPlanoContasConfig set Codigo = 63 where Procedimento = 'Capatazias'",
         "select Registro, CodPlanoContas from Movimentacao order by Registro",
         {"1203|63", "1204|61"},
         {"1203|61", "1204|61"}},
        {"bank account",
         "update CONFIGMIRABE set CODCONTA = 3",
         "update CONFIGMIRABE set CODCONTA = 4",
         "select Registro, CodConta from Movimentacao order by Registro",
         {"1203|4", "1204|3"},
         {"1203|3", "1204|3"}},
        {"expected documents",
         "delete from DocumentosPadrao where Nome_Documento = 'Recibo'",
         "insert into DocumentosPadrao (CodPlanoContas, Nome_Documento) values (61, 'Recibo')",
         "select Registro, Descricao from DocumentosAnexos order by Registro, Descricao",
         {"1203|Nota de capatazias", "1203|Recibo", "1204|Nota de capatazias"},
         {"1203|Nota de capatazias", "1204|Nota de capatazias"}},
    };
    for (const Caso& caso : casos) {
        for (const char* grupo : {"1", ""}) {
            SCOPED_TRACE(std::string(caso.nome) + ", groups of " + (*grupo ? grupo : "default"));
            sql(caso.antes);
            recomecar({"1204", "1203"});
            teste::Programa filho = filhoDespesas("1204;1203", grupo);
            filho.ambiente["TECORA_TESTE_PAUSA_LANCAMENTO"] = "lancamento:1";
            teste::Resultado r = teste::rodar(filho, "pausa lancamento 1204", [&] {
                auto outro = teste::abrir(banco_.conexao);
                outro->Execute(caso.mudanca);
                outro->Close();
            });
            ASSERT_TRUE(r.pausou) << r.saida;
            EXPECT_EQ(r.status, 0) << r.saida;
            ex().conexao = teste::abrir(banco_.conexao);
            EXPECT_EQ(linhas(caso.consulta), *grupo ? caso.grupoDeUm : caso.grupoPadrao);
        }
        sql(caso.antes);
    }
}

// The server ends the job's connection while a process is being posted: the process is
// reported, nothing of it or of the processes after it is written, nor of the processes of its
// group not yet committed; a group committed before stays.
TEST_P(Despesas, TheServerGoingAwayMidRunKeepsTheCommittedGroupsAndHalfOfNone) {
    if (!backEnd().derrubarConexoes) GTEST_SKIP() << "an embedded database has no server";
    customs({{"1202", "0123456789", "20240315", {{"Capat_vr", "5"}}},
             {"1204", "0123456789", "20240315", {{"Capat_vr", "7"}, {"Armaz_vr", "8"}}},
             {"1203", "0123456789", "20240315", {{"Capat_vr", "10"}}}});
    struct Caso {
        const char* grupo;  // TECORA_GRUPO_PROCESSOS; the default when empty
        std::vector<std::string> movimentos, saldos;
        int saldoCliente;
    };
    const Caso casos[] = {
        {"1", {"1202|-5"}, {"1202|-5", "1203|0", "1204|0"}, -5},
        {"", {}, {"1202|0", "1203|0", "1204|0"}, 0},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string("groups of ") + (*caso.grupo ? caso.grupo : "default"));
        recomecar({"1202", "1204", "1203"});
        // The server goes away after the first posting of 1204, the second of the run.
        teste::Programa filho = filhoDespesas("1202;1204;1203", caso.grupo);
        filho.ambiente["TECORA_TESTE_PAUSA_LANCAMENTO"] = "lancamento:2";
        teste::Resultado r = teste::rodar(filho, "pausa lancamento 1204",
                                          [&] { backEnd().derrubarConexoes(banco_); });
        ASSERT_TRUE(r.pausou) << r.saida;
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_NE(r.saida.find("caixa: Ocorreu o erro "), std::string::npos) << r.saida;
        EXPECT_EQ(r.saida.find(std::getenv("TECORA_PGSERVER_PASSWORD")), std::string::npos);

        ex().conexao = teste::abrir(banco_.conexao);
        EXPECT_EQ(linhas("select Registro, Valor from Movimentacao order by Registro"),
                  caso.movimentos);
        EXPECT_EQ(linhas("select Registro, Saldo from ProcessosAbertos order by Registro"),
                  caso.saldos);
        EXPECT_EQ(numero("select Saldo from Clientes"), caso.saldoCliente);
    }
}

INSTANTIATE_TEST_SUITE_P(, Despesas, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());

}  // namespace

namespace {

// The child of the locked-record test: holds the lock of record `registro` of `tabela` (path
// without extension) until its standard input ends.
TECORA_FILHO(segura_registro) {
    auto t = dbf::Tabela::abrir(argumentos.at(0), dbf::Configuracao{});
    if (!t->bloquear(static_cast<uint32_t>(std::stoul(argumentos.at(1))))) return 1;
    std::printf("registro bloqueado\n");
    std::fflush(stdout);
    while (std::fgetc(stdin) != EOF) {
    }
    return 0;
}

// Another program of the family: holds the lock of record `registro` of `tabela` from
// construction to destruction.
class OutroPrograma {
  public:
    OutroPrograma(const std::string& tabela, uint32_t registro)
        : filho_({.binario = teste::binarioDosTestes(),
                  .argumentos =
                      teste::linhaFilho("segura_registro", {tabela, std::to_string(registro)}),
                  .entradaAberta = true}) {
        bloqueado_ = filho_.esperarLinha("registro bloqueado");
    }
    ~OutroPrograma() {
        filho_.fecharEntrada();  // the child ends on the end of its input
        filho_.esperarFim();
    }
    bool bloqueado() const { return bloqueado_; }

  private:
    teste::EmExecucao filho_;
    bool bloqueado_ = false;
};

using DespesasBloqueio = teste::Importacao;

// The customs tables both imports read: RIREGI with the process import's fields and a fee, an
// empty RIPREC, and the client's RIIMPO.
void gravarDovaneComTaxa(const std::string& dir, const std::vector<teste::RegistroDbf>& regs) {
    teste::gravarDovane(dir,
                        {{"RIIMPO", {teste::cliente("000005", "ALFA", "5")}}, {"RIREGI", regs}});
}

// A registry record that another program keeps locked through the whole run: the process is
// skipped with that reason and the run ends with status 3; the next run takes it.
TEST_F(DespesasBloqueio, ALockedCustomsRecordIsSkippedWithItsReasonAndTakenOnTheNextRun) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome, Saldo) values (5, 1, 'Alfa', 0)");
    teste::RegistroDbf p1202 = teste::processo("1202", "000005", "I");
    teste::RegistroDbf p1207 = teste::processo("1207", "000005", "I");
    teste::RegistroDbf p1209 = teste::processo("1209", "000099", "I");  // client not in RIIMPO
    p1202["CAPAT_VR"] = "10";
    p1207["CAPAT_VR"] = "70";
    gravarDovaneComTaxa(dir_, {p1202, p1207, p1209});
    const std::string ini = raiz_ + "MIRABE.INI";
    std::ofstream(ini) << "[TECORA]\r\nVERSAO=" << VersaoTexto()
                       << "\r\n[Dados]\r\nSERVER=" << banco_.arquivo << "\r\nDovane=" << dir_
                       << "\r\n";
    // The job opens its own connection and closes it at its end.
    auto executar = [&](const std::string& job) {
        ex().conexao->Close();
        ex().conexao.reset();
        caixas_->caixas.clear();
        int status = ExecutarLinhaComando(ini + "|" + job);
        ex().conexao = teste::abrir(banco_.conexao);
        return status;
    };
    auto criticas = [&] {
        std::vector<std::string> r;
        for (const auto& cx : caixas_->caixas)
            if ((cx.flags & 0x70) == ui::vbCritical) r.push_back(cx.titulo + ": " + cx.texto);
        return r;
    };
    {
        OutroPrograma outro(dir_ + "RIREGI", 2);  // 1207
        ASSERT_TRUE(outro.bloqueado());
        EXPECT_EQ(executar("IMP_DESPESAS:1207:1202"), SaidaComProblemas);
        EXPECT_EQ(criticas(), std::vector<std::string>{"Local " + dir_ +
                                                       ": Processo 1207 não importado - Registro "
                                                       "bloqueado por outro usuário"});
        // A process refused for another reason keeps its own.
        EXPECT_EQ(executar("IMP_DESPESAS:1209"), SaidaComProblemas);
        EXPECT_EQ(criticas(), std::vector<std::string>{"Local " + dir_ +
                                                       ": Processo não encontrado no Sotalu"});
    }
    // The other process went on; the locked one is untouched on both sides.
    EXPECT_EQ(linhas("select Registro from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"1202"}));
    EXPECT_EQ(linhas("select Registro, Valor from Movimentacao order by Registro"),
              (std::vector<std::string>{"1202|-10"}));
    EXPECT_EQ(campoDbf("RIREGI", "1207", "RRRFLA"), "I");

    // Released: the next run imports it with its fee.
    EXPECT_EQ(executar("IMP_DESPESAS:1207"), SaidaOk) << testing::PrintToString(criticas());
    EXPECT_EQ(linhas("select Registro from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"1202", "1207"}));
    EXPECT_EQ(linhas("select Registro, Valor from Movimentacao order by Registro"),
              (std::vector<std::string>{"1202|-10", "1207|-70"}));
    customsConsistentes();
}

}  // namespace
