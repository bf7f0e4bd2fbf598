// IMP_PROCESSO run by the tecora binary on a sample installation: exit status, what it printed
// and what it wrote, also when the run meets a fault or is killed halfway.
#include <algorithm>
#include <functional>

#include "importacao_fixture.h"
#include "support/execucao.h"

namespace tecora::teste {
namespace {

using Saida = teste::Resultado;

class Binario : public Importacao {
  protected:
    void SetUp() override {
        Importacao::SetUp();
        // A copy of the program of its own, so its Import.log stays in this test's folder; the
        // installation's lock file goes there too (DIRETORIO_TRAVA).
        bin_ = raiz_ + "bin/";
        fs::create_directories(bin_);
        fs::copy_file(std::string(TECORA_BINARY_DIR) + "/tecora", bin_ + "tecora");
        ini_ = raiz_ + "MIRABE.INI";
        std::ofstream(ini_, std::ios::binary)
            << teste::secaoTecora(raiz_)
            << "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << banco_.arquivo << "\r\nDovane=" << dir_
            << "\r\n";
        logPrograma_ = bin_ + "Import.log";
    }

    // Runs the program on `job` with the database closed here (the program opens the embedded
    // file itself). With `pausa` ("<ponto>:<n>") the run stops at that moment: `naPausa` runs
    // there and the program goes on, or, without it, the program is killed with SIGKILL.
    Saida rodar(const std::string& job, const std::string& pausa = "",
                const std::function<void()>& naPausa = nullptr) {
        if (ex().conexao) ex().conexao->Close();
        // The test's own settings folders; none of the program's switches but the pause.
        teste::Programa p{.binario = bin_ + "tecora",
                          .argumentos = {job.empty() ? ini_ : ini_ + "|" + job},
                          .ambiente = {{"TECORA_*", std::nullopt}}};
        if (!pausa.empty()) p.ambiente["TECORA_TESTE_PAUSA_PROCESSO"] = pausa;
        // Groups of grupo_ processes, never cut by the clock, so the moments are known.
        if (!grupo_.empty()) {
            p.ambiente["TECORA_GRUPO_PROCESSOS"] = grupo_;
            p.ambiente["TECORA_GRUPO_MS"] = "600000";
        }
        Saida r = teste::rodar(p, pausa.empty() ? "" : "pausa ", naPausa);
        ex().conexao = teste::abrir(banco_.conexao);
        return r;
    }

    // Back to a finance side without processes and the customs tables as given.
    void recomecar(const std::map<std::string, std::vector<RegistroDbf>>& dovane) {
        for (const char* t : {"DadosProcesso", "ProcessosAbertos", "HISTORICO"})
            sql(std::string("delete from ") + t);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        gravarDovane(dir_, dovane);
        fs::remove(logPrograma_);
    }

