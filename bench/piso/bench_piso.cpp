// The two import jobs against the floor of their own writes: every INSERT, UPDATE and DELETE the
// job sent (captured by the connection's trace, with its parameters), replayed straight through
// the driver inside one transaction on an identical copy of the database, in the same run; once
// as the driver runs them (a statement with parameters prepared once) and once with every
// statement prepared anew (TECORA_PREPARADOS=0 for the replay). The ratio job / floor is what
// the job costs beyond its writes.
//   bench_piso [--sqlserver] [--vezes K] [N ...]
// N processes (default 10000 100000) flagged in RIREGI for IMP_PROCESSO (of 200 importers the
// finance side has); then IMP_DESPESAS over the first N/10, three fees and one other expense
// each. K runs of each size (default 1); the medians are printed. --sqlserver runs on the
// SQLSERVER kind through ODBC (see banco_bench.h). TECORA_GRUPO_PROCESSOS and TECORA_GRUPO_MS
// set the process import's groups as they do for the program; TECORA_BENCH_PERFIL=K shows where
// each job spends its time by statement shape; TECORA_BENCH_PERF=FIFO writes "enable" and
// "disable" to a perf control fifo around each job (perf record --control fifo:FIFO -D -1), or
// around the one job TECORA_BENCH_PERF_JOB names.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "ado/script.h"
#include "banco_bench.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "dovane_gerador.h"
#include "import/despesas.h"
#include "import/processos.h"
#include "platform/ui.h"
#include "processos_bench.h"

namespace fs = std::filesystem;
using namespace tecora;
using Relogio = std::chrono::steady_clock;

namespace {

using bench::kClientes;
using bench::reg;

std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

double desde(Relogio::time_point t0) {
    return std::chrono::duration<double>(Relogio::now() - t0).count();
}

// The schema, the sample configuration (fee accounts included) and the importers' clients.
void prepararBanco(const std::string& cs) {
    ado::Connection c;
    c.ConnectionString = cs;
    c.Open();
    for (const char* script : {"/sql/schema.sql", "/sql/demo_config.sql"})
        ExecutarScriptSql(c, lerArquivo(std::string(TECORA_SOURCE_DIR) + script));
    c.BeginTrans();
    for (int i = 1; i <= kClientes; ++i)
        c.Execute("insert into Clientes (CodigoChave, CodFilial, Nome, Saldo, PgCliente) values (" +
                  std::to_string(i) + ", 1, 'Cliente " + std::to_string(i) + "', 0, 0)");
    // Not an empty table: the run of all processes asks for no start date.
    c.Execute("insert into ProcessosAbertos (Registro) values ('X0')");
    c.CommitTrans();
    c.Close();
}

// N flagged processes; the first N/10 with three fees and one other expense.
void gerarDovane(const std::string& dir, int n) {
    std::vector<teste::RegistroDbf> regs, clientes, despesas;
    for (int i = 0; i < n; ++i) {
        teste::RegistroDbf r = bench::processo(i);
        if (i < n / 10) {
            for (size_t k = 0; k < 3; ++k)
                r[Taxas[k].campo] = std::to_string(10 + k) + "." + std::to_string(i % 100);
            despesas.push_back({{"REGISTRO", reg(i)}, {"COD_DESP", "01"}, {"VALOR", "5"}});
        }
        regs.push_back(r);
    }
    for (int i = 0; i < kClientes; ++i) clientes.push_back(bench::importador(i));
    teste::gravarDovane(dir, {{"RIREGI", regs}, {"RIIMPO", clientes}, {"RIPREC", despesas}});
}

// TECORA_BENCH_PERFIL=K: after each job, the K statement shapes (literals blanked) that took
// the most time from their call until the job's next call.
const int perfil =
    std::getenv("TECORA_BENCH_PERFIL") ? std::atoi(std::getenv("TECORA_BENCH_PERFIL")) : 0;

std::string forma(const std::string& sql) {
    std::string f;
    for (size_t i = 0; i < sql.size(); ++i) {
        char ch = sql[i];
        if (ch == '\'') {
            size_t fim = sql.find('\'', i + 1);
            f += "'?'";
            i = fim == std::string::npos ? sql.size() : fim;
        } else if (std::isdigit(static_cast<unsigned char>(ch)) &&
                   (f.empty() || !std::isalnum(static_cast<unsigned char>(f.back())))) {
            while (i + 1 < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i + 1]))) ++i;
            f += '?';
        } else {
            f += ch;
        }
    }
    return f.substr(0, 110);
}

