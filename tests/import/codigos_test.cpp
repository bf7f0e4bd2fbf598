// Keys of the postings counted up from one read of each key table per run, and the reads the
// postings of a group share, on an embedded Firebird database and, when one runs, through the
// private Firebird server with a second connection writing beside the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/banco.h"
#include "db/dialeto.h"
#include "db/execucao.h"
#include "db/texto.h"
#include "import/lancamento_financeiro.h"
#include "platform/ui.h"
#include "support/banco_contexto.h"
#include "support/db_fixture.h"

using namespace tecora;

namespace {

class CodigosLancamento : public teste::BancoContexto {
  protected:
    void SetUp() override {
        BancoContexto::SetUp();
        // Two programs of the family meet on a server: use the private one when it runs.
        if (auto porta = teste::portaServidorFirebird())
            conectar(teste::criarBancoFirebird(teste::scriptEsquema(), "codigos.fdb",
                                               "localhost/" + std::to_string(*porta) + ":"));
        // Every statement the run sends is kept, to count the key reads.
        auto& c = ex();
        c.conexao->Close();
        c.conexao = std::make_unique<ado::Connection>();
        c.conexao->ConnectionString = banco_.conexao;
        c.conexao->Rastro = [this](const ado::Connection::Comando& k) {
            const std::string texto = UCase(k.sql);
            if (texto.find("MAX(CODIGO)") != std::string::npos) leituras_.push_back(k.sql);
            if (k.tipo != ado::Connection::Comando::Consulta) return;
            if (texto.find("FROM CONFIGMIRABE") != std::string::npos) ++leiturasConta_;
            if (texto.find("FROM DOCUMENTOSPADRAO") != std::string::npos) ++leiturasDocumentos_;
        };
        c.conexao->Open();
        c.baixaDireta = true;
        c.segundosEntreTentativas = 0;
        sql("insert into Clientes (CodigoChave, CodFilial, Nome, Saldo) values (1, 1, 'C', 0)");
        sql("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, Saldo) "
            "values ('1203', 1, 1, 0)");
        sql("insert into CONFIGMIRABE (Nota, CODCONTA) values ('', 3)");
        // A history with holes: the next keys are the highest + 1, not the first free ones.
        for (int k : {5, 41})
            sql("insert into Movimentacao (Codigo, Registro, CodPlanoContas, Valor) values (" +
                std::to_string(k) + ", 'ANTIGO', 1, -1)");
        sql("insert into Lancamentos (Codigo, Registro, Lancamento, CodPlanoContas, Valor) values "
            "(7, 'ANTIGO', 0, 1, -1)");
        leituras_.clear();
    }

    // One fee of process 1203, in the process's transaction as the fee import runs it.
    bool lancar(const std::string& valor, Pagador pagador = Pagador::Comissaria) {
        std::string v = valor;
        return GravaLancto(ex(), 61, v, 1, 1, "1203", pagador, "15/03/2024");
    }

    std::vector<std::string> codigos(const std::string& tabela) {
        return linhas("select Codigo from " + tabela + " where Registro = '1203' order by Codigo");
    }

