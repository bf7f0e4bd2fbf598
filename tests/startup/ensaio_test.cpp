// tecora --dry-run on a sample installation: each job leaves every finance row, every customs
// byte, the INI and the output folder (its preview file aside) as they were, and reports what
// the real run of the same job then does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "db/texto.h"
#include "platform/instancia.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"
#include "support/execucao.h"

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using teste::lerArquivo;

std::string valor2(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

std::vector<std::string> separar(const std::string& s, char c) {
    std::vector<std::string> r;
    std::string parte;
    std::istringstream in(s);
    while (std::getline(in, parte, c)) r.push_back(parte);
    if (!s.empty() && s.back() == c) r.emplace_back();
    return r;
}

// What the finance tables say a run did, measured before and after it.
struct Medida {
    std::multiset<std::string> movimentos;  // "processo R, plano de contas C, valor V"
    std::map<std::string, double> saldosClientes, saldosProcessos;
    std::set<std::string> processos, clientes;
    int historicoIntegracao = 0, historico = 0, logIntegracao = 0, pendentes = 0;
};

class Ensaio : public ::testing::Test {
  protected:
    void SetUp() override {
        banco_ = teste::criarBancoFirebird(teste::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        conexao_ = teste::abrir(banco_.conexao);
        teste::executarScript(*conexao_, TECORA_SOURCE_DIR "/sql/demo_config.sql");
        teste::executarScript(*conexao_, TECORA_SOURCE_DIR "/sql/demo_dados.sql");
        fs::create_directories(raiz_ + "saida");
        fs::create_directories(raiz_ + "bin");
        fs::create_directories(raiz_ + "travas");
        // A copy of the program of its own, so a real run's Import.log stays in this folder.
        fs::copy_file(TECORA_BINARY_DIR "/tecora", raiz_ + "bin/tecora");
        ASSERT_EQ(teste::rodar({.binario = TECORA_BINARY_DIR "/tecora-sample-dovane",
                                .argumentos = {raiz_ + "dovane"}})
                      .status,
                  0);
        ini_ = raiz_ + "MIRABE.INI";
        // No DATABASE key: a real run writes it back with its default, a dry run must not.
        std::ofstream(ini_, std::ios::binary)
            << teste::secaoTecora(raiz_ + "travas") << "[Dados]\r\nSERVER=" << banco_.arquivo
            << "\r\nDovane=" << raiz_ << "dovane/\r\nDados=" << raiz_ << "saida/\r\n";
    }
    void TearDown() override {
        if (conexao_) conexao_->Close();
        fs::remove_all(raiz_);
    }

    // With `marca`, the program is killed at the first line of its output that starts with it.
    teste::Resultado rodar(const std::vector<std::string>& argumentos,
                           const std::string& marca = "", const teste::Ambiente& extra = {}) {
        // The embedded engine lets one process at a time have the file.
        conexao_->Close();
        conexao_.reset();
        teste::Ambiente ambiente = {{"TECORA_*", std::nullopt},
                                    {"XDG_STATE_HOME", raiz_ + "estado"},
                                    {"XDG_CONFIG_HOME", raiz_ + "config"}};
        ambiente.insert(extra.begin(), extra.end());
        auto r = teste::rodar(
            {.binario = raiz_ + "bin/tecora", .argumentos = argumentos, .ambiente = ambiente},
            marca);
        conexao_ = teste::abrir(banco_.conexao);
        return r;
    }
    teste::Resultado ensaio(const std::string& job) {
        return rodar({"--dry-run", ini_ + "|" + job});
    }
    teste::Resultado real(const std::string& job) { return rodar({ini_ + "|" + job}); }

    // Every row of every finance table, and every file of the installation with its bytes: the
    // database file (its header counters move on every attach), the run log and the lock folder
    // aside.
    std::map<std::string, std::string> retrato() {
        std::map<std::string, std::string> r = teste::retratoDasTabelas(*conexao_);
        for (const auto& e : fs::recursive_directory_iterator(raiz_)) {
            std::string p = e.path().string();
            if (p == banco_.arquivo || p.rfind(raiz_ + "estado", 0) == 0 ||
                p.rfind(raiz_ + "travas", 0) == 0)
                continue;
            r[p] = e.is_directory() ? "<pasta>" : lerArquivo(p);
        }
        return r;
    }

    int contar(const std::string& sql) { return teste::valor(*conexao_, sql).toLong(); }

    Medida medir() {
        Medida m;
        for (const auto& l : teste::linhas(
                 *conexao_, "SELECT TRIM(REGISTRO), CODPLANOCONTAS, VALOR FROM MOVIMENTACAO")) {
            auto c = separar(l, '|');
            m.movimentos.insert("processo " + c[0] + ", plano de contas " + c[1] + ", valor " +
                                valor2(std::stod(c[2])));
        }
        for (const auto& l :
             teste::linhas(*conexao_, "SELECT CODIGOCHAVE, CODFILIAL, SALDO FROM CLIENTES")) {
            auto c = separar(l, '|');
            m.clientes.insert(c[0] + "/" + c[1]);
            m.saldosClientes[c[0] + " (filial " + c[1] + ")"] =
                c[2] == "<null>" ? 0 : std::stod(c[2]);
        }
        for (const auto& l :
             teste::linhas(*conexao_, "SELECT TRIM(REGISTRO), SALDO FROM PROCESSOSABERTOS")) {
            auto c = separar(l, '|');
            m.processos.insert(c[0]);
            m.saldosProcessos[c[0]] = c[1] == "<null>" ? 0 : std::stod(c[1]);
        }
        m.historicoIntegracao = contar("SELECT COUNT(*) FROM HISTINTEGRACAO");
        m.historico = contar("SELECT COUNT(*) FROM HISTORICO");
        m.logIntegracao = contar("SELECT COUNT(*) FROM LOGINTEGRACAO");
        m.pendentes = contar("SELECT COUNT(*) FROM MOVIMENTACAO WHERE FLAG_INTEGRACAO = 'S'");
        return m;
    }

    // The report's lines after its heading, up to the summary line on stderr.
    static std::vector<std::string> relatorio(const std::string& saida) {
        const std::string titulo =
            "Ensaio: nada foi gravado; uma execução real teria feito o seguinte.\n";
        std::vector<std::string> r;
        size_t p = saida.find(titulo);
        if (p == std::string::npos) return r;
        std::istringstream in(saida.substr(p + titulo.size()));
        for (std::string l; std::getline(in, l) && l.rfind("Tecora: ", 0) != 0;) r.push_back(l);
        return r;
    }
    static std::string item(const std::vector<std::string>& rel, const std::string& nome) {
        for (const auto& l : rel)
            if (l.rfind(nome + ": ", 0) == 0) return l.substr(nome.size() + 2);
        return "<ausente>";
    }
    static std::multiset<std::string> itens(const std::vector<std::string>& rel,
                                            const std::string& nome) {
        std::multiset<std::string> r;
        for (const auto& l : rel)
            if (l.rfind(nome + ": ", 0) == 0) r.insert(l.substr(nome.size() + 2));
        return r;
    }

    // The dry run leaves everything as it was but its preview file, which it returns ("" when
    // the job writes none).
    std::string conferirNadaFica(const std::map<std::string, std::string>& antes,
                                 const std::map<std::string, std::string>& depois) {
        std::string previa;
        for (const auto& [chave, v] : depois) {
            if (!antes.count(chave)) {
                EXPECT_TRUE(
                    std::regex_match(chave, std::regex(".*/saida/RVKA[RP][0-9]{12}\\.in\\.previa")))
                    << chave << " appeared";
                EXPECT_TRUE(previa.empty()) << "second new file " << chave;
                previa = chave;
            }
        }
        for (const auto& [chave, v] : antes) {
            auto d = depois.find(chave);
            if (d == depois.end()) {
                ADD_FAILURE() << chave << " disappeared";
                continue;
            }
            EXPECT_TRUE(d->second == v) << chave << " changed";
        }
        return previa;
    }

    // What the report says against what the real run did to the finance tables.
    void conferirEfeito(const std::vector<std::string>& rel, const Medida& a, const Medida& d) {
        std::multiset<std::string> novos;
        std::set_difference(d.movimentos.begin(), d.movimentos.end(), a.movimentos.begin(),
                            a.movimentos.end(), std::inserter(novos, novos.end()));
        std::multiset<std::string> relatados;
        for (std::string l : itens(rel, "lançamento")) {
            for (const char* s : {", Lancamentos", ", Movimentacao"})
                if (auto p = l.find(s); p != std::string::npos) l.erase(p, std::strlen(s));
            relatados.insert(l);
        }
        EXPECT_EQ(relatados, novos);
        double total = 0;
        for (const auto& l : novos) total += std::stod(l.substr(l.rfind(' ') + 1));
        EXPECT_EQ(item(rel, "lançamentos gravados"),
                  std::to_string(novos.size()) + " (Movimentacao " + std::to_string(novos.size()) +
                      ", Lancamentos 0), total " + valor2(total));

        std::multiset<std::string> saldos;
        for (const auto& [k, v] : d.saldosClientes) {
            double antes = a.saldosClientes.count(k) ? a.saldosClientes.at(k) : 0;
            if (valor2(v - antes) != valor2(0))
                saldos.insert("cliente " + k + ": " + valor2(v - antes));
        }
        for (const auto& [k, v] : d.saldosProcessos) {
            double antes = a.saldosProcessos.count(k) ? a.saldosProcessos.at(k) : 0;
            if (valor2(v - antes) != valor2(0))
                saldos.insert("processo " + k + ": " + valor2(v - antes));
        }
        std::multiset<std::string> saldosRelatados;
        for (const auto& l : rel)
            if (l.rfind("saldo do ", 0) == 0) saldosRelatados.insert(l.substr(9));
        EXPECT_EQ(saldosRelatados, saldos);

        EXPECT_EQ(
            item(rel, "processos em ProcessosAbertos")
                .rfind(std::to_string(d.processos.size() - a.processos.size()) + " novos,", 0),
            0u)
            << item(rel, "processos em ProcessosAbertos");
        EXPECT_EQ(item(rel, "clientes")
                      .rfind(std::to_string(d.clientes.size() - a.clientes.size()) + " novos,", 0),
                  0u)
            << item(rel, "clientes");
        EXPECT_EQ(item(rel, "movimentos marcados como enviados"),
                  std::to_string(a.pendentes - d.pendentes));
        EXPECT_EQ(item(rel, "linhas em LOGINTEGRACAO"),
                  std::to_string(d.logIntegracao - a.logIntegracao));
        int gravadas = 0, apagadas = 0;
        EXPECT_EQ(std::sscanf(item(rel, "linhas em HISTINTEGRACAO").c_str(),
                              "%d gravadas, %d apagadas", &gravadas, &apagadas),
                  2)
            << item(rel, "linhas em HISTINTEGRACAO");
        EXPECT_EQ(gravadas - apagadas, d.historicoIntegracao - a.historicoIntegracao);
        EXPECT_EQ(item(rel, "linhas em HISTORICO"), std::to_string(d.historico - a.historico));
    }

    // The interface file of the real run against the preview: the same records, the fields
    // that carry the clock's date and time aside.
    static void conferirArquivo(const std::string& previa, const std::string& realNome,
                                const std::vector<std::string>& rel) {
        auto mascarar = [](const std::string& texto) {
            std::string r;
            for (const auto& linha : separar(texto, '\n')) {
                for (auto campo : separar(linha, ',')) {
                    if (std::regex_match(campo, std::regex("1?[0-9]{6}"))) campo = "#";
                    r += campo + ",";
                }
                r += "\n";
            }
            return r;
        };
        std::string a = lerArquivo(previa), b = lerArquivo(realNome);
        ASSERT_FALSE(b.empty());
        EXPECT_EQ(mascarar(a), mascarar(b));
        size_t registros = 0;
        for (const auto& l : separar(b, '\n'))
            if (!l.empty() && l != "\r") ++registros;
        EXPECT_EQ(itens(rel, "arquivo de prévia"),
                  (std::multiset<std::string>{previa + " (" + std::to_string(registros) +
                                              " registros)"}));
    }

    // The real file the run left: RVKA?<stamp>.in, none before.
    std::string arquivoReal() {
        std::string achado;
        for (const auto& e : fs::directory_iterator(raiz_ + "saida")) {
            std::string n = e.path().filename().string();
            if (std::regex_match(n, std::regex("RVKA[RP][0-9]{12}\\.in"))) {
                EXPECT_TRUE(achado.empty()) << n;
                achado = e.path().string();
            }
        }
        return achado;
    }

    // A dry run of the job, checked to leave everything as it was (with its block in the run
    // log), then the real run, checked against the dry run's report. Returns the report.
    std::vector<std::string> ensaioEReal(const std::string& job, int status, bool arquivo) {
        auto antes = retrato();
        Medida medidaAntes = medir();
        auto e = ensaio(job);
        EXPECT_EQ(e.status, status) << e.saida;
        std::vector<std::string> rel = relatorio(e.saida);
        EXPECT_FALSE(rel.empty()) << e.saida;
        std::string previa = conferirNadaFica(antes, retrato());
        EXPECT_EQ(!previa.empty(), arquivo);
        // The run log's last block is the dry run's, with the report's lines.
        std::string log = lerArquivo(raiz_ + "estado/tecora/tecora.log");
        size_t p = log.rfind("=== ensaio ");
        EXPECT_NE(p, std::string::npos);
        std::string bloco = p == std::string::npos ? "" : log.substr(p);
        EXPECT_NE(bloco.find("\nlinha de comando: " + ini_ + "|" + job + "\n"), std::string::npos)
            << bloco;
        for (const auto& l : rel) EXPECT_NE(bloco.find("\n" + l + "\n"), std::string::npos) << l;

        auto r = real(job);
        EXPECT_EQ(r.status, status) << r.saida;
        // The work area is closed by the job, not by the program's end after the engine's.
        for (const std::string* saida : {&e.saida, &r.saida})
            EXPECT_EQ(saida->find("dbf: "), std::string::npos) << *saida;
        conferirEfeito(rel, medidaAntes, medir());
        std::string realNome = arquivoReal();
        EXPECT_EQ(!realNome.empty(), arquivo);
        if (arquivo && !realNome.empty() && !previa.empty()) conferirArquivo(previa, realNome, rel);
        if (!realNome.empty()) fs::remove(realNome);
        if (!previa.empty()) fs::remove(previa);
        return rel;
    }

    teste::BancoTeste banco_;
    std::unique_ptr<ado::Connection> conexao_;
    std::string raiz_, ini_;
};

TEST_F(Ensaio, EachJobLeavesEverythingAsItWasAndReportsWhatTheRealRunThenDoes) {
    // The export jobs take what the fee import posted, as in an installation's day. Each case
    // has work to do: the report item named is not zero.
    struct Caso {
        std::string job;
        bool arquivo;
        std::string trabalho;
    } casos[] = {{"IMP_PROCESSO", false, "processos importados"},
                 {"IMP_DESPESAS:1203:1204", false, "lançamentos gravados"},
                 {"ACON2000_LANCAMENTOS", true, "movimentos marcados como enviados"},
                 {"ACON2000_FATURAMENTO", true, "linhas em LOGINTEGRACAO"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.job);
        auto rel = ensaioEReal(c.job, 0, c.arquivo);
        EXPECT_NE(item(rel, c.trabalho).rfind("0", 0), 0u) << item(rel, c.trabalho);
    }
}

// A receivables group that fails (its branch has no link) writes a history row, and a later run
// that sends it clears the row: both reported as the real runs then do them.
TEST_F(Ensaio, ReceivablesHistoryRowsWrittenAndCleared) {
    real("IMP_DESPESAS:1203:1204");
    teste::executarSql(*conexao_, "DELETE FROM VINCULOS WHERE TABELA = 'FILIAIS'");
    auto falha = ensaioEReal("ACON2000_FATURAMENTO", 3, false);
    EXPECT_NE(item(falha, "linhas em HISTINTEGRACAO").rfind("0 ", 0), 0u)
        << item(falha, "linhas em HISTINTEGRACAO");
    teste::executarSql(*conexao_,
                       "INSERT INTO VINCULOS VALUES (1, 0, 'ACON2000', 'FILIAIS', '1', '01', "
                       "'2024-01-02', '')");
    auto reenvio = ensaioEReal("ACON2000_FATURAMENTO", 0, true);
    EXPECT_EQ(item(reenvio, "linhas em HISTINTEGRACAO").find(", 0 apagadas"), std::string::npos)
        << item(reenvio, "linhas em HISTINTEGRACAO");
}

TEST_F(Ensaio, JobThatFailsHalfwayReportsWhatCameBeforeAndLeavesNothing) {
    // The second process's postings fail on one of its accounts.
    conexao_->Execute("CREATE EXCEPTION E_TESTE 'falha planejada'");
    conexao_->Execute(
        "CREATE TRIGGER T_TESTE FOR MOVIMENTACAO BEFORE INSERT AS BEGIN "
        "IF (NEW.REGISTRO = '1204' AND NEW.CODPLANOCONTAS = 106) THEN EXCEPTION E_TESTE; END");
    auto rel = ensaioEReal("IMP_DESPESAS:1203:1204", 3, false);
    // 1203's postings, none of 1204's (its transaction is undone).
    for (const auto& l : itens(rel, "lançamento")) EXPECT_EQ(l.rfind("processo 1203,", 0), 0u) << l;
    EXPECT_FALSE(itens(rel, "lançamento").empty());
    // The error was shown in both runs; its HISTORICO row, written inside the process's
    // transaction, is written again once that is undone, in the real run as in the report.
    EXPECT_NE(lerArquivo(raiz_ + "estado/tecora/tecora.log").find("falha planejada"),
              std::string::npos);
    EXPECT_EQ(item(rel, "linhas em HISTORICO"), "1");
}

// A dry run killed in the middle (the machine shut down) leaves nothing either: the postings of
// the process it had finished were never committed, the customs flags never written.
TEST_F(Ensaio, KilledHalfwayItLeavesNothing) {
    const auto postagens = itens(relatorio(ensaio("IMP_DESPESAS:1203:1204").saida), "lançamento");
    const auto de1203 = std::count_if(postagens.begin(), postagens.end(), [](const auto& l) {
        return l.rfind("processo 1203,", 0) == 0;
    });
    ASSERT_GT(de1203, 0);
    ASSERT_LT(static_cast<size_t>(de1203), postagens.size());
    auto antes = retrato();
    // Killed after the first posting of 1204, which follows those of 1203.
    auto r = rodar({"--dry-run", ini_ + "|IMP_DESPESAS:1203:1204"}, "pausa lancamento 1204",
                   {{"TECORA_TESTE_PAUSA_LANCAMENTO", "lancamento:" + std::to_string(de1203 + 1)}});
    ASSERT_TRUE(r.pausou) << "the run never reached 1204: " << r.saida;
    ASSERT_TRUE(r.morto) << r.saida;
    conferirNadaFica(antes, retrato());
}

TEST_F(Ensaio, WhileAnotherRunHoldsTheInstallationItEndsSilentlyWith4) {
    TravaInstalacao outra;
    ASSERT_EQ(outra.Adquirir(ini_), EstadoTrava::Obtida);
    auto e = ensaio("IMP_PROCESSO");
    EXPECT_EQ(e.status, 4);
    EXPECT_EQ(e.saida, "");
    // Nothing ran, so the log has no report, whose zeros would say a real run did nothing.
    std::string log = lerArquivo(raiz_ + "estado/tecora/tecora.log");
    EXPECT_NE(log.find("\nensaio: o job não foi executado\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("processos importados"), std::string::npos) << log;
    EXPECT_NE(log.find(" status 4\n"), std::string::npos) << log;
}

TEST_F(Ensaio, OptionsThatDoNotGoWithItGetOneLineAndTheUsage) {
    for (std::vector<std::string> argumentos :
         std::vector<std::vector<std::string>>{{"--dry-run"},
                                               {"--dry-run", "--check", ini_},
                                               {"--dry-run", "--json", ini_ + "|IMP_PROCESSO"},
                                               {"--check", "--dry-run"},
                                               {"--json", "--dry-run", ini_ + "|IMP_PROCESSO"}}) {
        SCOPED_TRACE(testing::PrintToString(argumentos));
        auto r = rodar(argumentos);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.saida.rfind("tecora: ", 0), 0u) << r.saida;
        auto quebra = r.saida.find('\n');
        ASSERT_NE(quebra, std::string::npos);
        EXPECT_EQ(r.saida.compare(quebra + 1, 5, "Uso: "), 0) << r.saida;
        EXPECT_NE(r.saida.find("--dry-run"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(raiz_ + "estado"));
}

}  // namespace
