// How the jobs' cost grows: with their own work, and with the history the database holds.
//   bench_crescimento [N ...]          the four jobs, each through the command line as an
//                                      installation starts it, on N processes (N/2 invoiced, N/2
//                                      with a pending payable, N/10 posting fees); the time at
//                                      each size and the growth between sizes (default 1000
//                                      10000 100000)
//   bench_crescimento --sem-imp-processo [N ...]
//                                      the same, with the processes' rows written by SQL
//                                      instead of by IMP_PROCESSO (which is not measured)
//   TECORA_BENCH_PERFIL=K              after each job, its K statement shapes (numbers and quoted
//                                      texts blanked) that took the most time until the next call
//   bench_crescimento --historico [M]  IMP_DESPESAS of the three sample processes on the sample
//                                      installation, as a ratio to an empty history, with M
//                                      earlier movements and M earlier postings (default
//                                      1000000), without and with sql/indices_opcionais.sql
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ado/ado.h"
#include "ado/script.h"
#include "db/banco.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "import/despesas.h"
#include "import/layout_dovane.h"
#include "platform/ui.h"
#include "processos_bench.h"
#include "sample-dovane/amostra_dovane.h"
#include "startup/sub_main.h"

namespace fs = std::filesystem;
using namespace tecora;
using Relogio = std::chrono::steady_clock;

namespace {

using bench::cod;
using bench::kClientes;
using bench::reg;

// TECORA_BENCH_TAXAS: at most this many processes in the fee run (to look at one job alone).
const int taxasMax =
    std::getenv("TECORA_BENCH_TAXAS") ? std::atoi(std::getenv("TECORA_BENCH_TAXAS")) : 0;
const int perfil =
    std::getenv("TECORA_BENCH_PERFIL") ? std::atoi(std::getenv("TECORA_BENCH_PERFIL")) : 0;

// A statement with its literals blanked, so the per-row forms of one statement add up.
std::string forma(const std::string& sql) {
    std::string f;
    for (size_t i = 0; i < sql.size(); ++i) {
        char ch = sql[i];
        if (ch == '\'') {
            size_t fim = sql.find('\'', i + 1);
            while (fim != std::string::npos && fim + 1 < sql.size() && sql[fim + 1] == '\'')
                fim = sql.find('\'', fim + 2);
            f += "'?'";
            i = fim == std::string::npos ? sql.size() : fim;
        } else if (std::isdigit(static_cast<unsigned char>(ch)) &&
                   (f.empty() || !std::isalnum(static_cast<unsigned char>(f.back())))) {
            while (i + 1 < sql.size() &&
                   (std::isdigit(static_cast<unsigned char>(sql[i + 1])) || sql[i + 1] == '.'))
                ++i;
            f += '?';
        } else {
            f += ch;
        }
    }
    return f.substr(0, 150);
}

// The time from each call the job sends to the driver until its next one, by statement shape.
struct Perfil {
    struct Soma {
        double segundos = 0;
        long vezes = 0;
    };
    std::map<std::string, Soma> somas;
    std::string ultima;
    Relogio::time_point desde;

    void registrar(const ado::Connection::Comando& k) {
        auto agora = Relogio::now();
        if (!ultima.empty())
            somas[ultima].segundos += std::chrono::duration<double>(agora - desde).count();
        const char* nomes[] = {"", "", "(begin)", "(commit)", "(rollback)"};
        ultima = k.sql.empty() ? nomes[k.tipo] : forma(k.sql);
        somas[ultima].vezes++;
        desde = agora;
    }
    std::string texto(int k) const {
        std::string t;
        std::vector<std::pair<std::string, Soma>> v(somas.begin(), somas.end());
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return a.second.segundos > b.second.segundos;
        });
        for (int i = 0; i < k && i < static_cast<int>(v.size()); ++i) {
            char linha[400];
            std::snprintf(linha, sizeof linha, "      %8.2f s %8ld x  %s\n", v[i].second.segundos,
                          v[i].second.vezes, v[i].first.c_str());
            t += linha;
        }
        return t;
    }
};

