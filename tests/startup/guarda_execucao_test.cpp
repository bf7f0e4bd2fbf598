// Two workstations of one office, each with its own INI file, lock folder, temporary folder
// and run log, on one finance database on a server and one customs folder: the tecora binary
// runs one job of the installation at a time across them, and a workstation killed in the
// middle of its job does not keep the others out.
#include "startup/guarda_execucao.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sample-dovane/amostra_dovane.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

std::string variavel(const char* nome) {
    const char* v = std::getenv(nome);
    return v ? v : "";
}

// The database server the office shares.
struct Servidor {
    const char* nome;
    const char* tipoBanco;  // the INI's DATABASE kind
};

void PrintTo(const Servidor& s, std::ostream* os) { *os << s.nome; }

}  // namespace

namespace tecora {
void PrintTo(EstadoGuarda e, std::ostream* os) {
    *os << (e == EstadoGuarda::Obtida ? "Obtida" : "OutraEstacao");
}
}  // namespace tecora

namespace {

// The stand-in's ODBC driver, and a short wait for a row another connection holds: each of
// the guard's attempts on it ends in half a second rather than the default ten.
const teste::Ambiente kAmbienteSqlServer = {
    {"TECORA_SQLSERVER_ODBC_DRIVER", "PostgreSQL ANSI"},
    {"TECORA_ESPERA_BLOQUEIO_MS", "500"},
};

// A variable of this process set for one test and put back as it was.
class VariavelDoTeste {
  public:
    VariavelDoTeste(const std::string& nome, const std::string& valor)
        : nome_(nome),
          antes_(std::getenv(nome.c_str()) ? std::optional<std::string>(std::getenv(nome.c_str()))
                                           : std::nullopt) {
        ::setenv(nome.c_str(), valor.c_str(), 1);
    }
    ~VariavelDoTeste() {
        if (antes_)
            ::setenv(nome_.c_str(), antes_->c_str(), 1);
        else
            ::unsetenv(nome_.c_str());
    }

  private:
    std::string nome_;
    std::optional<std::string> antes_;
};

class DuasEstacoes : public ::testing::TestWithParam<Servidor> {
  protected:
    void SetUp() override {
        if (sqlServer()) {
            if (variavel("TECORA_PGSERVER_HOST").empty())
                GTEST_SKIP() << "TECORA_PGSERVER_HOST is not set: start the test server with "
                                "eval \"$(scripts/pgserver.sh start)\"";
            for (const auto& [nome, valor] : kAmbienteSqlServer)
                variaveis_.emplace_back(std::make_unique<VariavelDoTeste>(nome, *valor));
        } else if (!teste::portaServidorFirebird()) {
            GTEST_SKIP() << "no private Firebird server (scripts/fbserver.sh start)";
        }
        raiz_ = teste::diretorioTemporario("tecora-guarda") + "/";
        for (const char* e : {"A", "B"}) {
            const std::string pasta = raiz_ + e + "/";
            for (const char* sub : {"bin", "travas", "tmp", "estado", "config"})
                fs::create_directories(pasta + sub);
            // A copy of the program of its own: the Import.log beside it is the workstation's.
            fs::copy_file(TECORA_BINARY_DIR "/tecora", pasta + "bin/tecora");
        }
        novoBanco();
        processos_ = novoDovane();
        ASSERT_GE(processos_.size(), 3u);
    }
    void TearDown() override {
        if (sqlServer() && !raiz_.empty()) {
            // The server's database as the test server's script made it: empty.
            try {
                recriarPakiro();
            } catch (const VbError&) {
            }
        }
        if (!raiz_.empty()) fs::remove_all(raiz_);
        for (const auto& p : pastasFirebird_) fs::remove_all(p);
        variaveis_.clear();
    }

    bool sqlServer() const { return std::string(GetParam().tipoBanco) == "SQLSERVER"; }