    std::string bin_, ini_, logPrograma_;
    std::string grupo_;  // TECORA_GRUPO_PROCESSOS of the runs; the program's default when empty
};

void copiarSobre(const std::string& de, const std::string& para) {
    fs::copy_file(de, para, fs::copy_options::overwrite_existing);
}

// What the run did decides its status, whatever kind of box reported it: a process asked for
// and not imported (missing from the customs tables, or its importer missing from RIIMPO) and an
// error of the work area all end with 3; an INI without a job ends start-up with 1 and the
// program leaves normally.
TEST_F(Binario, StatusComesFromWhatTheRunDid) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    struct Caso {
        const char* nome;
        std::string job;
        std::function<void()> dovane;
        int status;
        const char* caixa;  // a text the run showed
    };
    auto padrao = [&] {
        gravarDovane(dir_, {{"RIREGI", {processo("1203", "000005"), processo("1209", "000099")}},
                            {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    };
    // RIIMPO without its ATUALIZA field: the client import cannot clear the flag of the
    // client it brought over (a work-area error, its own plain box).
    auto semAtualiza = [&] {
        gravarDovane(dir_, {{"RIREGI", {processo("1204", "000007")}}});
        TabelaDovane riimpo = TabelaDovanePorNome("RIIMPO");
        std::erase_if(riimpo.campos, [](const dbf::CampoNovo& c) { return c.nome == "ATUALIZA"; });
        RegistroDbf beta = cliente("000007", "BETA", "0");
        beta.erase("ATUALIZA");
        amostra::gravarTabela(dir_, riimpo, {beta});
    };
    const Caso casos[] = {
        {"missing process", "IMP_PROCESSO:99/999999", padrao, 3, "Processo não existe no Dovane"},
        {"missing importer", "IMP_PROCESSO:1209", padrao, 3,
         "Processos que não puderam ser importados"},
        {"work-area error", "IMP_PROCESSO:1204", semAtualiza, 3,
         "em Mirabe.clsCodeBase.DBFAtualizar"},
        {"no job", "", padrao, 1, "Subscript out of range em Tecora.Sub_Main na linha 100"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        recomecar({});
        c.dovane();
        Saida r = rodar(c.job);
        EXPECT_EQ(r.status, c.status) << r.saida;
        EXPECT_NE(r.saida.find(c.caixa), std::string::npos) << r.saida;
    }
}

TEST_F(Binario, ImpProcessoOnASampleInstallation) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    sql("insert into ProcessosAbertos (Registro) values ('X0')");
    gravarDovane(dir_, {{"RIREGI", {processo("1203", "000005"), processo("1204", "000005", "T")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});

    Saida todos = rodar("IMP_PROCESSO");
    EXPECT_EQ(todos.status, 0) << todos.saida;
    EXPECT_NE(todos.saida.find("Importar Processos\nImportação bem sucedida"), std::string::npos)
        << todos.saida;
    // A listed process that is not there: its box, and status 3 (asked for, not imported).
    Saida um = rodar("IMP_PROCESSO:9999");
    EXPECT_EQ(um.status, 3) << um.saida;
    EXPECT_NE(um.saida.find("Processo não existe no Dovane"), std::string::npos) << um.saida;

    EXPECT_EQ(linhas("select Registro, CodigoCliente from ProcessosAbertos order by Registro"),
              (std::vector<std::string>{"1203|5", "1204|5", "X0|<null>"}));
    EXPECT_EQ(linhas("select Registro, Veiculo from DadosProcesso order by Registro"),
              (std::vector<std::string>{"1203|NAVIO AZUL", "1204|NAVIO AZUL"}));
    EXPECT_EQ(campoDbf("RIREGI", "1203", "RRRFLA"), "F");
    EXPECT_EQ(campoDbf("RIREGI", "1204", "RRRFLA"), " ");
    customsConsistentes();
}

// A database under a folder whose name has accents, created by tecora-dbinit and opened by
// tecora; a process list with empty elements imports only the processes it names.
TEST_F(Binario, AccentedDatabaseFolderAndEmptyProcessListElements) {
    gravarDovane(
        dir_,
        {{"RIREGI",
          {processo("1203", "000005"), processo("1204", "000005"), processo("1205", "000005")}},
         {"RIIMPO", {cliente("000005", "ALFA", "5")}}});

    std::string pasta = raiz_ + "Importação/";
    fs::create_directories(pasta);
    std::string banco = pasta + "pakiro.fdb";
    const std::string scripts = std::string(TECORA_SOURCE_DIR) + "/sql/";
    Saida init =
        teste::rodar({.binario = std::string(TECORA_BINARY_DIR) + "/tecora-dbinit",
                      .argumentos = {banco, scripts + "schema.sql", scripts + "demo_config.sql"}});
    ASSERT_EQ(init.status, 0) << init.saida;
    std::ofstream(ini_, std::ios::binary)
        << teste::secaoTecora(raiz_) << "[Dados]\r\nDATABASE=FIREBIRD\r\nSERVER=" << banco
        << "\r\nDovane=" << dir_ << "\r\n";
    auto importar = [&](const std::string& job) {
        Saida r = rodar(job);
        EXPECT_EQ(r.status, 0) << job << "\n" << r.saida;
        auto acentuado = teste::abrir(teste::conexaoFirebird(banco));
        return teste::linhas(*acentuado, "select Registro from ProcessosAbertos order by Registro");
    };
    using L = std::vector<std::string>;
    EXPECT_EQ(importar("IMP_PROCESSO:"), L{});
    EXPECT_EQ(importar("IMP_DESPESAS::"), L{});
    EXPECT_EQ(importar("IMP_PROCESSO:1204:"), L{"1204"});
    EXPECT_EQ(importar("IMP_PROCESSO::1203"), (L{"1203", "1204"}));
    EXPECT_EQ(campoDbf("RIREGI", "1205", "RRRFLA"), "I");
    EXPECT_EQ(importar("IMP_PROCESSO"), (L{"1203", "1204", "1205"}));
}

// A fault met by the run is reported, is never followed by the success message and gives exit
// status 3; what the run could not finish stays flagged, so the run after the fault completes it.
TEST_F(Binario, AFaultIsReportedAndTheNextRunCompletesWhatItLeft) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    RegistroDbf p1 = processo("P1", "000005", "I");
    p1["RSIGLA"] = "SP";  // the branch lookup moves the scan to another table and back
    const std::map<std::string, std::vector<RegistroDbf>> dovane = {
        {"RIREGI", {p1, processo("P2", "000005", "X")}},
        {"RIIMPO", {cliente("000005", "ALFA", "5")}},
        {"FTFILI", {{{"FFILIAL", "SP"}, {"FILIAL_SGF", "1"}}}}};
    std::unique_ptr<dbf::Tabela> outroUsuario;
    struct Caso {
        const char* nome;
        std::function<void()> falha, reparo;
        std::string local;                          // error location reported ("" for none)
        std::string log;                            // Import.log
        std::vector<std::string> processos, dados;  // rows written
        std::string flags;                          // rrrFla of P1 and P2 after the run
    };
    const Caso casos[] = {
        {.nome = "an index written for another table",
         .falha = [&] { copiarSobre(dir_ + "RIIMPO.NTX", dir_ + "RIREGI.NTX"); },
         .reparo = [&] { gravarDovane(dir_, dovane); },
         .local = " modImportDados.ImportarProcessos ",
         .log = "",
         .processos = {},
         .dados = {},
         .flags = "IX"},
        {.nome = "an index with a page pointing past its end",
         .falha = [&] { dano::paginaForaDoArquivo(dir_ + "RIREGI.NTX"); },
         .reparo = [&] { gravarDovane(dir_, dovane); },
         .local = " modImportDados.ImportarProcessos ",
         .log = "",
         .processos = {},
         .dados = {},
         .flags = "IX"},
        {.nome = "a customs record another user keeps locked",
         .falha =
             [&] {
                 outroUsuario = dbf::Tabela::abrir(dir_ + "RIREGI", dbf::Configuracao{});
                 ASSERT_TRUE(outroUsuario->bloquear(2));
             },
         .reparo = [&] { outroUsuario.reset(); },
         .local = "",
         .log = "P2 - Registro bloqueado por outro usuário no Dovane; fica para a próxima "
                "importação\r\n",
         .processos = {"P1"},
         .dados = {"P1"},
         .flags = "FX"},
        {.nome = "a finance column missing",
         .falha = [&] { sql("alter table DadosProcesso drop VEICULO"); },
         .reparo = [&] { sql("alter table DadosProcesso add VEICULO varchar(30)"); },
         .local = "modImportDados.ImportarDadosProcessos",
         .log = "",
         .processos = {"P1", "P2"},
         .dados = {},
         .flags = "IX"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        recomecar(dovane);
        c.falha();
        Saida r = rodar("IMP_PROCESSO");
        EXPECT_EQ(r.status, 3) << r.saida;
        EXPECT_EQ(r.saida.find("Importação bem sucedida"), std::string::npos) << r.saida;
        EXPECT_EQ(um("select count(*) from HISTORICO"), c.local.empty() ? "0" : "1");
        if (!c.local.empty()) {
            EXPECT_NE(um("select DESCRICAO from HISTORICO").find(" em " + c.local + " na linha"),
                      std::string::npos);
        }
        EXPECT_EQ(fs::exists(logPrograma_) ? lerArquivo(logPrograma_) : "", c.log);
        if (!c.log.empty()) {
            EXPECT_NE(r.saida.find("Processos que não puderam ser importados"), std::string::npos);
        }
        EXPECT_EQ(linhas("select Registro from ProcessosAbertos order by Registro"), c.processos);
        EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"), c.dados);
        EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA") + campoDbf("RIREGI", "P2", "RRRFLA"), c.flags);

        c.reparo();
        Saida depois = rodar("IMP_PROCESSO");
        EXPECT_EQ(depois.status, 0) << depois.saida;
        EXPECT_NE(depois.saida.find("Importação bem sucedida"), std::string::npos) << depois.saida;
        EXPECT_EQ(linhas("select Registro, Veiculo from DadosProcesso order by Registro"),
                  (std::vector<std::string>{"P1|NAVIO AZUL", "P2|NAVIO AZUL"}));
        EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA") + campoDbf("RIREGI", "P2", "RRRFLA"), "FF");
        customsConsistentes();
    }
}

// A damaged index of RIREGI is reported alike by the process import and by the fee job, which
// seeks its processes there after the process import ran for them: each reports the engine's
// error in a box and a history row, not a process missing from the customs tables, and the run
// ends with status 3; once the index is rebuilt the same run completes.
TEST_F(Binario, ADamagedRegistryIndexIsReportedAlikeByBothJobs) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    const std::map<std::string, std::vector<RegistroDbf>> dovane = {
        {"RIREGI", {processo("P1", "000005", "I"), processo("P2", "000005", "X")}},
        {"RIIMPO", {cliente("000005", "ALFA", "5")}}};
    const std::string processos = " modImportDados.ImportarProcessos ";
    const std::string despesas = " Sotalu.modImportDados.ImportarLanctos ";
    struct Job {
        std::string job;
        std::vector<std::string> locais;  // the routines that report the fault
    };
    const Job jobs[] = {{"IMP_PROCESSO", {processos}}, {"IMP_DESPESAS:P1", {processos, despesas}}};
    struct Dano {
        const char* nome;
        void (*estragar)(const std::string& ntx);
    };
    const Dano danos[] = {{"a page pointing past the end of the file", dano::paginaForaDoArquivo},
                          {"a page claiming more keys than it holds", dano::chavesDemais}};
    for (const auto& d : danos) {
        // The report of the first job; every other report of this damage says the same.
        std::string erro;
        for (const auto& j : jobs) {
            SCOPED_TRACE(std::string(d.nome) + ", " + j.job);
            recomecar(dovane);
            // On the finance side already, so that the fee job goes on to the registry record.
            sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) "
                "values ('P1', 5, 1, 0)");
            d.estragar(dir_ + "RIREGI.NTX");
            Saida r = rodar(j.job);
            EXPECT_EQ(r.status, 3) << r.saida;
            EXPECT_EQ(r.saida.find("não encontrado no Dovane"), std::string::npos) << r.saida;
            const auto historico = linhas("select DESCRICAO from HISTORICO");
            EXPECT_EQ(historico.size(), j.locais.size()) << r.saida;
            for (const auto& local : j.locais) {
                const std::string onde = " em " + local + " na linha ";
                auto h = std::find_if(historico.begin(), historico.end(), [&](const auto& linha) {
                    return linha.find(onde) != std::string::npos;
                });
                ASSERT_NE(h, historico.end()) << local;
                const std::string relato = h->substr(0, h->find(onde));
                EXPECT_TRUE(relato.starts_with("Ocorreu o erro -")) << relato;
                EXPECT_NE(relato.find("índice corrompido"), std::string::npos) << relato;
                if (erro.empty()) erro = relato;
                EXPECT_EQ(relato, erro);
                EXPECT_NE(r.saida.find(relato + onde), std::string::npos) << r.saida;
            }
            EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "I");

            sql("delete from HISTORICO");
            gravarDovane(dir_, dovane);
            Saida depois = rodar(j.job);
            EXPECT_EQ(depois.status, 0) << depois.saida;
            EXPECT_EQ(um("select count(*) from HISTORICO"), "0");
            EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F");
        }
    }
}

// Killed with SIGKILL at any of a series of moments, a run leaves nothing that the next run does
// not finish: after it the finance side, the flags and the customs files are those of a run that
// was never interrupted.
TEST_F(Binario, KilledAtAnyMomentTheNextRunCompletesEveryProcess) {
    sql("update ConfigMirabe set Nota = 'ZARAZOD'");
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    // 24 processes: X, T, F (not flagged) and I in turn; two export processes.
    std::vector<RegistroDbf> registros;
    const char* flags[] = {"X", "T", "F", "I"};
    for (int i = 1; i <= 24; ++i) {
        RegistroDbf p = processo("P" + std::to_string(100 + i), "000005", flags[i % 4]);
        p["VEICULO"] = "navio " + std::to_string(i);
        registros.push_back(p);
    }
    const std::map<std::string, std::vector<RegistroDbf>> dovane = {
        {"RIREGI", registros},
        {"RIIMPO", {cliente("000005", "ALFA", "5")}},
        {"FTREGI",
         {{{"REGISTRO", "E1BFE"}, {"CLIENTE", "000005"}},
          {{"REGISTRO", "E2BFC"}, {"CLIENTE", "000005"}}}}};
    auto estado = [&] {
        auto r = linhas(
            "select Registro, CodigoCliente, CodFilialCliente, Referencia, Tipo, Saldo, "
            "FATURADO from ProcessosAbertos order by Registro");
        for (auto& l : linhas("select Registro, NR_DI, VEICULO, CodViatransp, codfilialfat, "
                              "CodTipoServico, CSRealm from DadosProcesso order by Registro"))
            r.push_back(l);
        for (int i = 1; i <= 24; ++i)
            r.push_back(campoDbf("RIREGI", "P" + std::to_string(100 + i), "RRRFLA"));
        r.push_back(um("select count(*) from Clientes"));
        r.push_back(um("select count(*) from HISTORICO"));
        return r;
    };

    recomecar(dovane);
    Saida inteira = rodar("IMP_PROCESSO");
    ASSERT_EQ(inteira.status, 0) << inteira.saida;
    const auto esperado = estado();
    // The uninterrupted run: the 18 flagged processes and the 2 exports, each once and whole.
    ASSERT_EQ(um("select count(*) from ProcessosAbertos"), "20");
    ASSERT_EQ(um("select count(*) from ProcessosAbertos p join DadosProcesso d on "
                 "d.Registro = p.Registro"),
              "20");
    for (int i = 1; i <= 24; ++i)
        ASSERT_EQ(campoDbf("RIREGI", "P" + std::to_string(100 + i), "RRRFLA"),
                  std::string(flags[i % 4]) == "T" ? " " : "F");

    // The moments: inside an export process, after the first and the last process row, after
    // a data row before its flag, after a flag, and once everything is flagged; with groups,
    // on each side of a group's end and right after a commit, before the group's flags. The 18
    // processes make groups 1 to 5 of process rows and 6 to 10 of data rows in fours.
    struct Serie {
        const char* grupo;
        std::vector<const char*> momentos;
    };
    const Serie series[] = {
        {"",
         {"exportacao:1", "exportacao:2", "processo:1", "processo:18", "grupo:1", "dados:1",
          "dados:9", "grupo:2", "marca:1", "marca:9", "marca:18"}},
        {"1", {"processo:1", "grupo:1", "grupo:19", "dados:1", "marca:1"}},
        {"4",
         {"processo:4", "processo:5", "grupo:1", "grupo:5", "dados:4", "dados:5", "grupo:6",
          "marca:4", "marca:5", "grupo:7", "grupo:10", "marca:18"}},
    };
    for (const auto& serie : series) {
        grupo_ = serie.grupo;
        for (const char* momento : serie.momentos) {
            SCOPED_TRACE(std::string("groups of ") + (*serie.grupo ? serie.grupo : "default") +
                         ", " + momento);
            recomecar(dovane);
            Saida morta = rodar("IMP_PROCESSO", momento);
            ASSERT_TRUE(morta.pausou) << morta.saida;
            ASSERT_TRUE(morta.morto) << morta.saida;
            customsConsistentes();

            Saida seguinte = rodar("IMP_PROCESSO");
            EXPECT_EQ(seguinte.status, 0) << seguinte.saida;
            EXPECT_EQ(estado(), esperado);
            customsConsistentes();
        }
    }
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> arquivosDe(const std::string& pasta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::directory_iterator(pasta))
        r[e.path().filename()] = lerArquivo(e.path());
    return r;
}

// Committing in groups changes when rows become visible, never what is written: the same run
// with groups of one, of four and of the default size leaves the same rows in every finance
// table, the same customs files byte for byte and the same log of rejected processes.
TEST_F(Binario, GroupsOfAnySizeWriteTheSameRowsAndFiles) {
    sql("update ConfigMirabe set Nota = 'ZARAZOD', AlteracaoDovaneManual = -1");
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    std::vector<RegistroDbf> registros;
    const char* flags[] = {"X", "T", "F", "I"};
    for (int i = 1; i <= 22; ++i) {
        RegistroDbf p = processo("P" + std::to_string(100 + i), "000005", flags[i % 4]);
        p["VEICULO"] = "navio " + std::to_string(i);
        p["PESO_BRUTO"] = std::to_string(i) + ".25";
        registros.push_back(p);
    }
    registros.push_back(processo("P199", "000099", "I"));  // client not in RIIMPO
    const std::map<std::string, std::vector<RegistroDbf>> dovane = {
        {"RIREGI", registros},
        {"RIIMPO", {cliente("000005", "ALFA", "5")}},
        {"FTREGI", {{{"REGISTRO", "E1BFE"}, {"CLIENTE", "000005"}}}}};
    struct Resultado {
        std::map<std::string, std::string> tabelas, customs;
        std::string log;
    };
    auto rodada = [&](const std::string& grupo) {
        recomecar(dovane);
        // A protected data row that the run must leave as it is, invoice flag and all.
        sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo, "
            "FATURADO) values ('P108', 5, 1, 0, 0)");
        sql("insert into DadosProcesso (Registro, AlteracaoDovane, VEICULO) values ('P108', 0, "
            "'MANUAL')");
        grupo_ = grupo;
        Saida r = rodar("IMP_PROCESSO");
        EXPECT_EQ(r.status, 3) << r.saida;  // P199 was rejected
        return Resultado{teste::retratoDasTabelas(*ex().conexao), arquivosDe(dir_),
                         fs::exists(logPrograma_) ? lerArquivo(logPrograma_) : ""};
    };
    const Resultado deUm = rodada("1");
    // The 16 flagged processes (the protected one kept as it was) and the export process.
    ASSERT_EQ(um("select count(*) from DadosProcesso"), "17");
    ASSERT_EQ(um("select VEICULO from DadosProcesso where Registro = 'P108'"), "MANUAL");
    ASSERT_EQ(deUm.log, "P199 - Cliente : 000099 nao foi encontrado no dovane\r\n");
    for (const char* grupo : {"4", ""}) {
        SCOPED_TRACE(std::string("groups of ") + (*grupo ? grupo : "default"));
        const Resultado n = rodada(grupo);
        EXPECT_EQ(n.tabelas, deUm.tabelas);
        EXPECT_EQ(n.customs, deUm.customs);
        EXPECT_EQ(n.log, deUm.log);
    }
}

// A process whose data row the database refuses is undone alone: the processes committed before
// it, in its group or an earlier one, stay with their flags, as with groups of one; it and the
// processes after it stay flagged, and the next run completes them.
TEST_F(Binario, AProcessThatFailsInsideAGroupIsUndoneAlone) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    std::vector<RegistroDbf> registros;
    for (int i = 1; i <= 6; ++i) registros.push_back(processo("P" + std::to_string(i), "000005"));
    const std::map<std::string, std::vector<RegistroDbf>> dovane = {
        {"RIREGI", registros}, {"RIIMPO", {cliente("000005", "ALFA", "5")}}};
    for (const char* grupo : {"1", "2", "4"}) {
        SCOPED_TRACE(std::string("groups of ") + grupo);
        grupo_ = grupo;
        recomecar(dovane);
        sql("alter table DadosProcesso add constraint CK_TESTE_P3 check (Registro <> 'P3')");
        Saida r = rodar("IMP_PROCESSO");
        EXPECT_EQ(r.status, 3) << r.saida;
        EXPECT_NE(um("select DESCRICAO from HISTORICO")
                      .find(" em modImportDados.ImportarDadosProcessos na linha 190"),
                  std::string::npos);
        EXPECT_EQ(linhas("select Registro from ProcessosAbertos order by Registro"),
                  (std::vector<std::string>{"P1", "P2", "P3", "P4", "P5", "P6"}));
        EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"),
                  (std::vector<std::string>{"P1", "P2"}));
        std::string flagsDepois;
        for (int i = 1; i <= 6; ++i)
            flagsDepois += campoDbf("RIREGI", "P" + std::to_string(i), "RRRFLA");
        EXPECT_EQ(flagsDepois, "FFIIII");
        customsConsistentes();

