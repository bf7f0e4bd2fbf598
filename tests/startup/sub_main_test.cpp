// Start-up and dispatch on a real embedded Firebird database, with the scripted interface.
#include "startup/sub_main.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "db/banco.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "platform/ui.h"
#include "startup/casos_inicio.h"
#include "support/banco_contexto.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

// The program opens the database itself: each run starts as a new process has it.
class Inicio : public teste::BancoContexto {
  protected:
    // Closes and drops the connection the base fixture opened before calling novaExecucao, so each
    // run opens the database itself as a fresh process would; the INI written here has VERSAO,
    // SERVER and Dovane but no DATABASE key.
    void SetUp() override {
        BancoContexto::SetUp();
        ex().conexao->Close();
        ex().conexao.reset();
        novaExecucao();
        dir_ = fs::path(banco_.arquivo).parent_path();
        ini_ = (dir_ / "MIRABE.INI").string();
        escreverIni("[TECORA]\r\nVERSAO=" + VersaoTexto() + "\r\n[Dados]\r\nSERVER=" +
                    banco_.arquivo + "\r\nDovane=" + dir_.string() + "\r\n");
    }

    // Binary mode keeps the \r\n pairs exactly as given, so lerIni can be compared with what was
    // written, byte for byte.
    void escreverIni(const std::string& texto) { std::ofstream(ini_, std::ios::binary) << texto; }
    std::string lerIni() { return teste::lerArquivo(ini_); }
    // Runs a statement on a connection of its own (the program's is closed after a run).
    int32_t contar(const std::string& consulta) {
        // Opens a connection of its own, since the program's own connection may be closed or reset
        // by the time a test counts rows.
        auto c = teste::abrir(banco_.conexao);
        ado::Recordset rs;
        rs.CursorLocation = ado::adUseClient;
        rs.Open(consulta, *c);
        // The query is expected to return one row whose first column is the count.
        int32_t n = rs.Fields(0).Value().toLong();
        rs.Close();
        c->Close();
        return n;
    }

    fs::path dir_;
    std::string ini_;
};

TEST_F(Inicio, EmptyCommandLineShowsOnlyItsMessage) {
    // The INI is read before the run so the test can prove that an empty command line writes
    // nothing into it.
    std::string antes = lerIni();
    EXPECT_EQ(ExecutarLinhaComando(""), SaidaInicio);
    EXPECT_EQ(textosCaixas(),
              std::vector<std::string>{"Nenhum parametro foi passado. O programa será fechado."});
    EXPECT_EQ(lerIni(), antes);
}

TEST_F(Inicio, InstallationChecks) {
    // NAO.INI does not exist, so start-up stops at the file check; the box title still carries the
    // program's version.
    EXPECT_EQ(ExecutarLinhaComando((dir_ / "NAO.INI").string() + "|IMP_PROCESSO"), SaidaInicio);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto,
              "Não foi encontrado o arquivo MIRABE.INI\r\nO sistema será fechado.");
    EXPECT_EQ(caixas_->caixas[0].titulo, "Tecora - " + VersaoTexto());

    caixas_->caixas.clear();
    // An INI without a [TECORA] section has no VERSAO, so the message ends with an empty expected
    // version and the file stays untouched.
    escreverIni("[Dados]\r\nSERVER=" + banco_.arquivo + "\r\n");
    // The INI path is wrapped in double quotes, and the program must still find the file through
    // them.
    EXPECT_EQ(ExecutarLinhaComando("\"" + ini_ + "\"|IMP_PROCESSO"), SaidaInicio);
    EXPECT_EQ(textosCaixas(),
              std::vector<std::string>{"VERSAO DO TECORA DESATUALIZA.\r\nVERSAO ATUAL: " +
                                       VersaoTexto() + "\r\nVERSAO ESPERADA: "});
    EXPECT_EQ(lerIni(), "[Dados]\r\nSERVER=" + banco_.arquivo + "\r\n");  // nothing written
}