    std::vector<std::string> leituras_;
    int leiturasConta_ = 0, leiturasDocumentos_ = 0;  // of the bank account, of the documents
};

using Codigos = std::vector<std::string>;

// Nobody else writes: the keys are those a read of the highest key before each posting gives,
// a fee the client pays leaves no hole in the movements, and each table is read once.
TEST_F(CodigosLancamento, AloneTheKeysAreTheHighestPlusOneFromOneReadPerTable) {
    {
        CodigosDaExecucao run(ex());
        for (int processo = 0; processo < 2; ++processo) {
            BeginTrans(ex());
            EXPECT_TRUE(lancar("10"));
            EXPECT_TRUE(lancar("20", Pagador::Cliente));
            EXPECT_TRUE(lancar("30"));
            CommitTrans(ex());
        }
    }
    EXPECT_EQ(codigos("Movimentacao"), (Codigos{"42", "43", "44", "45"}));
    EXPECT_EQ(codigos("Lancamentos"), (Codigos{"8", "9", "10", "11", "12", "13"}));
    EXPECT_EQ(leituras_.size(), 2u);
    EXPECT_EQ(ValorNumerico(valor("select Saldo from ProcessosAbertos where Registro = '1203'")),
              -80);
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;

    // Outside a run every key is read again, as before.
    BeginTrans(ex());
    EXPECT_TRUE(lancar("5"));
    CommitTrans(ex());
    EXPECT_EQ(codigos("Movimentacao").back(), "46");
    EXPECT_EQ(leituras_.size(), 4u);
}

// A second connection takes the key the run counted up to: the posting meets the collision,
// reads the highest key again and goes on; no key is used twice and no row is lost.
TEST_F(CodigosLancamento, AnotherWriterTakesTheNextKey) {
    auto outro = teste::abrir(banco_.conexao);
    {
        CodigosDaExecucao run(ex());
        BeginTrans(ex());
        EXPECT_TRUE(lancar("10"));  // movement 42, posting 8
        CommitTrans(ex());
        outro->Execute(
            "insert into Movimentacao (Codigo, Registro, CodPlanoContas, Valor) values (43, "
            "'OUTRO', 1, -1)");
        outro->Execute(
            "insert into Lancamentos (Codigo, Registro, Lancamento, CodPlanoContas, Valor) "
            "values (9, 'OUTRO', 0, 1, -1)");
        BeginTrans(ex());
        EXPECT_TRUE(lancar("20"));
        EXPECT_TRUE(lancar("30"));
        CommitTrans(ex());
    }
    outro->Close();
    EXPECT_EQ(codigos("Movimentacao"), (Codigos{"42", "44", "45"}));
    EXPECT_EQ(codigos("Lancamentos"), (Codigos{"8", "10", "11"}));
    EXPECT_EQ(linhas("select Codigo from Movimentacao where Registro = 'OUTRO'"), Codigos{"43"});
    EXPECT_EQ(linhas("select Codigo from Lancamentos where Registro = 'OUTRO'"), Codigos{"9"});
    // The postings point at their own movements.
    EXPECT_EQ(linhas("select Lancamento from Lancamentos where Registro = '1203' order by Codigo"),
              (Codigos{"42", "44", "45"}));
    EXPECT_EQ(ValorNumerico(valor("select Saldo from ProcessosAbertos where Registro = '1203'")),
              -60);
    // The first read of each table, and one more of each after the collision.
    EXPECT_EQ(leituras_.size(), 4u);
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

// Another program keeps the client's row locked: the posting meets the conflict on the client's
// balance after its movement is in, and its retries take up the balance, not the movement; when
// they run out the error is reported and the process's work is undone by its caller.
TEST_F(CodigosLancamento, AConflictOnTheBalanceDoesNotInsertTheMovementAgain) {
    auto outro = teste::abrir(banco_.conexao);
    outro->BeginTrans();
    outro->Execute("update Clientes set Saldo = Saldo + 1 where CodigoChave = 1");
    CodigosDaExecucao run(ex());
    BeginTrans(ex());
    EXPECT_FALSE(lancar("10"));
    EXPECT_EQ(codigos("Movimentacao"), Codigos{"42"});
    RollbackTrans(ex());
    outro->RollbackTrans();
    outro->Close();
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("GravaLancto  na linha 60"), std::string::npos)
        << caixas_->caixas[0].texto;
    EXPECT_TRUE(codigos("Movimentacao").empty());
}

// Keys counted inside work that was undone were never written: the next run of postings gets
// them again, as a fresh read would give.
TEST_F(CodigosLancamento, RollbackHandsTheSameKeysOutAgain) {
    CodigosDaExecucao run(ex());
    BeginTrans(ex());
    EXPECT_TRUE(lancar("10"));
    EXPECT_TRUE(lancar("20"));
    RollbackTrans(ex());
    BeginTrans(ex());
    EXPECT_TRUE(lancar("30"));
    CommitTrans(ex());
    EXPECT_EQ(codigos("Movimentacao"), Codigos{"42"});
    EXPECT_EQ(codigos("Lancamentos"), Codigos{"8"});
}

// Kept aside, the bank account and each account's expected documents are read by the first
// posting that needs them and reused until forgotten: a change made in between reaches the
// postings after that. Without, every posting reads them. Either way each process gets its own
// documents.
TEST_F(CodigosLancamento, GroupReadsAreReusedUntilForgotten) {
    for (const char* r : {"1204", "1205", "1206"})
        sql(std::string("insert into ProcessosAbertos (Registro, CodigoCliente, CodFilialCliente, "
                        "Saldo) values ('") +
            r + "', 1, 1, 0)");
    sql("insert into DocumentosPadrao (CodPlanoContas, Nome_Documento) values (61, 'Nota')");
    sql("insert into DocumentosPadrao (CodPlanoContas, Nome_Documento) values (62, 'Recibo')");
    struct Caso {
        const char* nome;
        bool guardar;
        int leiturasConta, leiturasDocumentos;
        Codigos movimentos, anexos;  // movement: process|account|bank account
    };
    const Codigos antes = {"1203|61|3", "1203|62|3", "1204|61|3"};
    const Codigos anexosAntes = {"1203|Nota", "1203|Recibo", "1204|Nota"};
    auto mais = [](Codigos v, const Codigos& fim) {
        v.insert(v.end(), fim.begin(), fim.end());
        return v;
    };
    const Caso casos[] = {
        {"kept", true, 2, 3, mais(antes, {"1205|61|3", "1206|61|4"}),
         mais(anexosAntes, {"1205|Nota", "1206|Guia", "1206|Nota"})},
        {"read every time", false, 5, 5, mais(antes, {"1205|61|4", "1206|61|4"}),
         mais(anexosAntes, {"1205|Guia", "1205|Nota", "1206|Guia", "1206|Nota"})},
    };
    for (const Caso& k : casos) {
        SCOPED_TRACE(k.nome);
        sql("delete from Movimentacao where Registro <> 'ANTIGO'");
        sql("delete from DocumentosAnexos");
        sql("delete from DocumentosPadrao where Nome_Documento = 'Guia'");
        sql("update CONFIGMIRABE set CODCONTA = 3");
        leiturasConta_ = leiturasDocumentos_ = 0;
        LeiturasDoGrupo leituras;
        LeiturasDoGrupo* l = k.guardar ? &leituras : nullptr;
        auto lancar = [&](int32_t conta, const std::string& registro) {
            return GravaLancto(ex(), conta, "10", 1, 1, registro, Pagador::Comissaria, "15/03/2024",
                               l);
        };
        BeginTrans(ex());
        EXPECT_TRUE(lancar(61, "1203"));
        EXPECT_TRUE(lancar(62, "1203"));
        EXPECT_TRUE(lancar(61, "1204"));
        sql("update CONFIGMIRABE set CODCONTA = 4");
        sql("insert into DocumentosPadrao (CodPlanoContas, Nome_Documento) values (61, 'Guia')");
        EXPECT_TRUE(lancar(61, "1205"));
        leituras.Esquecer();
        EXPECT_TRUE(lancar(61, "1206"));
        CommitTrans(ex());
        EXPECT_EQ(linhas("select Registro, CodPlanoContas, CodConta from Movimentacao where "
                         "Registro <> 'ANTIGO' order by Registro, CodPlanoContas"),
                  k.movimentos);
        EXPECT_EQ(linhas("select Registro, Descricao from DocumentosAnexos order by Registro, "
                         "Descricao"),
                  k.anexos);
        // Each row points at a movement of its own process.
        EXPECT_EQ(ValorNumerico(valor("select count(*) from DocumentosAnexos d join Movimentacao m "
                                      "on m.Codigo = d.LancSotalu and m.Registro = d.Registro")),
                  static_cast<double>(k.anexos.size()));
        EXPECT_EQ(leiturasConta_, k.leiturasConta);
        EXPECT_EQ(leiturasDocumentos_, k.leiturasDocumentos);
        EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
    }
}

}  // namespace
