// The run log written by the tecora program on a sample installation: one block per run with
// its boxes, answers, counts and status, a summary line on stderr, and passwords hidden where
// they are used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ado/ado.h"
#include "db/texto.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace tecora;

namespace {

using teste::lerArquivo;

struct Saida {
    int status = -1;
    std::string erro;  // stderr
};

class RegistroDoPrograma : public ::testing::Test {
  protected:
    void SetUp() override {
        banco_ = teste::criarBancoFirebird(teste::scriptEsquema());
        raiz_ = fs::path(banco_.arquivo).parent_path().string() + "/";
        {
            auto c = teste::abrir(banco_.conexao);
            teste::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_config.sql");
            teste::executarScript(*c, TECORA_SOURCE_DIR "/sql/demo_dados.sql");
            c->Close();
        }
        fs::create_directories(raiz_ + "saida");
        fs::create_directories(raiz_ + "bin");
        // A copy of the program of its own, so an Import.log stays in this test's folder.
        fs::copy_file(TECORA_BINARY_DIR "/tecora", raiz_ + "bin/tecora");
        ASSERT_EQ(
            rodarPrograma({TECORA_BINARY_DIR "/tecora-sample-dovane", raiz_ + "dovane"}, {}).status,
            0);
        ini_ = raiz_ + "MIRABE.INI";
        escreverIni("");
        log_ = raiz_ + "estado/tecora/tecora.log";
    }

    void escreverIni(const std::string& extra, const std::string& versao = VersaoTexto(),
                     const std::string& banco = "FIREBIRD") {
        std::ofstream(ini_, std::ios::binary)
            << "[TECORA]\r\nVERSAO=" << versao << "\r\nDIRETORIO_TRAVA=" << raiz_
            << "\r\n[Dados]\r\nDATABASE=" << banco << "\r\nSERVER=" << banco_.arquivo
            << "\r\nDovane=" << raiz_ << "dovane/\r\nDados=" << raiz_ << "saida/\r\n"
            << extra;
    }