TEST_F(Inicio, JobNamesAreExactAndQuotesFollowTheColonRule) {
    struct Caso {
        std::string job, texto;
    };
    // Job names are matched exactly: lower case is rejected, quotes are kept as part of the name,
    // and ACON2000 is rejected even though ACON2000_LANCAMENTOS is a valid job.
    const Caso casos[] = {
        {"imp_processo", "Parametro invalido - imp_processo"},
        {"\"IMP_PROCESSO\"", "Parametro invalido - \"IMP_PROCESSO\""},
        {"ACON2000", "Parametro invalido - ACON2000"},
    };
    for (const auto& c : casos) {
        caixas_->caixas.clear();
        // A fresh Execucao for each case, so the connection state checked below belongs to that
        // run alone.
        Execucao execucao;
        EXPECT_EQ(Executar(execucao, LerPedido(ini_ + "|" + c.job), false), SaidaJobInvalido)
            << c.job;
        EXPECT_EQ(textosCaixas(), std::vector<std::string>{c.texto});
        EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
        EXPECT_EQ(execucao.conexao->State(), ado::adStateClosed);  // closed after the message
    }
    // The defaults of the keys read were written into the INI file on the first run.
    EXPECT_NE(lerIni().find("[Dados]\r\nSERVER=" + banco_.arquivo + "\r\nDovane=" + dir_.string() +
                            "\r\nDATABASE=FIREBIRD\r\n"),
              std::string::npos)
        << lerIni();
    // PWDB is not in the INI written by SetUp, so its default FALSE must have been added to the
    // file by the first run.
    EXPECT_NE(lerIni().find("PWDB=FALSE"), std::string::npos);
}

TEST_F(Inicio, MissingJobElementIsReportedAndLogged) {
    // The INI path has no job after it, so the job element is missing; this yields error 9 and
    // writes exactly one HISTORICO row.
    EXPECT_EQ(ExecutarLinhaComando(ini_), SaidaInicio);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_EQ(caixas_->caixas[0].texto,
              "Ocorreu o erro 9 - Subscript out of range em Tecora.Sub_Main na linha 100");
    EXPECT_EQ(contar("select count(*) from HISTORICO"), 1);
}

TEST_F(Inicio, ConnectionFailuresEndTheStartUpWithoutLogRow) {
    // The file exists but is not a database, so opening the connection fails before any HISTORICO
    // row can be written.
    std::ofstream(dir_ / "lixo.fdb") << "isto nao e um banco de dados";
    escreverIni("[TECORA]\r\nVERSAO=" + VersaoTexto() +
                "\r\n[Dados]\r\nSERVER=" + (dir_ / "lixo.fdb").string() + "\r\n");
    EXPECT_EQ(ExecutarLinhaComando(ini_ + "|IMP_PROCESSO"), SaidaInicio);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find(" em Tecora.Sub_Main na linha 70"), std::string::npos)
        << caixas_->caixas[0].texto;
    EXPECT_EQ(caixas_->caixas[0].texto.find("plonverto"), std::string::npos);  // no password
    EXPECT_EQ(contar("select count(*) from HISTORICO"), 0);
}

// Each rule of the shared table ends the run with its status and its one box (the check's side
// of the same table is in verificacao_test).
TEST_F(Inicio, EachStartUpRuleEndsTheRunAsTheTableSays) {
    // The installation paths share one root folder, and the lock folder sits inside it.
    const std::string raiz = dir_.string() + "/";
    const teste::LocalInstalacao l{
        raiz, ini_, banco_.arquivo, raiz, raiz + "saida/", raiz + "travas/"};
    for (const auto& caso : teste::CasosInicio()) {
        SCOPED_TRACE(caso.nome);
        // The lock folder and the file alvo are removed before each case, so leftovers from one
        // case cannot change the outcome of the next.
        fs::remove_all(l.travas);
        fs::remove(raiz + "alvo");
        // vivo holds whatever prepararCaso returns until the end of the iteration, so the case's
        // setup stays in place while the program runs.
        auto vivo = teste::prepararCaso(caso, l);
        caixas_->caixas.clear();
        EXPECT_EQ(ExecutarLinhaComando(ini_ + "|IMP_DESPESAS", true), caso.status);
        // An empty message in the table means the rule ends the run without showing any box.
        if (*caso.mensagem == '\0') {
            EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
            continue;
        }
        ASSERT_EQ(caixas_->caixas.size(), 1u);
        EXPECT_NE(caixas_->caixas[0].texto.find(caso.mensagem), std::string::npos)
            << caixas_->caixas[0].texto;
        EXPECT_EQ(caixas_->caixas[0].flags, ui::vbCritical);
    }
}

