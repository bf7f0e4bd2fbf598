// IMP_DESPESAS fee pass over N processes (15 fees and 3 other expenses each) on an embedded
// Firebird database, against the floor of replaying the same statements straight through the
// driver on an identical copy of the database, in the same run.
//   bench_despesas [--sqlserver] [processos=2000]
// --sqlserver runs it on the SQLSERVER kind through ODBC (see banco_bench.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ado/ado.h"
#include "ado/script.h"
#include "banco_bench.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "import/despesas.h"
#include "import/layout_dovane.h"
#include "platform/ui.h"
#include "repeticao.h"
#include "sample-dovane/amostra_dovane.h"

namespace fs = std::filesystem;
using namespace tecora;
using Relogio = std::chrono::steady_clock;

namespace {

// Reads the whole file into a string, which is then passed whole to ExecutarScriptSql.
std::string ler(const std::string& caminho) {
    std::ifstream in(caminho);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Seconds since a on the steady clock, as a double, so changes to the wall clock during a run
// cannot skew the timings.
double segundos(Relogio::time_point a) {
    return std::chrono::duration<double>(Relogio::now() - a).count();
}

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps concurrent runs in separate temporary directories. The customs tables
    // are written under dovane/ here, and dir is also handed to BancoBench.
    std::string dir =
        (fs::temp_directory_path() / ("tecora-bench-despesas-" + std::to_string(::getpid())))
            .string();
    // Clears anything left by an earlier run that had the same process id.
    fs::remove_all(dir);
    fs::create_directories(dir + "/dovane");
    bench::BancoBench banco(argc, argv, dir);
    // Number of processes. Each process gets 15 fee fields and 3 other-expense rows, so n = 2000
    // gives 6000 RIPREC rows.
    int n = argc > 1 ? std::atoi(argv[1]) : 2000;
    const std::string raiz = TECORA_SOURCE_DIR;

    // Creates the job's database and returns its connection string. The replay copy is taken from
    // it only after all seed data is in.
    std::string a = banco.criar("job");
    {
        ado::Connection c;
        c.ConnectionString = a;
        c.Open();
        ExecutarScriptSql(c, ler(raiz + "/sql/schema.sql"));
        // All seed rows go in one transaction, committed before the replay copy is taken.
        c.BeginTrans();
        c.Execute(
            "insert into Clientes (CodigoChave, CodFilial, Nome, Saldo, PgCliente) values (1, 1, "
            "'Cliente', 0, 0)");
        c.Execute("insert into CONFIGMIRABE (Nota, CODCONTA) values ('', 1)");
        c.Execute("insert into ContasBancarias (Codigo, Saldo) values (1, 0)");
        // One account configuration per fee, keyed by the procedure of each of the first 15 Taxas
        // entries, with codes 100 to 114.
        for (int k = 0; k < 15; ++k)
            c.Execute(
                "insert into cnpPlanoContasConfig (Procedimento, Codigo, ConfigCliente, pgcliente) "
                "values ('" +
                std::string(Taxas[static_cast<size_t>(k)].procedimento) + "', " +
                std::to_string(100 + k) + ", 0, 0)");
        // Other-expense codes D0, D1 and D2 map to plan accounts 200, 201 and 202. The RIPREC rows
        // below use exactly these codes.
        for (int k = 0; k < 3; ++k) {
            c.Execute("insert into PlanoContas (Codigo, Descricao) values (" +
                      std::to_string(200 + k) + ", 'Outra " + std::to_string(k) + "')");
            c.Execute("insert into ConfigOutrasDespesas (CodDovane, CodPlanoContas) values ('D" +
                      std::to_string(k) + "', " + std::to_string(200 + k) + ")");
        }
        // Processes are registered as 100001 through 100000 + n, all for client 1. The customs
        // rows and the job's list use the same numbers.
        for (int p = 1; p <= n; ++p)
            c.Execute(
                "insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) "
                "values ('" +
                std::to_string(100000 + p) + "', 1, 1, 0)");
        c.CommitTrans();
        c.Close();
    }
    {
        // RIREGI gets one row per process carrying all 15 fee fields. RIPREC gets three rows per
        // process, one per other-expense code, valued 5, 6 and 7.
        std::vector<amostra::Registro> riregi, riprec;
        for (int p = 1; p <= n; ++p) {
            const std::string registro = std::to_string(100000 + p);
            amostra::Registro r = {
                {"REGISTRO", registro}, {"NR_DI", "0123456789"}, {"DATA", "20240315"}};
            // Fee k of process p is (10 + k), a point, then p % 100. For p = 7 and k = 2 this
            // gives "12.7", and for p = 100 and k = 0 it gives "10.0".
            for (int k = 0; k < 15; ++k)
                r[Taxas[static_cast<size_t>(k)].campo] =
                    std::to_string(10 + k) + "." + std::to_string(p % 100);
            riregi.push_back(r);
            for (int k = 0; k < 3; ++k)
                riprec.push_back({{"REGISTRO", registro},
                                  {"COD_DESP", "D" + std::to_string(k)},
                                  {"VALOR", std::to_string(5 + k)}});
        }
        amostra::gravarTabela(dir + "/dovane", TabelaDovanePorNome("RIREGI"), riregi);
        amostra::gravarTabela(dir + "/dovane", TabelaDovanePorNome("RIPREC"), riprec);
    }
    // The replay copy is taken before the job runs, so the floor replays the statements on the
    // database exactly as the job found it.
    std::string b = banco.copiar("job", "replay");

    // The job, with every statement it sends recorded.
    std::vector<ado::Connection::Comando> comandos;
    // Boxes the job raises are collected in caixas instead of being shown, and any one of them
    // fails the run below.
    ui::ScriptedGuard caixas;
    Execucao c;
    c.tipoBanco = banco.tipoBanco();
    c.dirDovane = dir + "/dovane/";
    c.conexao = std::make_unique<ado::Connection>();
    c.conexao->ConnectionString = a;
    // Every statement the connection sends is appended to comandos, which becomes the replay
    // script.
    c.conexao->Rastro = [&](const ado::Connection::Comando& k) { comandos.push_back(k); };
    c.conexao->Open();
    std::string lista;
    // A semicolon-separated list of all registers, for example "100001;100002" for n = 2.
    for (int p = 1; p <= n; ++p) lista += (p > 1 ? ";" : "") + std::to_string(100000 + p);
    // Only the job itself is timed; opening the connection falls outside the measurement.
    auto t0 = Relogio::now();
    ImportarLanctos(c, lista, ExecucaoDespesas::Automatica);
    double job = segundos(t0);
    c.conexao->Close();
    // A box means the job stopped on a problem, so its timing would not be comparable. The first
    // message is printed and the bench exits with status 1.
    if (!caixas->caixas.empty()) {
        std::fprintf(stderr, "the job reported: %s\n", caixas->caixas[0].texto.c_str());
        return 1;
    }

    // The floor: the same statements straight through the driver, rows fetched.
    double piso = banco.repetir(comandos, b);
    std::printf("IMP_DESPESAS fee pass, %s, %d processes, %zu statements\n", c.tipoBanco.c_str(), n,
                comandos.size());
    // A ratio above 1 is what the job costs beyond sending its own statements; the target is at
    // most 1.5.
    std::printf("  job      %8.3f s\n  replay   %8.3f s\n  ratio    %8.2f (goal <= 1.5)\n", job,
                piso, job / piso);
    fs::remove_all(dir);
    return 0;
}
