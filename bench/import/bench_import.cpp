// IMP_PROCESSO for all flagged processes, as a ratio to replaying the statements it issues
// directly through the driver in the same run. Usage: bench_import [--sqlserver] [processes...]
// (default 10000 100000); --sqlserver runs it on the SQLSERVER kind through ODBC (see
// banco_bench.h).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ado/script.h"
#include "banco_bench.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "dovane_gerador.h"
#include "import/processos.h"
#include "platform/ui.h"
#include "processos_bench.h"
#include "repeticao.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using bench::cod;
using bench::kClientes;
using bench::reg;

// Reads a whole file byte for byte into a string.
std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fresh database with the schema, the sample configuration and the clients.
std::unique_ptr<ado::Connection> novoBanco(const std::string& cs) {
    // The connection is returned open; main closes it at once, before the floor copy is taken.
    auto c = std::make_unique<ado::Connection>();
    c->ConnectionString = cs;
    c->Open();
    for (const char* script : {"/sql/schema.sql", "/sql/demo_config.sql"})
        ExecutarScriptSql(*c, lerArquivo(std::string(TECORA_SOURCE_DIR) + script));
    // Clients 1 to kClientes on branch 1, one for each importer row written to RIIMPO.
    for (int i = 1; i <= kClientes; ++i)
        c->Execute("insert into Clientes (CodigoChave, CodFilial, Nome) values (" +
                   std::to_string(i) + ", 1, 'Cliente " + std::to_string(i) + "')");
    // One placeholder process, so ProcessosAbertos is not empty when the import starts.
    c->Execute("insert into ProcessosAbertos (Registro) values ('X0')");
    return c;
}

// Writes n process rows to RIREGI and kClientes importer rows to RIIMPO in dir.
void gerarDovane(const std::string& dir, int n) {
    std::vector<teste::RegistroDbf> regs, clientes;
    for (int i = 0; i < n; ++i) regs.push_back(bench::processo(i));
    for (int i = 0; i < kClientes; ++i) clientes.push_back(bench::importador(i));
    teste::gravarDovane(dir, {{"RIREGI", regs}, {"RIIMPO", clientes}});
}

}  // namespace

int main(int argc, char** argv) {
    fs::path raiz =
        fs::temp_directory_path() / ("tecora-bench-import-" + std::to_string(::getpid()));
    fs::create_directories(raiz);
    bench::BancoBench banco(argc, argv, raiz.string());
    std::vector<int> tamanhos;
    // Every argument is read as a size; if none is given, 10000 and 100000 run in turn.
    for (int i = 1; i < argc; ++i) tamanhos.push_back(std::atoi(argv[i]));
    if (tamanhos.empty()) tamanhos = {10000, 100000};
    // One guard serves all sizes. Its collected boxes are counted and then cleared after each
    // size.
    ui::ScriptedGuard caixas;
    for (int n : tamanhos) {
        fs::path dir = raiz / std::to_string(n);
        fs::remove_all(dir);
        fs::create_directories(dir / "dovane");
        std::string dovane = (dir / "dovane").string() + "/";
        gerarDovane(dovane, n);

        Execucao c;
        c.tipoBanco = banco.tipoBanco();
        c.dirDovane = dovane;
        const std::string nome = std::to_string(n);
        std::string csJob = banco.criar("job" + nome);
        // Seeded and closed before the copy, so both databases start with the same data.
        novoBanco(csJob)->Close();
        // The floor runs on an identical copy, with the statements the job sent.
        std::string csPiso = banco.copiar("job" + nome, "floor" + nome);
        bench::Comandos comandos;
        c.conexao = std::make_unique<ado::Connection>();
        c.conexao->ConnectionString = csJob;
        // Every statement the job sends is recorded for the replay.
        c.conexao->Rastro = [&](const ado::Connection::Comando& k) { comandos.push_back(k); };
        c.conexao->Open();
        auto t0 = std::chrono::steady_clock::now();
        // Imports from RIREGI in automatic mode with an empty string as the register argument.
        // Only this call is timed.
        ImportarProcessos(c, "", Origem::Riregi, ModoExecucao::Automatica);
        double job = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ado::Recordset rs;
        rs.CursorLocation = ado::adUseClient;
        // Counts the DadosProcesso rows the job left, reported beside the timing. The client
        // cursor fetches the single value.
        rs.Open("select count(*) from DadosProcesso", *c.conexao);
        std::string escritos = rs.Fields(size_t{0}).Value().toString();
        rs.Close();
        c.conexao->Close();
        // Closed and released before the replay, so the job's connection is gone while the floor
        // runs.
        c.conexao.reset();

        double piso = banco.repetir(comandos, csPiso);
        std::printf(
            "IMP_PROCESSO %s %d processes (%s data rows, %zu boxes): job %.2f s, "
            "%zu statements replayed %.2f s, ratio %.2f\n",
            c.tipoBanco.c_str(), n, escritos.c_str(), caixas->caixas.size(), job, comandos.size(),
            piso, job / piso);
        // Flushed so each size's line appears before the next, larger size starts.
        std::fflush(stdout);
        // Cleared so the next size reports only its own boxes.
        caixas->caixas.clear();
        fs::remove_all(dir);
    }
    fs::remove_all(raiz);
    return 0;
}
