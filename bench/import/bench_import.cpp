// IMP_PROCESSO for all flagged processes, as a ratio to replaying the statements it issues
// directly through the driver in the same run. Usage: bench_import [processes...]
// (default 10000 100000).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/banco.h"
#include "db/contexto.h"
#include "db/texto.h"
#include "dovane_gerador.h"
#include "import/processos.h"
#include "platform/ui.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

constexpr int kClientes = 200;

std::string lerArquivo(const std::string& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A fresh embedded database with the schema, the sample configuration and the clients.
std::unique_ptr<ado::Connection> novoBanco(const std::string& arquivo) {
    std::string cs =
        "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=plonverto;DBNAME=" + arquivo;
    ado::CreateFirebirdDatabase(cs);
    auto c = std::make_unique<ado::Connection>();
    c->ConnectionString = cs;
    c->Open();
    for (const char* script : {"/sql/schema.sql", "/sql/demo_config.sql"}) {
        std::string texto = lerArquivo(std::string(TECORA_SOURCE_DIR) + script), atual;
        std::istringstream in(texto);
        std::string linha;
        while (std::getline(in, linha)) {
            if (linha.rfind("--", 0) == 0) continue;
            atual += linha + "\n";
            if (!linha.empty() && linha.back() == ';') {
                atual.pop_back();
                atual.pop_back();
                c->Execute(atual);
                atual.clear();
            }
        }
    }
    for (int i = 1; i <= kClientes; ++i)
        c->Execute("insert into Clientes (CodigoChave, CodFilial, Nome) values (" +
                   std::to_string(i) + ", 1, 'Cliente " + std::to_string(i) + "')");
    c->Execute("insert into ProcessosAbertos (Registro) values ('X0')");
    return c;
}

std::string reg(int i) { return "P" + std::to_string(100000 + i); }
std::string cod(int i) {
    char b[8];
    std::snprintf(b, sizeof b, "%06d", i % kClientes + 1);
    return b;
}

void gerarDovane(const std::string& dir, int n) {
    std::vector<teste::RegistroDbf> regs, clientes;
    for (int i = 0; i < n; ++i)
        regs.push_back({{"REGISTRO", reg(i)},
                        {"DATA", "20240310"},
                        {"DATAABERT", "20240309"},
                        {"IMPORTADOR", cod(i)},
                        {"REFERENCIA", "REF " + reg(i)},
                        {"RRRFLA", "I"},
                        {"NR_DI", "2401234567"},
                        {"DATA_DI", "20240315"},
                        {"VEICULO", "NAVIO"},
                        {"PESO_BRUTO", "1250.5"},
                        {"VIA_TRANSP", "1"}});
    for (int i = 0; i < kClientes; ++i)
        clientes.push_back({{"CODIGO", cod(i)},
                            {"CODCHAVE", std::to_string(i + 1)},
                            {"NOME1", "CLIENTE"},
                            {"ATUALIZA", "F"}});
    teste::gravarDovane(dir, {{"RIREGI", regs}, {"RIIMPO", clientes}});
}

// The statements the job issues for n processes, with their values written in.
double replay(ado::Connection& c, int n) {
    auto abrir = [&](const std::string& sql) {
        ado::Recordset rs;
        rs.CursorLocation = ado::adUseClient;
        rs.Open(sql, c);
        while (!rs.Eof()) rs.MoveNext();
    };
    auto t0 = std::chrono::steady_clock::now();
    abrir("select * from ConfigMirabe");
    abrir("select registro from processosabertos order by registro");
    abrir("Select Count(CodigoDos) as Numero from Clientes where CodigoDos <> 0 ");
    abrir("select CodigoChave from Clientes order by codigochave");
    abrir("SELECT CONSIGNATARIO FROM CONFIGSOTALU");
    for (int i = 0; i < n; ++i) {
        std::string r = "'" + reg(i) + "'";
        std::string k = std::to_string(i % kClientes + 1);
        abrir("select * from ProcessosAbertos where Registro = " + r);
        c.Execute(
            "insert into ProcessosAbertos (REGISTRO, FATURADO, DATAABERTURA, SALDO, "
            "CODIGOCLIENTE, CODFILIALCLIENTE, REFERENCIA, TIPO) values (" +
            r + ", 0, '03/09/2024', 0, " + k + ", 1, 'REF " + reg(i) + "', 'Importação')");
        c.Execute("Update Movimentacao Set CodClienteForn = " + k +
                  " , CodFilCliente = 1 Where Registro = " + r);
    }
    abrir("select * from ConfigMirabe");
    abrir(
        "SELECT count(ProcessosAbertos.REGISTRO) As RegistrosOrfaos From ProcessosAbertos "
        "LEFT OUTER JOIN DADOSPROCESSO ON (PROCESSOSABERTOS.REGISTRO = DADOSPROCESSO.REGISTRO) "
        "Where (DADOSPROCESSO.REGISTRO IS NULL)");
    for (int i = 0; i < n; ++i) {
        std::string r = "'" + reg(i) + "'";
        abrir(
            "select Registro, CodTipoServico, AlteracaoDovane from DadosProcesso where "
            "registro = " +
            r + " order by registro");
        abrir(
            "Select PadraoTipoComissao, CPMFAUTOMATICO, IRFAUTOMATICO, PCCAUTOMATICO, "
            "ISSAUTOMATICO, INSSAUTOMATICO from clientes inner join processosabertos on "
            "(Clientes.CodigoChave = ProcessosAbertos.CodigoCliente  and Clientes.CodFilial = "
            "Processosabertos.CodFilialCliente)  Where ProcessosAbertos.Registro = " +
            r);
        c.Execute(
            "insert into DadosProcesso (REGISTRO, CODTIPOSERVICO, CALCULOCPMF, CALCULOPCC, "
            "CALCULOIRF, CALCULOISS, CALCULOINSS, IRFSOBRECOMISSAO, PCCSOBRECOMISSAO, "
            "ISSSOBRECOMISSAO, SUBTRAIISS, CODCOMISSAO, OBSERVACAO, NR_DI, DATA_DI, "
            "VEICULO, PESOBRUTO, VOLUMES, FOB_REAL, CIF_REAL, FOB_DOLAR, CIF_DOLAR, "
            "CODFILIALFAT, CODVIATRANSP) values (" +
            r +
            ", 1, 0, 0, 0, 0, 0, -1, -1, 0, 0, 1, 'X', '2401234567', '03/15/2024', "
            "'NAVIO', ' 1250.5', '0', 0, 0, 0, 0, 1, 4)");
    }
    c.Execute("Delete from processosabertos where registro = ''");
    c.Execute("Delete from DadosProcesso where registro = ''");
    c.Execute(
        "Delete from DadosProcesso Where not exists (Select registro from ProcessosAbertos "
        "where ProcessosAbertos.Registro = DadosProcesso.Registro)");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> tamanhos;
    for (int i = 1; i < argc; ++i) tamanhos.push_back(std::atoi(argv[i]));
    if (tamanhos.empty()) tamanhos = {10000, 100000};
    ui::ScriptedGuard caixas;
    for (int n : tamanhos) {
        fs::path dir = fs::temp_directory_path() / ("tecora-bench-import-" + std::to_string(n));
        fs::remove_all(dir);
        fs::create_directories(dir / "dovane");
        std::string dovane = (dir / "dovane").string() + "/";
        gerarDovane(dovane, n);

        Contexto& c = ctx();
        c.reiniciar();
        c.tipoBanco = "FIREBIRD";
        c.dirDovane = dovane;
        c.conexao = novoBanco((dir / "job.fdb").string());
        auto t0 = std::chrono::steady_clock::now();
        ImportarProcessos("", false, true);
        double job = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ado::Recordset rs;
        rs.CursorLocation = ado::adUseClient;
        rs.Open("select count(*) from DadosProcesso", *c.conexao);
        std::string escritos = rs.Fields(size_t{0}).Value().toString();
        rs.Close();
        c.conexao->Close();
        c.conexao.reset();

        auto floor = novoBanco((dir / "floor.fdb").string());
        double piso = replay(*floor, n);
        floor->Close();
        std::printf(
            "IMP_PROCESSO %d processes (%s data rows, %zu boxes): job %.2f s, "
            "statements replayed %.2f s, ratio %.2f\n",
            n, escritos.c_str(), caixas->caixas.size(), job, piso, job / piso);
        std::fflush(stdout);
        caixas->caixas.clear();
        fs::remove_all(dir);
    }
    return 0;
}