    // Runs a program with stdin empty, stdout dropped and stderr kept; the environment is this
    // process's without TECORA_ and XDG_ settings, plus the state and settings folders of the
    // test and `ambiente`.
    Saida rodarPrograma(std::vector<std::string> argumentos,
                        const std::map<std::string, std::string>& ambiente) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            if (v.rfind("XDG_", 0) != 0 && v.rfind("TECORA_", 0) != 0) env.push_back(v);
        }
        env.push_back("XDG_STATE_HOME=" + raiz_ + "estado");
        env.push_back("XDG_CONFIG_HOME=" + raiz_ + "config");
        for (const auto& [k, v] : ambiente) env.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        for (auto& a : argumentos) argv.push_back(a.data());
        argv.push_back(nullptr);
        int canal[2];
        if (::pipe(canal) != 0) return {};
        pid_t filho = ::fork();
        if (filho == 0) {
            int nulo = ::open("/dev/null", O_RDWR);
            ::dup2(nulo, 0);
            ::dup2(nulo, 1);
            ::dup2(canal[1], 2);
            ::close(canal[0]);
            ::close(canal[1]);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(canal[1]);
        Saida r;
        char buf[4096];
        for (ssize_t n; (n = ::read(canal[0], buf, sizeof buf)) > 0;) r.erro.append(buf, size_t(n));
        ::close(canal[0]);
        int st = 0;
        ::waitpid(filho, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return r;
    }

    Saida rodar(const std::string& job, std::map<std::string, std::string> ambiente = {}) {
        return rodarPrograma({raiz_ + "bin/tecora", ini_ + "|" + job}, ambiente);
    }

    int32_t contar(const std::string& consulta) {
        auto c = teste::abrir(banco_.conexao);
        int32_t n = teste::valor(*c, consulta).toLong();
        c->Close();
        return n;
    }

    // The blocks of a log, each from its heading to its end line (the line each run writes
    // when it begins stands apart).
    static std::vector<std::string> blocos(const std::string& texto) {
        std::vector<std::string> r;
        std::istringstream in(texto);
        std::string l;
        while (std::getline(in, l)) {
            if (l.rfind("=== início ", 0) == 0) continue;
            if (l.rfind("=== execução ", 0) == 0) r.emplace_back();
            if (!r.empty()) r.back() += l + "\n";
        }
        return r;
    }

    static std::string ultimaLinha(const std::string& s) {
        std::string t = s.substr(0, s.find_last_not_of('\n') + 1);
        return t.substr(t.rfind('\n') + 1);
    }

    teste::BancoTeste banco_;
    std::string raiz_, ini_, log_;
};

TEST_F(RegistroDoPrograma, EveryRunAppendsOneBlockWithWhatTheJobDid) {
    Saida despesas = rodar("IMP_DESPESAS:1203:1204");
    Saida lancamentos = rodar("ACON2000_LANCAMENTOS");
    Saida invalido = rodar("XPTO");
    ASSERT_EQ(despesas.status, 0) << despesas.erro;
    ASSERT_EQ(lancamentos.status, 0) << lancamentos.erro;
    ASSERT_EQ(invalido.status, 2) << invalido.erro;

    std::vector<std::string> b = blocos(lerArquivo(log_));
    ASSERT_EQ(b.size(), 3u) << lerArquivo(log_);

    // What the log counts is what the database and the output folder hold.
    int32_t processos =
        contar("select count(*) from DADOSPROCESSO where REGISTRO in ('1203', '1204')");
    int32_t movimentos =
        contar("select count(*) from MOVIMENTACAO where REGISTRO in ('1203', '1204')") +
        contar(
            "select count(*) from LANCAMENTOS where LANCAMENTO = 0 and REGISTRO in ('1203', "
            "'1204')");
    ASSERT_GT(movimentos, 0);
    EXPECT_NE(b[0].find("\nINI: " + ini_ + "\njob: IMP_DESPESAS\nprocessos: 1203, 1204\n"),
              std::string::npos)
        << b[0];
    // IMP_DESPESAS imports each process of its list by itself: one group each.
    EXPECT_NE(b[0].find("\nprocessos importados: " + std::to_string(processos) +
                        "\nprocessos confirmados: " + std::to_string(processos) + " em " +
                        std::to_string(processos) + " grupos\nlançamentos gravados: " +
                        std::to_string(movimentos) + "\n=== fim "),
              std::string::npos)
        << b[0];
    EXPECT_TRUE(std::regex_search(b[0], std::regex(" status 0\n$"))) << b[0];

    std::vector<fs::path> arquivos;
    for (const auto& e : fs::directory_iterator(raiz_ + "saida")) arquivos.push_back(e.path());
    ASSERT_EQ(arquivos.size(), 1u);
    std::string conteudo = lerArquivo(arquivos[0].string());
    int registros = 0;
    std::istringstream in(conteudo);
    for (std::string l; std::getline(in, l);)
        if (l != "\r") ++registros;
    ASSERT_GT(registros, 0);
    EXPECT_NE(b[1].find("\narquivo gravado: " + arquivos[0].string() + " (" +
                        std::to_string(registros) + " registros)\n"),
              std::string::npos)
        << b[1];

    EXPECT_NE(b[2].find("\njob: XPTO\n[ERRO] Tecora: Parametro invalido - XPTO -> OK\n"),
              std::string::npos)
        << b[2];
    EXPECT_TRUE(std::regex_search(b[2], std::regex(" status 2\n$"))) << b[2];

    // A batch run closes with one summary line on stderr.
    EXPECT_EQ(ultimaLinha(despesas.erro),
              "Tecora: IMP_DESPESAS:1203:1204 status 0 (ok); processos importados " +
                  std::to_string(processos) + ", lançamentos gravados " +
                  std::to_string(movimentos) + ", arquivos gravados 0; registro em " + log_);
    EXPECT_EQ(ultimaLinha(invalido.erro),
              "Tecora: XPTO status 2 (job inválido); processos importados 0, lançamentos "
              "gravados 0, arquivos gravados 0; registro em " +
                  log_);
}

TEST_F(RegistroDoPrograma, QuestionsAndInputBoxesWithTheirAnswers) {
    // A first import into an empty table asks whether to select by date, then for the date.
    {
        auto c = teste::abrir(banco_.conexao);
        teste::executarSql(*c, "delete from DADOSPROCESSO");
        teste::executarSql(*c, "delete from PROCESSOSABERTOS");
        c->Close();
    }
    std::string respostas = raiz_ + "respostas.txt";
    std::ofstream(respostas) << "yes\n<cancel>\n";
    Saida s = rodar("IMP_PROCESSO", {{"TECORA_ANSWERS", respostas}});
    std::vector<std::string> b = blocos(lerArquivo(log_));
    ASSERT_EQ(b.size(), 1u) << lerArquivo(log_);
    EXPECT_NE(b[0].find("\n[PERGUNTA] Tecora: Deseja selecionar por data ? -> Sim\n[ENTRADA] "
                        "Tecora: Deixe em branco para cancelar a importação de processos, ou "
                        "informe a data depois da qual os processos a importar foram criados -> "
                        "<cancelado>\n"),
              std::string::npos)
        << b[0];
    EXPECT_TRUE(std::regex_search(b[0], std::regex(" status " + std::to_string(s.status) + "\n$")))
        << b[0];
}

TEST_F(RegistroDoPrograma, PasswordsAreHiddenWhereTheyAreUsedAndNoOtherTextChanges) {
    // Passwords that also occur inside ordinary words of the log and the summary line, and a
    // command line that looks like a password key but is none.
    const std::string fb = "DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=***;DBNAME=";
    struct Caso {
        std::string job, banco, extraIni;
        std::map<std::string, std::string> ambiente;
        int status, caixas;
        std::string conexao;  // as the log must show it
    } casos[] = {
        {"IMP_DESPESAS:1203",
         "FIREBIRD",
         "",
         {{"TECORA_FB_PASSWORD", "o"}},
         0,
         0,
         fb + banco_.arquivo},
        {"IMP_PROCESSO:1203",
         "FIREBIRD",
         "[DADOS]\r\nPWDB=TRUE\r\n",
         {{"TECORA_FB_ALT_PASSWORD", "ra"}},
         0,
         0,
         fb + banco_.arquivo},
        // No such ODBC driver here: the opening fails with a message that names it.
        {"IMP_PROCESSO:1203",
         "SQLSERVER",
         "[DADOS]\r\nUSER_DB=operador\r\nPASS_DB=cess\r\n",
         {{"TECORA_SQLSERVER_ODBC_DRIVER", "Tecora Teste Processos"}},
         1,
         1,
         "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User "
         "ID=operador;Password=***;Data Source=" +
             banco_.arquivo},
        // The process "1203;senha=x" does not exist: a notice says so, and a process asked for
        // and not imported makes the status 3.
        {"IMP_PROCESSO:1203;senha=x", "FIREBIRD", "", {}, 3, 1, fb + banco_.arquivo},
    };
    for (auto& c : casos) {
        SCOPED_TRACE(c.job + " " + c.banco + " " + c.extraIni);
        fs::remove_all(raiz_ + "estado");
        escreverIni(c.extraIni, VersaoTexto(), c.banco);
        std::string arquivoLog = raiz_ + "estado/outro.log";
        c.ambiente["TECORA_LOG"] = arquivoLog;
        Saida s = rodar(c.job, c.ambiente);
        EXPECT_EQ(s.status, c.status) << s.erro;
        std::string log = lerArquivo(arquivoLog);
        std::vector<std::string> b = blocos(log);
        ASSERT_EQ(b.size(), 1u) << log;

        // The connection string with its password hidden; nothing else hidden anywhere.
        EXPECT_NE(b[0].find("\nconexão: " + c.conexao + "\n"), std::string::npos) << b[0];
        EXPECT_EQ(b[0].rfind("***"), b[0].find("***")) << b[0];
        EXPECT_EQ(s.erro.find("***"), std::string::npos) << s.erro;
        EXPECT_NE(b[0].find("\nlinha de comando: " + ini_ + "|" + c.job + "\n"), std::string::npos)
            << b[0];
        // Every box of the log as the run showed it.
        std::istringstream linhas(b[0]);
        int caixas = 0;
        for (std::string l; std::getline(linhas, l);) {
            if (l.rfind("[", 0) != 0) continue;
            ++caixas;
            std::string texto = l.substr(l.find(": ") + 2);
            texto = texto.substr(0, texto.rfind(" -> "));
            EXPECT_NE(s.erro.find(Replace(texto, " / ", "\n")), std::string::npos) << texto;
        }
        EXPECT_EQ(caixas, c.caixas) << b[0];
        // A process asked for and not imported is in the block with why.
        if (c.status == 3) {
            EXPECT_NE(b[0].find("recusado: " + c.job.substr(c.job.find(':') + 1) +
                                " - Processo não existe no Dovane\n"),
                      std::string::npos)
                << b[0];
        }
        if (c.banco == "SQLSERVER") {
            EXPECT_NE(b[0].find("Tecora Teste Processos"), std::string::npos) << b[0];
        }

        // The summary line whole, its counts those of the log.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(b[0], m,
                                      std::regex("\nprocessos importados: (\\d+)\n(?:processos "
                                                 "confirmados: [^\n]*\n)?lançamentos "
                                                 "gravados: (\\d+)\n")))
            << b[0];
        const char* estado = c.status == 0   ? "ok"
                             : c.status == 3 ? "com problemas"
                                             : "encerrado no início";
        EXPECT_EQ(ultimaLinha(s.erro), "Tecora: " + c.job + " status " + std::to_string(c.status) +
                                           " (" + estado + "); processos importados " + m[1].str() +
                                           ", lançamentos gravados " + m[2].str() +
                                           ", arquivos gravados 0; registro em " + arquivoLog);
    }
}

}  // namespace