    static std::string conexaoSqlServer(const std::string& catalogo) {
        return "Provider=SQLOLEDB.1;Initial Catalog=" + catalogo +
               ";Persist Security Info=True;User ID=sa;Password=" +
               variavel("TECORA_PGSERVER_PASSWORD") +
               ";Data Source=" + variavel("TECORA_PGSERVER_HOST");
    }
    static void recriarPakiro() {
        auto adm = teste::abrir(conexaoSqlServer("postgres"));
        adm->Execute("DROP DATABASE IF EXISTS pakiro WITH (FORCE)");
        adm->Execute("CREATE DATABASE pakiro");
    }

    // The shared finance database, fresh, with the schema and the sample rows. The SQLSERVER
    // kind always opens the catalog pakiro: the server's own is made again.
    void novoBanco() {
        if (sqlServer()) {
            recriarPakiro();
            conexao_ = conexaoSqlServer("pakiro");
            servidorIni_ = variavel("TECORA_PGSERVER_HOST");
        } else {
            auto b = teste::criarBancoFirebird(
                "", "guarda" + std::to_string(++bancos_) + ".fdb",
                "localhost/" + std::to_string(*teste::portaServidorFirebird()) + ":");
            pastasFirebird_.push_back(b.pasta);
            conexao_ = b.conexao;
            servidorIni_ = conexao_.substr(conexao_.find("DBNAME=") + 7);
        }
        auto c = teste::abrir(conexao_);
        for (const char* s : {"schema.sql", "demo_config.sql", "demo_dados.sql"})
            teste::executarScript(*c, std::string(TECORA_SOURCE_DIR "/sql/") + s);
        c->Close();
        // Each workstation's INI file, naming the database and the shared customs folder.
        for (const char* e : {"A", "B"}) {
            const std::string pasta = raiz_ + e + "/";
            std::ofstream(pasta + "MIRABE.INI", std::ios::binary)
                << teste::secaoTecora(pasta + "travas")
                << "[Dados]\r\nDATABASE=" << GetParam().tipoBanco << "\r\nSERVER=" << servidorIni_
                << "\r\nDovane=" << raiz_ << "dovane/\r\nDados=" << pasta << "\r\n"
                << (sqlServer() ? "[DADOS]\r\nUSER_DB=sa\r\nPASS_DB=" +
                                      variavel("TECORA_PGSERVER_PASSWORD") + "\r\n"
                                : "");
        }
    }

    // The shared customs folder, fresh: 100 processes; returns those flagged for transfer.
    std::vector<std::string> novoDovane() {
        fs::remove_all(raiz_ + "dovane");
        amostra::Opcoes o;
        o.processos = 100;
        return amostra::gerarAmostra(raiz_ + "dovane", o).paraTransferir;
    }

    // A run of `job` at workstation `estacao` in its own environment.
    teste::Programa programa(const std::string& estacao, const std::string& job,
                             const teste::Ambiente& extra = {}, bool ensaio = false) {
        const std::string pasta = raiz_ + estacao + "/";
        teste::Ambiente ambiente = {{"TECORA_*", std::nullopt},
                                    {"XDG_STATE_HOME", pasta + "estado"},
                                    {"XDG_CONFIG_HOME", pasta + "config"},
                                    {"TMPDIR", pasta + "tmp"}};
        if (sqlServer()) ambiente.insert(kAmbienteSqlServer.begin(), kAmbienteSqlServer.end());
        for (const auto& [k, v] : extra) ambiente[k] = v;
        teste::Programa p{.binario = pasta + "bin/tecora",
                          .argumentos = {pasta + "MIRABE.INI|" + job},
                          .ambiente = ambiente,
                          .pasta = pasta};
        if (ensaio) p.argumentos.insert(p.argumentos.begin(), "--dry-run");
        return p;
    }
    // The last block of a workstation's run log.
    std::string ultimoBloco(const std::string& estacao) {
        std::string log = teste::lerArquivo(raiz_ + estacao + "/estado/tecora/tecora.log");
        size_t p = std::string::npos;
        for (const char* inicio : {"=== execução ", "=== ensaio "}) {
            size_t q = log.rfind(inicio);
            if (q != std::string::npos && (p == std::string::npos || q > p)) p = q;
        }
        return p == std::string::npos ? "" : log.substr(p);
    }

