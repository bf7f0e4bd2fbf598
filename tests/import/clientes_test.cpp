// Client import: RIIMPO into Clientes, with the key written back to the customs record.
#include "import/clientes.h"

#include "db/dialeto.h"
#include "importacao_fixture.h"

namespace tecora::teste {
namespace {

using Clientes = teste::EmCadaBackEnd<Importacao>;

// The expected name depends on the NOME column type. In a wide column it is proper-cased without
// the accent, so "JOSÉ" becomes "Jose". In a single-byte column it is upper-cased, so "JOSÉ"
// becomes "JOSE".
TEST_P(Clientes, NewAndExistingClientsAndTheKeyWrittenBack) {
    // NOME in a Unicode column where the back-end has one: the wide-text rule (proper case)
    // applies to it; a single-byte column takes the trimmed text.
    const bool larga = !backEnd().textoLargo.empty();
    if (larga) {
        // Dropping NOME and adding it again with the back-end's wide text type turns the name
        // column into a Unicode one. The check that follows confirms the ADO type the import will
        // see.
        sql("ALTER TABLE CLIENTES DROP NOME");
        sql("ALTER TABLE CLIENTES ADD NOME " + backEnd().textoLargo);
    }
    EXPECT_EQ(TipoCampo(ex(), "Clientes", "Nome"), larga ? ado::adVarWChar : ado::adVarChar);
    // Key 7 already exists. The RIIMPO record that names key 7 updates this row, keeping Grupo 5
    // and flags 0. A new client takes the highest key plus one (8), Grupo 0 and flags -1.
    sql("insert into Clientes (CodigoChave, CodFilial, Nome, Grupo, IRFAUTOMATICO, "
        "PCCAUTOMATICO) values (7, 1, 'Velho', 5, 0, 0)");
    RegistroDbf jose = cliente("000010", "JOSÉ");
    jose["ATIV_EST"] = "12345678";  // longer than 7: left empty
    RegistroDbf existente = cliente("000020", "EMPRESA DA SILVA S/A", "7");
    RegistroDbf semFlag = cliente("000030", "NAO VEM");
    // ATUALIZA "F" marks a record that is not imported, so no "NAO VEM" row appears.
    semFlag["ATUALIZA"] = "F";
    gravarDovane(dir_, {{"RIIMPO", {jose, existente, semFlag}}});

    areaAberta();
    int32_t filial = 0;
    // An empty code imports every RIIMPO record. filial is an in-out parameter that comes back as
    // the branch of the rows written, 1 here.
    ImportarClientes(ex(), "", filial);
    EXPECT_EQ(filial, 1);
    // The streamed text is only evaluated when the check fails, so caixas[0] exists whenever it is
    // read.
    EXPECT_TRUE(caixas_->caixas.empty()) << textosCaixas()[0];

    EXPECT_EQ(
        linhas("select CodigoChave, CodFilial, Nome, Grupo, IRFAUTOMATICO, PCCAUTOMATICO, "
               "Atividade_Estadual, COD_DOVANE, Saldo, CODPAIS, Vencto_Procuracao from "
               "Clientes order by CodigoChave"),
        (std::vector<std::string>{
            std::string("7|1|") + (larga ? "Empresa da Silva S/A" : "EMPRESA DA SILVA S/A") +
                "|5|0|0||000020|0|0|31/12/2025",
            std::string("8|1|") + (larga ? "Jose" : "JOSE") + "|0|-1|-1||000010|0|0|31/12/2025"}));
    // The key goes back to RIIMPO right-aligned in a six-character field, and each imported record
    // has ATUALIZA set to "F".
    EXPECT_EQ(campoDbf("RIIMPO", "000010", "CODCHAVE"), "     8");
    EXPECT_EQ(campoDbf("RIIMPO", "000020", "CODCHAVE"), "     7");
    EXPECT_EQ(campoDbf("RIIMPO", "000010", "ATUALIZA"), "F");
    EXPECT_EQ(campoDbf("RIIMPO", "000030", "ATUALIZA"), "F");
    customsConsistentes();
}

TEST_P(Clientes, OneClientByCodeAndACodeThatIsNotThere) {
    gravarDovane(dir_, {{"RIIMPO", {cliente("000010", "ALFA"), cliente("000011", "BETA")}}});
    areaAberta();
    int32_t filial = 3;
    // A code missing from RIIMPO inserts nothing. The filial of 3 passed in becomes the CodFilial
    // of the row that is later inserted.
    ImportarClientes(ex(), "000099", filial);
    EXPECT_EQ(um("select count(*) from Clientes"), "0");
    ImportarClientes(ex(), "000011", filial);
    EXPECT_EQ(linhas("select CodigoChave, CodFilial, Nome from Clientes"),
              (std::vector<std::string>{"1|3|BETA"}));
    // A record that was not asked for keeps ATUALIZA "T".
    EXPECT_EQ(campoDbf("RIIMPO", "000010", "ATUALIZA"), "T");
    customsConsistentes();
}

TEST_P(Clientes, KeyAbove32767EndsInTheErrorReportAndClosesTheWorkArea) {
    // With 32767 as the highest key, the next key (32768) is out of range. The import stops with
    // one box naming error 6 and the routine, and it logs one HISTORICO row.
    sql("insert into Clientes (CodigoChave, CodFilial, Nome) values (32767, 1, 'ULTIMO')");
    gravarDovane(dir_, {{"RIIMPO", {cliente("000010", "GRANDE")}}});
    clsCodeBase& cb = areaAberta();
    int32_t filial = 1;
    ImportarClientes(ex(), "", filial);
    ASSERT_EQ(caixas_->caixas.size(), 1u);
    EXPECT_NE(caixas_->caixas[0].texto.find("Ocorreu o erro 6 "), std::string::npos);
    EXPECT_NE(caixas_->caixas[0].texto.find("modImportarDados.ImportarClientes"),
              std::string::npos);
    // CBNumero 0 shows that the work area was closed after the error.
    EXPECT_EQ(cb.CBNumero, 0);
    EXPECT_EQ(um("select count(*) from Clientes"), "1");
    EXPECT_EQ(um("select count(*) from HISTORICO"), "1");
    EXPECT_EQ(campoDbf("RIIMPO", "000010", "ATUALIZA"), "T");
    customsConsistentes();
}

// A damaged RIIMPO index met by the walk over every client or by the seek of one client is
// reported as the other imports report it, and closes the work area; nothing is imported.
TEST_P(Clientes, ADamagedIndexIsReportedAndClosesTheWorkArea) {
    // Both paths are run: the empty code walks every record, and "000011" seeks one record through
    // the index.
    for (const char* codigo : {"", "000011"}) {
        SCOPED_TRACE(std::string("client \"") + codigo + "\"");
        // The boxes and the history are reset so that each pass counts only its own report.
        caixas_->caixas.clear();
        sql("delete from HISTORICO");
        gravarDovane(dir_, {{"RIIMPO", {cliente("000010", "ALFA"), cliente("000011", "BETA")}}});
        // This index damage is what makes both the walk and the seek fail.
        dano::paginaForaDoArquivo(dir_ + "RIIMPO.NTX");
        clsCodeBase& cb = areaAberta();
        int32_t filial = 1;
        ImportarClientes(ex(), codigo, filial);
        ASSERT_EQ(caixas_->caixas.size(), 1u);
        EXPECT_TRUE(caixas_->caixas[0].texto.starts_with("Ocorreu o erro -"))
            << caixas_->caixas[0].texto;
        EXPECT_NE(caixas_->caixas[0].texto.find("índice corrompido"), std::string::npos);
        EXPECT_TRUE(
            caixas_->caixas[0].texto.ends_with(" em modImportarDados.ImportarClientes na linha 40"))
            << caixas_->caixas[0].texto;
        EXPECT_EQ(cb.CBNumero, 0);
        EXPECT_EQ(um("select count(*) from HISTORICO"), "1");
        EXPECT_EQ(um("select count(*) from Clientes"), "0");
        EXPECT_EQ(campoDbf("RIIMPO", "000011", "ATUALIZA"), "T");
    }
}

TEST_P(Clientes, ARecordLockedByTheCustomsSystemIsLeftForTheNextRun) {
    gravarDovane(dir_, {{"RIIMPO", {cliente("000010", "ALFA"), cliente("000011", "BETA")}}});
    // Another writer holds the lock of the second record.
    auto outro = dbf::Tabela::abrir(dir_ + "RIIMPO", dbf::Configuracao{});
    // A second handle locks record 2. The import skips that record, so BETA stays with ATUALIZA
    // "T" for a later run.
    ASSERT_TRUE(outro->bloquear(2));
    areaAberta();
    int32_t filial = 1;
    ImportarClientes(ex(), "", filial);
    EXPECT_EQ(linhas("select Nome from Clientes"), (std::vector<std::string>{"ALFA"}));
    EXPECT_EQ(campoDbf("RIIMPO", "000011", "ATUALIZA"), "T");
    // The lock is released before the consistency check reads RIIMPO.
    outro.reset();
    customsConsistentes();
}

TEST_P(Clientes, KnAsksForTheLinkAndSkipsAClientWithout) {
    // Under nota "KN" each client asks for a link text, answered from the queue in record order. A
    // nullopt answer means the prompt was cancelled, and that client is not inserted.
    ex().nota = "KN";
    gravarDovane(dir_, {{"RIIMPO", {cliente("000010", "ALFA"), cliente("000011", "BETA")}}});
    caixas_->textos.push_back(std::string("D-100"));  // ALFA gets its link
    caixas_->textos.push_back(std::nullopt);          // BETA: cancelled
    areaAberta();
    int32_t filial = 1;
    ImportarClientes(ex(), "", filial);
    EXPECT_EQ(linhas("select CodigoChave, Nome from Clientes"),
              (std::vector<std::string>{"1|ALFA"}));
    // VINCULOS ties the new key 1 to the text given for ALFA.
    EXPECT_EQ(linhas("select COD_RAVIK, COD_AUX from VINCULOS"),
              (std::vector<std::string>{"1|D-100"}));
    EXPECT_EQ(campoDbf("RIIMPO", "000011", "ATUALIZA"), "T");
}

// Each test runs once for each back-end from backEndsJobs, named by NomeBackEnd.
INSTANTIATE_TEST_SUITE_P(, Clientes, ::testing::ValuesIn(teste::backEndsJobs()),
                         teste::NomeBackEnd());

}  // namespace
}  // namespace tecora::teste