TEST_F(Inicio, ImpDespesasWithoutListReadsConfigAndImportsNothing) {
    {
        auto c = teste::abrir(banco_.conexao);
        // Baixadireta -1 must be read as true, and Nota 'kn ' must come back as "KN", trimmed and
        // upper-cased.
        c->Execute("insert into ConfigSotalu (Baixadireta) values (-1)");
        c->Execute("insert into CONFIGMIRABE (Nota) values ('kn ')");
        c->Close();
    }
    Execucao execucao;
    EXPECT_EQ(Executar(execucao, LerPedido(ini_ + "|IMP_DESPESAS"), false), SaidaOk);
    EXPECT_TRUE(caixas_->caixas.empty());
    EXPECT_TRUE(execucao.baixaDireta);
    EXPECT_EQ(execucao.nota, "KN");
}

}  // namespace

namespace {

// The remote path: SERVER=localhost/PORT gets ":pakiro" appended and reaches the private test
// server's alias.
TEST(InicioServidor, OpensTheAliasOnTheServer) {
    // Without a port for the test server the test is skipped rather than failed.
    auto porta = teste::portaServidorFirebird();
    if (!porta) GTEST_SKIP() << "no Firebird test server (scripts/fbserver.sh start)";
    std::string servidor = "localhost/" + std::to_string(*porta);
    {
        // The schema script runs only when CONFIGMIRABE is absent, so later runs reuse the schema
        // already on the alias.
        auto c = teste::abrir(teste::conexaoFirebird(servidor + ":pakiro"));
        ado::Recordset rs;
        rs.Open("select count(*) from rdb$relations where rdb$relation_name = 'CONFIGMIRABE'", *c);
        bool temEsquema = rs.Fields(0).Value().toLong() > 0;
        rs.Close();
        if (!temEsquema) teste::executarScript(*c, teste::scriptEsquema());
        c->Close();
    }
    std::string dir = teste::diretorioTemporario();
    std::string ini = dir + "/MIRABE.INI";
    // This INI uses bare \n line endings, so the run also shows that the INI reader accepts them.
    std::ofstream(ini) << "[TECORA]\nVERSAO=" << VersaoTexto() << "\n[Dados]\nSERVER=" << servidor
                       << "\n";
    ui::ScriptedGuard caixas;
    Execucao execucao;
    EXPECT_EQ(Executar(execucao, LerPedido(ini + "|IMP_DESPESAS"), false), SaidaOk);
    EXPECT_TRUE(caixas->caixas.empty()) << caixas->caixas[0].texto;
    // The alias is appended by the program: for example, SERVER=localhost/3050 becomes
    // localhost/3050:pakiro.
    EXPECT_EQ(execucao.servidor, servidor + ":pakiro");
    fs::remove_all(dir);
}

// A server that does not answer ends the start-up with the error report.
TEST(InicioServidor, ServerThatDoesNotAnswer) {
    std::string dir = teste::diretorioTemporario();
    std::string ini = dir + "/MIRABE.INI";
    std::ofstream(ini) << "[TECORA]\nVERSAO=" << VersaoTexto()
                       << "\n[Dados]\nSERVER=127.0.0.1/1:pakiro\n";
    ui::ScriptedGuard caixas;
    EXPECT_EQ(ExecutarLinhaComando(ini + "|IMP_DESPESAS"), SaidaInicio);
    ASSERT_EQ(caixas->caixas.size(), 1u);
    EXPECT_NE(caixas->caixas[0].texto.find("Ocorreu o erro -2147467259 - "), std::string::npos)
        << caixas->caixas[0].texto;
    fs::remove_all(dir);
}

}  // namespace

namespace {

// A job that shows an error box ends with status 3, though it ran to its end.
TEST_F(Inicio, ErrorBoxOfTheJobGivesStatus3) {
    // The customs directory does not hold the registry table: the import shows its error box.
    fs::create_directories(dir_ / "vazio");
    // Dovane points to an empty folder, so the import finds no registry table and shows its error
    // box.
    escreverIni("[TECORA]\nVERSAO=" + VersaoTexto() + "\n[Dados]\nSERVER=" + banco_.arquivo +
                "\nDovane=" + (dir_ / "vazio").string() + "/\n");
    EXPECT_EQ(ExecutarLinhaComando(ini_ + "|IMP_PROCESSO:1203"), SaidaComProblemas);
    bool critica = false;
    // The flags are masked to their icon bits, so other bits set alongside vbCritical do not stop
    // a critical box from being recognised.
    for (const auto& c : caixas_->caixas) critica = critica || (c.flags & 0x70) == ui::vbCritical;
    EXPECT_TRUE(critica);
}

}  // namespace