    std::string lista(size_t de, size_t ate) const {
        std::string r;
        for (size_t i = de; i < ate && i < processos_.size(); ++i) r += ":" + processos_[i];
        return r;
    }

    // What a workstation that tries for the guard now gets, without waiting.
    EstadoGuarda tentarGuarda() {
        GuardaExecucao g;
        return g.Adquirir(conexao_, 0);
    }

    // Movements by process and fee (count and amounts), and the balances they move.
    std::map<std::string, std::string> medir() {
        auto c = teste::abrir(conexao_);
        std::map<std::string, std::string> m;
        for (const auto& l : teste::linhas(
                 *c,
                 "SELECT REGISTRO, CODPLANOCONTAS, COUNT(*), SUM(VALOR) FROM MOVIMENTACAO "
                 "GROUP BY REGISTRO, CODPLANOCONTAS"))
            m["movimentos " + l.substr(0, l.find('|', l.find('|') + 1))] =
                l.substr(l.find('|', l.find('|') + 1) + 1);
        for (const auto& l :
             teste::linhas(*c, "SELECT CODIGOCHAVE, CODFILIAL, SALDO FROM CLIENTES"))
            m["saldo do cliente " + l.substr(0, l.rfind('|'))] = l.substr(l.rfind('|') + 1);
        for (const auto& l : teste::linhas(*c, "SELECT REGISTRO, SALDO FROM PROCESSOSABERTOS"))
            m["saldo do processo " + l.substr(0, l.rfind('|'))] = l.substr(l.rfind('|') + 1);
        c->Close();
        return m;
    }
    int movimentos(const std::string& registro) {
        auto c = teste::abrir(conexao_);
        int n = teste::valor(
                    *c, "SELECT COUNT(*) FROM MOVIMENTACAO WHERE REGISTRO = '" + registro + "'")
                    .toLong();
        c->Close();
        return n;
    }

    std::string raiz_, conexao_, servidorIni_;
    std::vector<std::string> processos_;