std::string ler(const std::string& caminho) {
    std::ifstream in(caminho, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string conexao(const std::string& arquivo) {
    return "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=" + SenhaFirebird(false) +
           ";DBNAME=" + arquivo;
}

// A new database file with the project's scripts run on it; the connection stays open.
std::unique_ptr<ado::Connection> novoBanco(const std::string& arquivo,
                                           const std::vector<std::string>& scripts) {
    ado::CreateFirebirdDatabase(conexao(arquivo));
    auto c = std::make_unique<ado::Connection>();
    c->ConnectionString = conexao(arquivo);
    c->Open();
    for (const auto& s : scripts)
        ExecutarScriptSql(*c, ler(std::string(TECORA_SOURCE_DIR) + "/sql/" + s));
    return c;
}

std::unique_ptr<ado::Connection> abrir(const std::string& arquivo) {
    auto c = std::make_unique<ado::Connection>();
    c->ConnectionString = conexao(arquivo);
    c->Open();
    return c;
}

double contar(ado::Connection& c, const std::string& consulta) {
    ado::Recordset rs;
    rs.CursorLocation = ado::adUseClient;
    rs.Open(consulta, c);
    double n = rs.Fields(size_t{0}).Value().toDouble();
    rs.Close();
    return n;
}

// The installation's INI file, pointing at `banco`.
void gravarIni(const std::string& ini, const std::string& banco, const std::string& dovane,
               const std::string& saida) {
    std::ofstream(ini) << "[TECORA]\r\nVERSAO=" << VersaoTexto()
                       << "\r\n\r\n[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << banco
                       << "\r\nDovane=" << dovane << "\r\nDados=" << saida << "\r\n";
}

struct Medida {
    double segundos = 0;
    int status = 0;
    std::string perfil;
};

// One run of the program on its command line, as the family's programs start it.
Medida rodar(const std::string& ini, const std::string& job) {
    Execucao ex;
    Perfil p;
    if (perfil > 0) {
        // The program opens the connection it finds in place.
        ex.conexao = std::make_unique<ado::Connection>();
        ex.conexao->Rastro = [&p](const ado::Connection::Comando& k) { p.registrar(k); };
    }
    auto t0 = Relogio::now();
    int status = Executar(ex, LerPedido(ini + "|" + job), false);
    Medida m{std::chrono::duration<double>(Relogio::now() - t0).count(), status, {}};
    if (perfil > 0) m.perfil = p.texto(perfil);
    return m;
}

// N flagged processes of 200 importers; the first N/10 with three fees and one other expense.
void gerarDovane(const std::string& dir, int n) {
    std::vector<amostra::Registro> riregi, riimpo, riprec;
    for (int i = 0; i < n; ++i) {
        amostra::Registro r = bench::processo(i);
        if (i < n / 10) {
            for (size_t k = 0; k < 3; ++k)
                r[Taxas[k].campo] = std::to_string(10 + k) + "." + std::to_string(i % 100);
            riprec.push_back({{"REGISTRO", reg(i)}, {"COD_DESP", "01"}, {"VALOR", "5"}});
        }
        riregi.push_back(r);
    }
    for (int i = 0; i < kClientes; ++i) riimpo.push_back(bench::importador(i));
    // The rest of the customs table set, empty, as an installation has it.
    for (const auto& [nome, registros] : amostra::dadosAmostra({1}))
        if (nome != "RIREGI" && nome != "RIIMPO" && nome != "RIPREC")
            amostra::gravarTabela(dir, TabelaDovanePorNome(nome), {});
    amostra::gravarTabela(dir, TabelaDovanePorNome("RIREGI"), riregi);
    amostra::gravarTabela(dir, TabelaDovanePorNome("RIIMPO"), riimpo);
    amostra::gravarTabela(dir, TabelaDovanePorNome("RIPREC"), riprec);
}

// The sample configuration, the importers with their links, a supplier and its link.
void prepararFinanceiro(const std::string& banco) {
    auto c = novoBanco(banco, {"schema.sql", "demo_config.sql"});
    c->Execute(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 1; BEGIN WHILE (i <= " + std::to_string(kClientes) +
        ") DO BEGIN INSERT INTO CLIENTES (CODIGOCHAVE, CODFILIAL, NOME, NOMERESUMIDO, CGC_CPF, "
        "SALDO, PGCLIENTE) VALUES (:i, 1, 'Cliente ' || :i, 'Cli ' || :i, '1', 0, 0); "
        "INSERT INTO VINCULOS VALUES (1, :i, 'ACON2000', 'CLIENTES', :i, 'CLI' || :i, "
        "'2024-01-02', ''); i = i + 1; END END");
    for (const char* s :
         {"INSERT INTO VINCULOS VALUES (1, 0, 'ACON2000', 'FILIAIS', '1', '01', '2024-01-02', '')",
          "INSERT INTO VINCULOS VALUES (0, 0, 'ACON2000', 'FORNECEDORES', '20', 'FOR0020', "
          "'2024-01-02', '')",
          "INSERT INTO FORNECEDORES (CODIGO, NOME) VALUES (20, 'Transportes')",
          // Not an empty table: the run of all processes asks for no start date.
          "INSERT INTO PROCESSOSABERTOS (REGISTRO) VALUES ('X0')"})
        c->Execute(s);
    c->Close();
}

// After the process import: the first half invoiced (two charges and a movement each), the
// second half with one payable pending integration.
void semearFinanceiro(const std::string& banco, int n) {
    auto c = abrir(banco);
    c->Execute(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE r VARCHAR(20); BEGIN WHILE (i < " +
        std::to_string(n) + ") DO BEGIN r = 'P' || (100000 + :i); IF (i < " +
        std::to_string(n / 2) +
        ") THEN BEGIN "
        "UPDATE PROCESSOSABERTOS SET FATURADO = -1 WHERE REGISTRO = :r; "
        "UPDATE DADOSPROCESSO SET NR_FATURA = :i + 1, DATA_FATURA = '2024-03-15', "
        "NR_DEMONSTRATIVO = 0, DATA_HORA_ALTERACAO = '20240315100000' WHERE REGISTRO = :r; "
        "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, LANCAMENTO, CODPLANOCONTAS, DATA, VALOR, "
        "PAGTOCOMISSARIA, CPMF, NR_DEMONSTRATIVO, NR_FATURA, NR_AVISO) VALUES (1000000 + 2 * :i, "
        ":r, 0, 2, '2024-03-15', 850, 0, 0, 0, :i + 1, 0); "
        "INSERT INTO LANCAMENTOS (CODIGO, REGISTRO, LANCAMENTO, CODPLANOCONTAS, DATA, VALOR, "
        "PAGTOCOMISSARIA, CPMF, NR_DEMONSTRATIVO, NR_FATURA, NR_AVISO) VALUES (1000001 + 2 * :i, "
        ":r, 0, 9, '2024-03-15', 120, 0, 0, 0, :i + 1, 0); "
        "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, NR_AVISO, "
        "FLAG_INTEGRACAO) VALUES (3000000 + :i, :r, 4, -1, 0, 'N'); END ELSE "
        "INSERT INTO MOVIMENTACAO (CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, CODFORNECSERVICO, "
        "FLAG_INTEGRACAO, DATAEMISSAO, DATAMOVTO) VALUES (3000000 + :i, :r, 101, -12.5, 20, 'S', "
        "'2024-03-10', '2024-03-10'); i = i + 1; END END");
    c->Close();
}

// The rows IMP_PROCESSO leaves for the N processes, written by SQL, for sizes at which the
// process import itself would take too long here.
void processosPorSql(const std::string& banco, int n) {
    auto c = abrir(banco);
    c->Execute(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE r VARCHAR(20); BEGIN WHILE (i < " +
        std::to_string(n) +
        ") DO BEGIN r = 'P' || (100000 + :i); "
        "INSERT INTO PROCESSOSABERTOS (REGISTRO, DATAABERTURA, REFERENCIA, TIPO, CODIGOCLIENTE, "
        "CODFILIALCLIENTE, SALDO, FATURADO) VALUES (:r, '2024-03-09', 'REF ' || :r, "
        "'Importação', MOD(:i, " +
        std::to_string(kClientes) +
        ") + 1, 1, 0, 0); "
        "INSERT INTO DADOSPROCESSO (REGISTRO, CODTIPOSERVICO, CODFILIALFAT, CODVIATRANSP, "
        "CODCOMISSAO, NR_DI, VEICULO) VALUES (:r, 1, 1, 1, 1, '2401234567', 'NAVIO'); "
        "i = i + 1; END END");
    c->Close();
}

int crescimento(const std::vector<int>& tamanhos, bool semImportacao) {
    ui::ScriptedGuard caixas;
    const char* nomes[] = {"IMP_PROCESSO", "IMP_DESPESAS", "ACON2000_FATURAMENTO",
                           "ACON2000_LANCAMENTOS"};
    std::vector<std::vector<double>> tempos(4);
    for (int n : tamanhos) {
        fs::path dir =
            fs::temp_directory_path() /
            ("tecora-bench-crescimento-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        fs::remove_all(dir);
        fs::create_directories(dir / "dovane");
        fs::create_directories(dir / "saida");
        const std::string banco = (dir / "pakiro.fdb").string();
        const std::string ini = (dir / "MIRABE.INI").string();
        gravarIni(ini, banco, (dir / "dovane").string() + "/", (dir / "saida").string() + "/");
        gerarDovane((dir / "dovane").string() + "/", n);
        prepararFinanceiro(banco);

        std::printf("N = %d\n", n);
        auto medir = [&](size_t j, const std::string& job) {
            caixas->caixas.clear();
            Medida m = rodar(ini, job);
            tempos[j].push_back(m.segundos);
            std::printf("  %-22s %9.2f s  (exit %d, %zu boxes)\n", nomes[j], m.segundos, m.status,
                        caixas->caixas.size());
            std::fputs(m.perfil.c_str(), stdout);
            for (size_t b = 0; b < caixas->caixas.size() && b < 3; ++b)
                std::printf("    box: %s\n", caixas->caixas[b].texto.substr(0, 160).c_str());
            std::fflush(stdout);
        };
        if (semImportacao) {
            processosPorSql(banco, n);
            tempos[0].push_back(0);
            std::printf("  %-22s (rows written by SQL, not measured)\n", nomes[0]);
        } else {
            medir(0, "IMP_PROCESSO");
        }
        semearFinanceiro(banco, n);
        std::string lista = "IMP_DESPESAS";
        for (int i = 0; i < (taxasMax > 0 ? std::min(n / 10, taxasMax) : n / 10); ++i)
            lista += ":" + reg(i);
        medir(1, lista);
        medir(2, "ACON2000_FATURAMENTO");
        medir(3, "ACON2000_LANCAMENTOS");
        {
            auto c = abrir(banco);
            std::printf(
                "  rows: %.0f data rows, %.0f movements, %.0f postings, %.0f payables sent\n",
                contar(*c, "select count(*) from DadosProcesso"),
                contar(*c, "select count(*) from Movimentacao"),
                contar(*c, "select count(*) from Lancamentos"),
                contar(*c,
                       "select count(*) from Movimentacao where FLAG_INTEGRACAO = 'N' and "
                       "CODPLANOCONTAS = 101"));
            c->Close();
        }
        fs::remove_all(dir);
    }
    std::printf("\ngrowth (time ratio between consecutive sizes)\n");
    for (size_t j = 0; j < 4; ++j) {
        std::printf("  %-22s", nomes[j]);
        for (size_t k = 1; k < tempos[j].size(); ++k)
            if (tempos[j][k - 1] > 0)
                std::printf("  %d->%d: %.1fx", tamanhos[k - 1], tamanhos[k],
                            tempos[j][k] / tempos[j][k - 1]);
        std::printf("\n");
    }
    return 0;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int historico(int m) {
    ui::ScriptedGuard caixas;
    fs::path dir =
        fs::temp_directory_path() / ("tecora-bench-historico-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dovane");
    fs::create_directories(dir / "saida");
    const std::string dovane = (dir / "dovane").string() + "/";
    amostra::gerarAmostra(dovane);
    const std::string vazio = (dir / "vazio.fdb").string(), longo = (dir / "longo.fdb").string(),
                      indice = (dir / "indice.fdb").string();
    novoBanco(vazio, {"schema.sql", "demo_config.sql", "demo_dados.sql"})->Close();
    fs::copy_file(vazio, longo);
    {
        auto t0 = Relogio::now();
        auto c = abrir(longo);
        // Earlier movements and postings of 50,000 older processes, below the sample's keys'
        // successors.
        for (const char* tabela : {"MOVIMENTACAO", "LANCAMENTOS"}) {
            std::string colunas = std::string(tabela) == "MOVIMENTACAO"
                                      ? "(CODIGO, REGISTRO, CODPLANOCONTAS, VALOR, "
                                        "FLAG_INTEGRACAO, DATAMOVTO) VALUES (1000 + :i, "
                                        "'H' || LPAD(MOD(:i, 50000), 6, '0'), 101, -1, 'N', "
                                        "'2020-01-02')"
                                      : "(CODIGO, REGISTRO, LANCAMENTO, CODPLANOCONTAS, DATA, "
                                        "VALOR, PAGTOCOMISSARIA, CPMF) VALUES (1000 + :i, 'H' || "
                                        "LPAD(MOD(:i, 50000), 6, '0'), 0, 101, '2020-01-02', -1, "
                                        "0, 0)";
            c->Execute("EXECUTE BLOCK AS DECLARE i INTEGER = 0; BEGIN WHILE (i < " +
                       std::to_string(m) + ") DO BEGIN INSERT INTO " + tabela + " " + colunas +
                       "; i = i + 1; END END");
        }
        c->Close();
        std::printf("history of %d movements and %d postings written in %.0f s\n", m, m,
                    std::chrono::duration<double>(Relogio::now() - t0).count());
    }
    fs::copy_file(longo, indice);
    {
        auto c = abrir(indice);
        ExecutarScriptSql(*c, ler(std::string(TECORA_SOURCE_DIR) + "/sql/indices_opcionais.sql"));
        c->Close();
    }

    const std::string job = "IMP_DESPESAS:1203:1204:1211";
    const std::string ini = (dir / "MIRABE.INI").string(), copia = (dir / "run.fdb").string();
    gravarIni(ini, copia, dovane, (dir / "saida").string() + "/");
    struct Variante {
        const char* nome;
        std::string arquivo;
        std::vector<double> tempos;
        double postados = 0;
    };
    std::vector<Variante> variantes = {{"empty history", vazio, {}, 0},
                                       {"long history, no index", longo, {}, 0},
                                       {"long history, optional indexes", indice, {}, 0}};
    for (int repeticao = 0; repeticao < 5; ++repeticao) {
        for (auto& v : variantes) {
            fs::remove(copia);
            fs::copy_file(v.arquivo, copia);
            // The copy's pages reach the disk now, not in the job's first commit.
            ::sync();
            double antes = 0;
            {
                auto c = abrir(copia);
                antes = contar(*c, "select count(*) from Movimentacao") +
                        contar(*c, "select count(*) from Lancamentos");
                c->Close();
            }
            caixas->caixas.clear();
            Medida md = rodar(ini, job);
            v.tempos.push_back(md.segundos);
            auto c = abrir(copia);
            v.postados = contar(*c, "select count(*) from Movimentacao") +
                         contar(*c, "select count(*) from Lancamentos") - antes;
            c->Close();
            if (md.status != SaidaOk) std::printf("  %s: exit %d\n", v.nome, md.status);
        }
    }
    const double base = mediana(variantes[0].tempos);
    std::printf("%s, median of 5 runs each\n", job.c_str());
    for (const auto& v : variantes)
        std::printf("  %-32s %8.3f s  ratio %6.2f  (%.0f rows posted)\n", v.nome, mediana(v.tempos),
                    mediana(v.tempos) / base, v.postados);
    fs::remove_all(dir);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The program's settings, state and lock folders of this run, not the user's.
    fs::path casa = fs::temp_directory_path() / ("tecora-bench-casa-" + std::to_string(::getpid()));
    fs::create_directories(casa);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        ::setenv(v, casa.c_str(), 1);
    int r = 0;
    try {
        if (argc > 1 && std::string(argv[1]) == "--historico") {
            r = historico(argc > 2 ? std::atoi(argv[2]) : 1000000);
        } else {
            std::vector<int> tamanhos;
            bool semImportacao = argc > 1 && std::string(argv[1]) == "--sem-imp-processo";
            for (int i = semImportacao ? 2 : 1; i < argc; ++i)
                tamanhos.push_back(std::atoi(argv[i]));
            if (tamanhos.empty()) tamanhos = {1000, 10000, 100000};
            r = crescimento(tamanhos, semImportacao);
        }
    } catch (const VbError& e) {
        std::fprintf(stderr, "bench_crescimento: erro %d - %s\n", e.numero(),
                     e.descricao().c_str());
        r = 1;
    }
    fs::remove_all(casa);
    return r;
}
