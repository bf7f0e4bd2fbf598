// A job over a list of processes removes the data rows whose process is gone once, not once per
// process, on real customs files and an embedded Firebird database.
#include <string>
#include <vector>

#include "importacao_fixture.h"

namespace tecora::teste {
namespace {

using ListaProcessos = Importacao;

TEST_F(ListaProcessos, DataRowsWithoutAProcessAreRemovedOncePerList) {
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (5, 1, 'Alfa')");
    gravarDovane(dir_, {{"RIREGI", {processo("P1", "000005"), processo("P2", "000005")}},
                        {"RIIMPO", {cliente("000005", "ALFA", "5")}}});
    // Left by another program: an old process's data row, and one of a listed process whose
    // process row is gone.
    sql("insert into DadosProcesso (Registro, NR_DI) values ('VELHO', 'X')");
    sql("insert into DadosProcesso (Registro, NR_DI) values ('P2', 'X')");
    // Every removal the runs send is counted, and every read of Clientes that is not by key.
    int remocoes = 0, leiturasDeTodosOsClientes = 0, contagensCodigoDos = 0;
    auto& c = ex();
    c.conexao->Close();
    c.conexao = std::make_unique<ado::Connection>();
    c.conexao->ConnectionString = banco_.conexao;
    c.conexao->Rastro = [&](const ado::Connection::Comando& k) {
        if (k.sql.find("Delete from DadosProcesso Where not exists") != std::string::npos)
            ++remocoes;
        if (k.sql.find("from Clientes") != std::string::npos &&
            k.sql.find("where CodigoChave =") == std::string::npos)
            ++leiturasDeTodosOsClientes;
        if (k.sql.find("Count(CodigoDos)") != std::string::npos) ++contagensCodigoDos;
    };
    c.conexao->Open();
    {
        ListaDeProcessos lista(ex());
        ImportarProcessos(ex(), "P1", Origem::Riregi, ModoExecucao::Automatica);
        // After the first process they are gone, as with a removal per process.
        EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"),
                  (std::vector<std::string>{"P1"}));
        // Another program removes a process while the list runs: the next run clears its row.
        sql("insert into DadosProcesso (Registro, NR_DI) values ('OUTRO', 'X')");
        ImportarProcessos(ex(), "P2", Origem::Riregi, ModoExecucao::Automatica);
    }
    EXPECT_EQ(remocoes, 1);
    // Each process's importer is looked up by its key; the one pass over Clientes, whether any
    // client has a CodigoDos, is made for the first process only.
    EXPECT_EQ(contagensCodigoDos, 1);
    EXPECT_EQ(leiturasDeTodosOsClientes, 1);
    // P2 got a fresh data row from the customs record, not the one left behind.
    EXPECT_EQ(linhas("select Registro, NR_DI from DadosProcesso order by Registro"),
              (std::vector<std::string>{"OUTRO|X", "P1|2401234567", "P2|2401234567"}));

    // Alone, a process import removes them as it always did.
    ImportarProcessos(ex(), "P1", Origem::Riregi, ModoExecucao::Automatica);
    EXPECT_EQ(remocoes, 2);
    EXPECT_EQ(contagensCodigoDos, 2);
    EXPECT_EQ(linhas("select Registro from DadosProcesso order by Registro"),
              (std::vector<std::string>{"P1", "P2"}));
    EXPECT_TRUE(caixas_->caixas.empty()) << caixas_->caixas[0].texto;
}

}  // namespace
}  // namespace tecora::teste