void mostrarPerfil(const bench::Comandos& comandos, const std::vector<Relogio::time_point>& t,
                   Relogio::time_point fim) {
    std::map<std::string, std::pair<double, long>> somas;
    const char* nomes[] = {"", "", "(begin)", "(commit)", "(rollback)"};
    for (size_t i = 0; i < comandos.size(); ++i) {
        auto ate = i + 1 < t.size() ? t[i + 1] : fim;
        auto& s = somas[comandos[i].sql.empty() ? nomes[comandos[i].tipo] : forma(comandos[i].sql)];
        s.first += std::chrono::duration<double>(ate - t[i]).count();
        s.second++;
    }
    std::vector<std::pair<std::string, std::pair<double, long>>> v(somas.begin(), somas.end());
    std::sort(v.begin(), v.end(),
              [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
    for (int i = 0; i < perfil && i < static_cast<int>(v.size()); ++i)
        std::printf("      %8.2f s %8ld x  %s\n", v[i].second.first, v[i].second.second,
                    v[i].first.c_str());
}

void perfControle(const char* job, const char* ordem) {
    const char* fifo = std::getenv("TECORA_BENCH_PERF");
    const char* so = std::getenv("TECORA_BENCH_PERF_JOB");
    if (!fifo || (so && std::strcmp(so, job) != 0)) return;
    std::ofstream f(fifo);
    f << ordem << '\n';
}

bool ehPontoSalvamento(const std::string& sql) {
    for (const char* p :
         {"SAVEPOINT", "SELECT 1; SAVEPOINT", "RELEASE SAVEPOINT", "ROLLBACK TO SAVEPOINT",
          "IF @@TRANCOUNT", "SAVE TRANSACTION", "ROLLBACK TRANSACTION"})
        if (sql.rfind(p, 0) == 0) return true;
    return false;
}

// The job's writes: its statements that are not queries, without its transaction calls and
// savepoints.
bench::Comandos escritas(const bench::Comandos& comandos) {
    bench::Comandos e;
    for (const auto& k : comandos)
        if (k.tipo == ado::Connection::Comando::Execucao && !ehPontoSalvamento(k.sql))
            e.push_back(k);
    return e;
}

// Seconds to run `comandos` inside one transaction on the database of `cs`. With `anew` the
// driver keeps no prepared statement (TECORA_PREPARADOS=0): every one is prepared anew, as for
// a job that builds each statement as text.
double piso(bench::BancoBench& banco, const bench::Comandos& comandos, const std::string& cs,
            bool anew) {
    bench::Comandos uma;
    uma.push_back({ado::Connection::Comando::Inicio, "", {}});
    uma.insert(uma.end(), comandos.begin(), comandos.end());
    uma.push_back({ado::Connection::Comando::Confirmacao, "", {}});
    if (anew) ::setenv("TECORA_PREPARADOS", "0", 1);
    double s = banco.repetir(uma, cs);
    if (anew) ::unsetenv("TECORA_PREPARADOS");
    return s;
}

struct Medida {
    double job = 0, piso = 0, pisoNovo = 0;
    size_t escritas = 0;
    std::string resultado;
};

// One job on the database of `cs` with every statement it sends recorded.
template <class F>
Medida medir(const char* nome, bench::BancoBench& banco, const std::string& tipoBanco,
             const std::string& dovane, const std::string& cs, const std::string& csPiso,
             const std::string& csPisoNovo, F&& job) {
    Execucao c;
    c.tipoBanco = tipoBanco;
    c.dirDovane = dovane;
    bench::Comandos comandos;
    std::vector<Relogio::time_point> quando;
    c.conexao = std::make_unique<ado::Connection>();
    c.conexao->ConnectionString = cs;
    c.conexao->Rastro = [&](ado::Connection::Comando&& k) {
        comandos.push_back(std::move(k));
        if (perfil > 0) quando.push_back(Relogio::now());
    };
    c.conexao->Open();
    perfControle(nome, "enable");
    auto t0 = Relogio::now();
    job(c);
    Medida m;
    m.job = desde(t0);
    perfControle(nome, "disable");
    if (perfil > 0) mostrarPerfil(comandos, quando, Relogio::now());
    c.conexao->Close();
    c.conexao.reset();
    auto e = escritas(comandos);
    m.escritas = e.size();
    // What the job left to write back reaches the disk before the floors are timed.
    ::sync();
    m.piso = piso(banco, e, csPiso, false);
    ::sync();
    m.pisoNovo = piso(banco, e, csPisoNovo, true);
    return m;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string contar(const std::string& cs, const std::string& consulta) {
    ado::Connection c;
    c.ConnectionString = cs;
    c.Open();
    ado::Recordset rs;
    rs.CursorLocation = ado::adUseClient;
    rs.Open(consulta, c);
    std::string n = rs.Fields(size_t{0}).Value().toString();
    rs.Close();
    c.Close();
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path raiz = fs::temp_directory_path() / ("tecora-bench-piso-" + std::to_string(::getpid()));
    fs::create_directories(raiz);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        ::setenv(v, raiz.c_str(), 1);
    bench::BancoBench banco(argc, argv, raiz.string());
    int vezes = 1;
    std::vector<int> tamanhos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--vezes") == 0 && i + 1 < argc)
            vezes = std::max(1, std::atoi(argv[++i]));
        else
            tamanhos.push_back(std::atoi(argv[i]));
    }
    if (tamanhos.empty()) tamanhos = {10000, 100000};
    ui::ScriptedGuard caixas;
    caixas->guardarJanelas = false;  // every progress step of a job would be kept
    const std::string tipo = banco.tipoBanco();
    for (int n : tamanhos) {
        fs::path dir = raiz / std::to_string(n);
        fs::remove_all(dir);
        fs::create_directories(dir / "dovane");
        const std::string dovane = (dir / "dovane").string() + "/";
        gerarDovane(dovane, n);
        const std::string nome = std::to_string(n);
        std::string csBase = banco.criar("base" + nome);
        prepararBanco(csBase);
        std::vector<double> razoes[2], razoesNovo[2], jobs[2], pisos[2], pisosNovos[2];
        for (int v = 0; v < vezes; ++v) {
            const std::string sufixo = nome + "_" + std::to_string(v);
            // IMP_PROCESSO on a copy of the base, its floor on another copy; the customs
            // tables are written anew for each run (the job flags them).
            if (v > 0) gerarDovane(dovane, n);
            std::string csJob = banco.copiar("base" + nome, "job" + sufixo);
            std::string csPiso = banco.copiar("base" + nome, "piso" + sufixo);
            std::string csPisoNovo = banco.copiar("base" + nome, "pisonovo" + sufixo);
            ::sync();
            Medida p = medir(
                "IMP_PROCESSO", banco, tipo, dovane, csJob, csPiso, csPisoNovo, [](Execucao& ex) {
                    ImportarProcessos(ex, "", Origem::Riregi, ModoExecucao::Automatica);
                });
            p.resultado = contar(csJob, "select count(*) from DadosProcesso") + " data rows";
            // IMP_DESPESAS over the first tenth, on the database the process import left.
            std::string lista;
            for (int i = 0; i < n / 10; ++i) lista += (i ? ";" : "") + reg(i);
            std::string csDespPiso = banco.copiar("job" + sufixo, "despiso" + sufixo);
            std::string csDespPisoNovo = banco.copiar("job" + sufixo, "despisonovo" + sufixo);
            ::sync();
            Medida d = medir(
                "IMP_DESPESAS", banco, tipo, dovane, csJob, csDespPiso, csDespPisoNovo,
                [&](Execucao& ex) { ImportarLanctos(ex, lista, ExecucaoDespesas::Automatica); });
            d.resultado = contar(csJob, "select count(*) from Movimentacao") + " movements";
            const Medida* m[2] = {&p, &d};
            const char* nomes[2] = {"IMP_PROCESSO", "IMP_DESPESAS"};
            for (int j = 0; j < 2; ++j) {
                jobs[j].push_back(m[j]->job);
                pisos[j].push_back(m[j]->piso);
                pisosNovos[j].push_back(m[j]->pisoNovo);
                razoes[j].push_back(m[j]->job / m[j]->piso);
                razoesNovo[j].push_back(m[j]->job / m[j]->pisoNovo);
                std::printf(
                    "%s %s N=%d run %d: job %.2f s; its %zu writes in one transaction %.2f s "
                    "(ratio %.2f), each prepared anew %.2f s (ratio %.2f); %s, %zu boxes\n",
                    nomes[j], tipo.c_str(), n, v + 1, m[j]->job, m[j]->escritas, m[j]->piso,
                    m[j]->job / m[j]->piso, m[j]->pisoNovo, m[j]->job / m[j]->pisoNovo,
                    m[j]->resultado.c_str(), caixas->caixas.size());
                std::fflush(stdout);
            }
            for (const auto& b : caixas->caixas)
                std::printf("  box: %s\n", b.texto.substr(0, 160).c_str());
            caixas->caixas.clear();
            if (tipo == "FIREBIRD")
                for (const char* f : {"job", "piso", "pisonovo", "despiso", "despisonovo"})
                    fs::remove(raiz / (std::string(f) + sufixo + ".fdb"));
        }
        const char* nomes[2] = {"IMP_PROCESSO", "IMP_DESPESAS"};
        for (int j = 0; j < 2; ++j)
            std::printf(
                "%s %s N=%d median of %d: job %.2f s; floor %.2f s (ratio %.2f), floor "
                "prepared anew %.2f s (ratio %.2f)\n",
                nomes[j], tipo.c_str(), n, vezes, mediana(jobs[j]), mediana(pisos[j]),
                mediana(razoes[j]), mediana(pisosNovos[j]), mediana(razoesNovo[j]));
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    fs::remove_all(raiz);
    return 0;
}