  private:
    std::vector<std::unique_ptr<VariavelDoTeste>> variaveis_;
    std::vector<std::string> pastasFirebird_;
    int bancos_ = 0;
};

const char* const kAvisoEspera = "Tecora: outra estação executa um job desta instalação";

// While A's job runs (a dry run, held at its first process, on a database that has no guard row
// yet), B gives up on each job after its bounded wait with status 4 and says why in its run log;
// with a longer wait B's job runs once A's has ended.
TEST_P(DuasEstacoes, WhileOneRunsAJobTheOtherWaitsThenGivesUpWith4OrRunsAfterIt) {
    teste::Programa pa = programa("A", "IMP_DESPESAS" + lista(0, 1),
                                  {{"TECORA_TESTE_PAUSA_PROCESSO", "processo:1"}}, true);
    pa.entradaAberta = true;
    teste::EmExecucao a(pa);
    ASSERT_TRUE(a.esperarLinha("pausa processo")) << a.esperarFim().saida;
    EXPECT_EQ(tentarGuarda(), EstadoGuarda::OutraEstacao);

    const std::string despesasB = "IMP_DESPESAS" + lista(1, 2);
    const struct {
        std::string job;
        bool ensaio;
    } casos[] = {{despesasB, false},
                 {"IMP_PROCESSO" + lista(1, 2), false},
                 {"ACON2000_FATURAMENTO", false},
                 {"ACON2000_LANCAMENTOS", false},
                 {despesasB, true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.job + (c.ensaio ? " (dry run)" : ""));
        auto r = teste::rodar(programa("B", c.job, {{"TECORA_ESPERA_EXECUCAO_S", "1"}}, c.ensaio));
        EXPECT_EQ(r.status, 4) << r.saida;
        EXPECT_NE(r.saida.find(kAvisoEspera), std::string::npos) << r.saida;
        std::string bloco = ultimoBloco("B");
        EXPECT_NE(bloco.find("outra estação executa um job desta instalação; esperou "),
                  std::string::npos)
            << bloco;
        EXPECT_NE(bloco.find(" status 4\n"), std::string::npos) << bloco;
    }
    EXPECT_EQ(movimentos(processos_[1]), 0);

    teste::EmExecucao b(programa("B", despesasB, {{"TECORA_ESPERA_EXECUCAO_S", "600"}}));
    ASSERT_TRUE(b.esperarLinha(kAvisoEspera)) << b.esperarFim().saida;
    a.continuar();
    auto ra = a.esperarFim();
    EXPECT_EQ(ra.status, 0) << ra.saida;
    auto rb = b.esperarFim();
    EXPECT_EQ(rb.status, 0) << rb.saida;
    std::string bloco = ultimoBloco("B");
    EXPECT_NE(bloco.find("outra estação executava um job desta instalação; esperou "),
              std::string::npos)
        << bloco;
    EXPECT_EQ(movimentos(processos_[0]), 0);
    EXPECT_GT(movimentos(processos_[1]), 0);
    EXPECT_EQ(tentarGuarda(), EstadoGuarda::Obtida);
}

// The same fee import started on both workstations at once posts each fee once: the
// movements and balances are those one run leaves on the same data.
TEST_P(DuasEstacoes, SameFeeImportOnBothAtOnceLeavesWhatOneRunLeaves) {
    const std::string job = "IMP_DESPESAS" + lista(0, processos_.size());
    const auto antes = medir();
    auto sozinha = teste::rodar(programa("A", job));
    ASSERT_EQ(sozinha.status, 0) << sozinha.saida;
    const auto umaVez = medir();
    ASSERT_NE(umaVez, antes);

    novoBanco();
    ASSERT_EQ(novoDovane(), processos_);
    ASSERT_EQ(medir(), antes);
    const teste::Ambiente espera = {{"TECORA_ESPERA_EXECUCAO_S", "600"}};
    teste::EmExecucao a(programa("A", job, espera));
    teste::EmExecucao b(programa("B", job, espera));
    auto ra = a.esperarFim();
    auto rb = b.esperarFim();
    EXPECT_EQ(ra.status, 0) << ra.saida;
    EXPECT_EQ(rb.status, 0) << rb.saida;
    const auto ambas = medir();
    for (const auto& [chave, valor] : umaVez) {
        auto d = ambas.find(chave);
        EXPECT_TRUE(d != ambas.end() && d->second == valor)
            << chave << ": one run " << valor << ", both "
            << (d == ambas.end() ? "<none>" : d->second);
    }
    for (const auto& [chave, valor] : ambas)
        EXPECT_TRUE(umaVez.count(chave)) << chave << ": " << valor << " only after both";
}

// A killed while its job holds the guard: the server ends its session and lets the row go,
// and B's job runs.
TEST_P(DuasEstacoes, AWorkstationKilledInItsJobDoesNotKeepTheOthersOut) {
    const std::string job = "IMP_DESPESAS" + lista(0, 1);
    teste::Programa pa = programa("A", job, {{"TECORA_TESTE_PAUSA_PROCESSO", "processo:1"}});
    pa.entradaAberta = true;
    teste::EmExecucao a(pa);
    ASSERT_TRUE(a.esperarLinha("pausa processo")) << a.esperarFim().saida;
    ASSERT_EQ(tentarGuarda(), EstadoGuarda::OutraEstacao);
    a.matar();
    auto ra = a.esperarFim();
    EXPECT_TRUE(ra.morto) << ra.saida;

    auto rb = teste::rodar(programa("B", job, {{"TECORA_ESPERA_EXECUCAO_S", "600"}}));
    EXPECT_EQ(rb.status, 0) << rb.saida;
    EXPECT_GT(movimentos(processos_[0]), 0);
    EXPECT_EQ(tentarGuarda(), EstadoGuarda::Obtida);
}

INSTANTIATE_TEST_SUITE_P(, DuasEstacoes,
                         ::testing::Values(Servidor{"FirebirdServidor", "FIREBIRD"},
                                           Servidor{"SqlServerOdbc", "SQLSERVER"}),
                         [](const ::testing::TestParamInfo<Servidor>& i) {
                             return std::string(i.param.nome);
                         });

}  // namespace
