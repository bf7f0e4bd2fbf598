// The two ACON2000 jobs on an embedded database, each against a floor measured in the same
// run: the same SELECT statements the job sends, replayed directly through the driver.
// Usage: bench_export [processes] [movements]   (defaults 10000 and 20000)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/driver.h"
#include "ado/script.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "db/procedimentos.h"
#include "export/interface_acon.h"
#include "repeticao.h"

using namespace tecora;
namespace fs = std::filesystem;

namespace {

// Reads the whole file byte for byte into a string; binary mode means no newline translation.
std::string ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double segundos(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    // Sizes come from the first two arguments, and a missing argument keeps its default.
    const int processos = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int movimentos = argc > 2 ? std::atoi(argv[2]) : 20000;
    // mkdtemp needs a writable array ending in XXXXXX, which it replaces in place with a unique
    // name. If it fails, the bench exits with 1 before creating anything.
    char modelo[] = "/tmp/tecora_bench_XXXXXX";
    if (!mkdtemp(modelo)) return 1;
    const std::string dir = std::string(modelo) + "/";
    fs::create_directory(dir + "saida");
    const std::string ini = dir + "MIRABE.INI";
    // The ini is handed to each job. Its Dados key points at saida/, the directory whose entries
    // are counted at the end as files written.
    std::ofstream(ini) << "[Dados]\nDados=" << dir << "saida/\n";
    try {
        const std::string banco = dir + "bench.fdb";
        // Creates an empty Firebird database file. The same SYSDBA password then goes into the
        // ODBC connection string.
        ado::driver::criarBancoFirebird({banco, "SYSDBA", SenhaFirebird(false)});
        Execucao c;
        c.tipoBanco = "FIREBIRD";
        c.conexao = std::make_unique<ado::Connection>();
        c.conexao->ConnectionString =
            "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" + SenhaFirebird(false) +
            ";DBNAME=" + banco;
        c.conexao->Open();
        ExecutarScriptSql(*c.conexao, ler(TECORA_SOURCE_DIR "/sql/schema.sql"));
        ExecutarScriptSql(*c.conexao, ler(TECORA_SOURCE_DIR "/sql/demo_config.sql"));
        VerConfigPlanoContas(c);
        // Fixed data for the payables side: client 5, ACON2000 links for that client, for branch 1
        // and for supplier 20, and process P001 with FATURADO 0, which every bulk movement below
        // points at.
        const char* dados[] = {
            "INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOME, CGC_CPF) VALUES (5, 1, 'ACME', "
            "'1')",
            "INSERT INTO VINCULOS VALUES (1, 5, 'ACON2000', 'CLIENTES', '5', 'C5', NULL, '')",
            "INSERT INTO VINCULOS VALUES (1, 0, 'ACON2000', 'FILIAIS', '1', 'F01', NULL, '')",
            "INSERT INTO VINCULOS VALUES (0, 0, 'ACON2000', 'FORNECEDORES', '20', 'F20', NULL, '')",
            "INSERT INTO FORNECEDORES (CODIGO, NOME) VALUES (20, 'FORN')",
            "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
            "FATURADO) VALUES ('P001', 'REF', 5, 1, 0)",
            "INSERT INTO DADOSPROCESSO (REGISTRO) VALUES ('P001')",
        };
        for (const char* s : dados) c.conexao->Execute(s);
        // Builds the receivables load on the server in one statement. For each i it writes process
        // 'B' plus i padded to six digits (i = 3 gives B000003) with FATURADO -1, and its
        // DadosProcesso row with invoice i + 1. It also writes one movement coded 1000000 + i with
        // flag 'N', and five entries coded i * 5 + k for k from 0 to 4. Those entries go on
        // account 2, except k = 4 on account 31, and are valued 10.5 + k.
        c.conexao->Execute(
            "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE r VARCHAR(20); DECLARE k INTEGER; "
            "BEGIN WHILE (i < " +
            std::to_string(processos) +
            ") DO BEGIN r = 'B' || LPAD(i, 6, '0'); "
            "INSERT INTO PROCESSOSABERTOS (REGISTRO, REFERENCIA, CODIGOCLIENTE, CODFILIALCLIENTE, "
            "FATURADO) VALUES (:r, 'REF ' || :i, 5, 1, -1); "
            "INSERT INTO DADOSPROCESSO (REGISTRO, NR_FATURA, DATA_FATURA, NR_DEMONSTRATIVO, "
            "DATA_HORA_ALTERACAO) VALUES (:r, :i + 1, '2024-03-15', 0, '20240315100000'); "
            "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, "
            "FLAG_INTEGRACAO) VALUES (1000000 + :i, :r, 4, -1, 0, 'N'); "
            "k = 0; WHILE (k < 5) DO BEGIN INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, "
            "CODPLANOCONTAS, VALOR, NR_FATURA, NR_DEMONSTRATIVO, NR_AVISO) VALUES (:i * 5 + :k, "
            ":r, "
            "IIF(:k = 4, 31, 2), 10.5 + :k, :i + 1, 0, 0); k = k + 1; END "
            "i = i + 1; END END");
        // Payables load: movements coded 0 to movimentos - 1 on P001, account 101, supplier 20,
        // flag 'S'. These codes stay clear of the 1000000 + i codes above while movimentos is
        // below 1000000.
        c.conexao->Execute(
            "EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
            std::to_string(movimentos) +
            ") DO BEGIN INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, "
            "CODFORNECSERVICO, FLAG_INTEGRACAO, DATAEMISSAO) VALUES (:i, 'P001', 101, -12.5, 20, "
            "'S', '2024-03-10'); i = i + 1; END END");

        // Each job runs with every statement it sends recorded; its floor is the same SELECT
        // statements alone, through the driver, on a copy of the database as the job found it.
        bench::Comandos comandosF, comandosL;
        // Runs one job with tracing on. The connection is closed first so the copied database file
        // is complete. The copy is taken before the job, so its floor replays on the data the job
        // found.
        auto rodar = [&](bench::Comandos& comandos, const std::string& copia, auto job) {
            c.conexao->Close();
            fs::copy_file(banco, copia);
            // The trace refers to this run's vector by reference, so it must not stay installed
            // once the run ends.
            c.conexao->Rastro = [&](const ado::Connection::Comando& k) { comandos.push_back(k); };
            c.conexao->Open();
            auto t0 = std::chrono::steady_clock::now();
            job(c, ini);
            double s = segundos(t0);
            c.conexao->Close();
            // Cleared so later statements, such as the other job's, are not appended to this job's
            // vector.
            c.conexao->Rastro = nullptr;
            c.conexao->Open();
            return s;
        };
        // The receivables job runs first, and the payables copy is taken after it, so that copy
        // includes whatever the receivables job changed.
        double jobF = rodar(comandosF, dir + "pisoF.fdb", GerarArquivo_ACON2000_FATURA);
        double jobL = rodar(comandosL, dir + "pisoL.fdb", GerarArquivo_ACON2000_LANCAMENTOS);
        // Both floors are replayed after both jobs, each on its own copy.
        double pisoF = bench::repetir(comandosF, dir + "pisoF.fdb", true);
        double pisoL = bench::repetir(comandosL, dir + "pisoL.fdb", true);

        size_t arquivos = 0;
        // Counts every entry in saida, whichever job wrote it.
        for (const auto& e : fs::directory_iterator(dir + "saida")) (void)e, ++arquivos;
        std::printf(
            "receivables: %d invoiced processes x 5 charges: job %.2f s, SELECT floor %.2f s, "
            "ratio %.2f\n",
            processos, jobF, pisoF, jobF / pisoF);
        std::printf("payables: %d pending movements: job %.2f s, SELECT floor %.2f s, ratio %.2f\n",
                    movimentos, jobL, pisoL, jobL / pisoL);
        // relatorio holds the problems reported by both jobs, since they share one Execucao.
        std::printf("files written: %zu, problems reported: %d\n", arquivos, c.relatorio.Erros());
        c.conexao->Close();
    } catch (const VbError& e) {
        std::fprintf(stderr, "bench_export: erro %d - %s\n", e.numero(), e.descricao().c_str());
        fs::remove_all(dir);
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