        sql("alter table DadosProcesso drop constraint CK_TESTE_P3");
        sql("delete from HISTORICO");
        Saida seguinte = rodar("IMP_PROCESSO");
        EXPECT_EQ(seguinte.status, 0) << seguinte.saida;
        EXPECT_EQ(um("select count(*) from DadosProcesso"), "6");
        flagsDepois.clear();
        for (int i = 1; i <= 6; ++i)
            flagsDepois += campoDbf("RIREGI", "P" + std::to_string(i), "RRRFLA");
        EXPECT_EQ(flagsDepois, "FFFFFF");
    }
}

// A registry record that the customs system changes, or keeps locked, while the row of its
// process is being written keeps its flag: the next run copies the process again.
TEST_F(Binario, ARecordChangedOrLockedWhileItsRowIsWrittenStaysFlagged) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    std::unique_ptr<dbf::Tabela> outroUsuario;
    struct Caso {
        const char* nome;
        std::function<void()> naPausa;
        int status;
        std::string log, veiculo;  // Import.log; P1's vehicle after the next run
    };
    const Caso casos[] = {
        {"changed",
         [&] {
             auto t = dbf::Tabela::abrir(dir_ + "RIREGI", dbf::Configuracao{});
             ASSERT_TRUE(t->bloquear(1));
             t->ir(1);
             t->atribuir(static_cast<size_t>(t->indiceCampo("VEICULO")), "navio verde");
             t->desbloquear();
         },
         0, "", "P1|NAVIO VERDE"},
        {"kept locked",
         [&] {
             outroUsuario = dbf::Tabela::abrir(dir_ + "RIREGI", dbf::Configuracao{});
             ASSERT_TRUE(outroUsuario->bloquear(1));
         },
         3,
         "P1 - Registro bloqueado por outro usuário no Dovane; fica para a próxima importação\r\n",
         "P1|NAVIO AZUL"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        recomecar({{"RIREGI", {processo("P1", "000005", "I"), processo("P2", "000005", "I")}},
                   {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
        sql("insert into ProcessosAbertos (Registro) values ('X0')");
        Saida r = rodar("IMP_PROCESSO", "dados:1", c.naPausa);
        EXPECT_TRUE(r.pausou) << r.saida;
        EXPECT_EQ(r.status, c.status) << r.saida;
        EXPECT_EQ(fs::exists(logPrograma_) ? lerArquivo(logPrograma_) : "", c.log);
        EXPECT_EQ(linhas("select Registro, Veiculo from DadosProcesso order by Registro"),
                  (std::vector<std::string>{"P1|NAVIO AZUL", "P2|NAVIO AZUL"}));
        EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA") + campoDbf("RIREGI", "P2", "RRRFLA"), "IF");

        outroUsuario.reset();
        r = rodar("IMP_PROCESSO");
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(um("select Registro, Veiculo from DadosProcesso where Registro = 'P1'"),
                  c.veiculo);
        EXPECT_EQ(campoDbf("RIREGI", "P1", "RRRFLA"), "F");
        customsConsistentes();
    }
}

// The boxes a run printed (the batch interface writes each to stderr as "[ICON] title" and then
// its text): each as its first line and the first line of its text.
std::vector<std::string> caixasImpressas(const std::string& saida) {
    std::vector<std::string> caixas;
    std::vector<std::string> linhas;
    for (size_t i = 0, fim; i < saida.size(); i = fim + 1) {
        fim = saida.find('\n', i);
        if (fim == std::string::npos) fim = saida.size();
        linhas.push_back(saida.substr(i, fim - i));
    }
    for (size_t i = 0; i < linhas.size(); ++i)
        for (const char* icone :
             {"[ERRO]", "[AVISO]", "[INFORMAÇÃO]", "[PERGUNTA]", "[MENSAGEM]", "[ENTRADA]"})
            if (linhas[i].starts_with(icone))
                caixas.push_back(linhas[i] + "\n" + (i + 1 < linhas.size() ? linhas[i + 1] : ""));
    return caixas;
}

// Importers the finance side does not have yet, two processes each: P1, P2, ... belong to the
// importers in turn, so the second process of each comes after every importer's first.
struct Importadores {
    std::vector<std::string> codigos;
    std::vector<RegistroDbf> clientes, processos;
    std::string lista;  // ":P1:P2:..." for a job over the list
};

Importadores novosImportadores(const std::vector<std::pair<std::string, std::string>>& nomes) {
    Importadores r;
    for (const auto& [codigo, nome] : nomes) {
        r.codigos.push_back(codigo);
        r.clientes.push_back(cliente(codigo, nome));
    }
    for (size_t i = 0; i < 2 * nomes.size(); ++i) {
        std::string registro = "P" + std::to_string(i + 1);
        r.processos.push_back(processo(registro, nomes[i % nomes.size()].first));
        r.lista += ":" + registro;
    }
    return r;
}

// A run that meets several importers the finance side does not have yet imports each of them
// once, with all their processes, whether it runs over every flagged process or over a list
// (IMP_DESPESAS runs the process import for each process of its list): the attempts at a
// client's import are counted per process, not per run.
TEST_F(Binario, EveryNewImporterIsImportedWithItsProcessesInOneRun) {
    const Importadores imp = novosImportadores(
        {{"000010", "DEZ"}, {"000015", "QUINZE"}, {"000020", "VINTE"}, {"000025", "VINTE CINCO"}});
    struct Caso {
        const char* nome;
        std::string job;
        std::vector<std::string> caixas;  // every box the run prints
    };
    const Caso casos[] = {
        {"every flagged process",
         "IMP_PROCESSO",
         {"[AVISO] Importar Processos\nImportação bem sucedida"}},
        {"a list of processes", "IMP_PROCESSO" + imp.lista, {}},
        {"the fees of a list of processes", "IMP_DESPESAS" + imp.lista, {}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        recomecar({{"RIREGI", imp.processos}, {"RIIMPO", imp.clientes}});
        sql("delete from Clientes");
        sql("insert into ProcessosAbertos (Registro) values ('X0')");  // not a first import

        Saida r = rodar(c.job);
        EXPECT_EQ(r.status, 0) << r.saida;
        EXPECT_EQ(caixasImpressas(r.saida), c.caixas) << r.saida;
        EXPECT_FALSE(fs::exists(logPrograma_));

        // One client per importer, and each process with its importer's client and its data.
        std::vector<std::string> clientes, processos, dados, flags;
        for (const auto& codigo : imp.codigos) {
            clientes.push_back(codigo + "|1");
            EXPECT_EQ(campoDbf("RIIMPO", codigo, "ATUALIZA"), "F") << codigo;
        }
        for (size_t i = 0; i < imp.processos.size(); ++i) {
            std::string registro = "P" + std::to_string(i + 1);
            processos.push_back(registro + "|" + imp.codigos[i % imp.codigos.size()]);
            dados.push_back(registro);
            flags.push_back(campoDbf("RIREGI", registro, "RRRFLA"));
        }
        EXPECT_EQ(linhas("select COD_DOVANE, count(*) from Clientes group by COD_DOVANE "
                         "order by COD_DOVANE"),
                  clientes);
        EXPECT_EQ(linhas("select p.Registro, c.COD_DOVANE from ProcessosAbertos p join Clientes c "
                         "on c.CodigoChave = p.CodigoCliente order by p.Registro"),
                  processos);
        EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"), dados);
        EXPECT_EQ(flags, std::vector<std::string>(imp.processos.size(), "F"));
        customsConsistentes();
    }
}

// An importer whose client import really fails (a customs record without a name, which the
// client import leaves out, or one another user keeps locked) is still refused, once for each of
// its processes, with the critical box, and the run ends (two client imports at most for each
// process, no loop); its processes keep their flag for the next run, and the run goes on to import
// the other new importers with their processes.
TEST_F(Binario, AnImporterWhoseClientImportFailsIsRefusedAndTheOthersAreImported) {
    std::unique_ptr<dbf::Tabela> outroUsuario;
    struct Caso {
        const char* nome;
        std::string nomeRiimpo;        // the name of 000020 in RIIMPO
        std::function<void()> falha;   // before the run
        std::function<void()> reparo;  // before the next run: the cause gone, when it can go
        bool reparado;                 // the next run imports 000020 and its processes
    };
    const Caso casos[] = {
        {.nome = "an importer without a name",
         .nomeRiimpo = "",
         .falha = [] {},
         .reparo = [] {},
         .reparado = false},
        {.nome = "an importer record another user keeps locked",
         .nomeRiimpo = "VINTE",
         .falha =
             [&] {
                 outroUsuario = dbf::Tabela::abrir(dir_ + "RIIMPO", dbf::Configuracao{});
                 ASSERT_TRUE(outroUsuario->bloquear(2));
             },
         .reparo = [&] { outroUsuario.reset(); },
         .reparado = true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // P2 and P4 belong to 000020, the second record of RIIMPO; P1, P3 and P5 to the others.
        recomecar({{"RIREGI",
                    {processo("P1", "000010"), processo("P2", "000020"), processo("P3", "000030"),
                     processo("P4", "000020"), processo("P5", "000040")}},
                   {"RIIMPO",
                    {cliente("000010", "DEZ"), cliente("000020", c.nomeRiimpo),
                     cliente("000030", "TRINTA"), cliente("000040", "QUARENTA")}}});
        sql("delete from Clientes");
        sql("insert into ProcessosAbertos (Registro) values ('X0')");
        c.falha();

        Saida r = rodar("IMP_PROCESSO");
        EXPECT_EQ(r.status, 3) << r.saida;
        const std::string recusa = "[ERRO] Tecora\nNão foi possivel importar o cliente 000020";
        EXPECT_EQ(caixasImpressas(r.saida), (std::vector<std::string>{recusa, recusa})) << r.saida;
        EXPECT_EQ(linhas("select COD_DOVANE from Clientes order by COD_DOVANE"),
                  (std::vector<std::string>{"000010", "000030", "000040"}));
        EXPECT_EQ(linhas("select p.Registro, c.COD_DOVANE from ProcessosAbertos p join Clientes c "
                         "on c.CodigoChave = p.CodigoCliente order by p.Registro"),
                  (std::vector<std::string>{"P1|000010", "P3|000030", "P5|000040"}));
        EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"),
                  (std::vector<std::string>{"P1", "P3", "P5"}));
        std::string flags;
        for (const char* p : {"P1", "P2", "P3", "P4", "P5"})
            flags += campoDbf("RIREGI", p, "RRRFLA");
        EXPECT_EQ(flags, "FIFIF");
        EXPECT_EQ(campoDbf("RIIMPO", "000020", "ATUALIZA"), "T");
        EXPECT_EQ(Trim(campoDbf("RIIMPO", "000020", "CODCHAVE")), "0");
        customsConsistentes();

        // The next run finds them still flagged: refused again while the cause stays, imported
        // once it is gone.
        c.reparo();
        Saida seguinte = rodar("IMP_PROCESSO");
        EXPECT_EQ(seguinte.status, c.reparado ? 0 : 3) << seguinte.saida;
        EXPECT_EQ(campoDbf("RIREGI", "P2", "RRRFLA") + campoDbf("RIREGI", "P4", "RRRFLA"),
                  c.reparado ? "FF" : "II");
        EXPECT_EQ(um("select count(*) from ProcessosAbertos where Registro in ('P2', 'P4')"),
                  c.reparado ? "2" : "0");
        customsConsistentes();
    }
}

// A list of processes keeps one Import.log: the box shown for one process names the file, and a
// later process of the list adds to it instead of removing it.
TEST_F(Binario, ImportLogOfAListKeepsTheRejectionsOfEveryProcess) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    recomecar(
        {{"RIREGI", {processo("P1", "000099"), processo("P2", "000005"), processo("P3", "000098")}},
         {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    for (const char* job : {"IMP_PROCESSO:P1:P2:P3", "IMP_DESPESAS:P1:P2:P3"}) {
        SCOPED_TRACE(job);
        fs::remove(logPrograma_);
        Saida r = rodar(job);
        // Both boxes named the file; it is there, with both rejections.
        size_t p = r.saida.find("Verificar " + logPrograma_);
        ASSERT_NE(p, std::string::npos) << r.saida;
        EXPECT_NE(r.saida.find("Verificar " + logPrograma_, p + 1), std::string::npos) << r.saida;
        EXPECT_EQ(teste::lerArquivo(logPrograma_),
                  "P1 - Cliente : 000099 nao foi encontrado no dovane\r\n"
                  "P3 - Cliente : 000098 nao foi encontrado no dovane\r\n");
    }
}

}  // namespace
}  // namespace tecora::teste
