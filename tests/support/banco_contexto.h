// The base of the tests that run the program's routines on a database: a fresh embedded
// Firebird database built from the schema (and, when asked, the sample configuration), the
// test's run (ex()) pointed at it, and scripted message boxes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/execucao.h"
#include "platform/ui.h"
#include "platform/vb.h"
#include "support/backends_jobs.h"
#include "support/db_fixture.h"

namespace tecora::teste {

// The whole content of a file ("" when it cannot be read).
std::string lerArquivo(const std::string& caminho);

class BancoContexto : public ::testing::Test {
  protected:
    explicit BancoContexto(bool configuracaoExemplo = false)
        : configuracaoExemplo_(configuracaoExemplo) {}

    // Skips the test (GTEST_SKIP) when the back-end cannot run here; a derived SetUp checks
    // IsSkipped() after calling it.
    void SetUp() override;
    // Closes the work area and the connection; the next test starts a run of its own.
    void TearDown() override;

    // Points a new run at `banco` instead of the current database.
    void conectar(const BancoTeste& banco);
    // The run the test's routines work on, and a new one on the same connection (what a
    // second run of the program would start from).
    Execucao& ex() { return *execucao_; }
    void novaExecucao();

    void sql(const std::string& texto);
    Variant valor(const std::string& consulta);
    std::vector<std::string> linhas(const std::string& consulta);
    // The first row of a query, "<none>" when there is none.
    std::string um(const std::string& consulta);
    // The texts of the message boxes shown so far.
    std::vector<std::string> textosCaixas();

    BancoTeste banco_;
    std::string raiz_;  // the database's folder, with a trailing "/"
    ui::ScriptedGuard caixas_;

  private:
    bool configuracaoExemplo_;
    std::unique_ptr<Execucao> execucao_ = std::make_unique<Execucao>();

  protected:
    // The back-end the test runs on: embedded Firebird unless the suite runs on each.
    virtual const BackEndJob& backEnd() const { return firebirdEmbutido(); }
};

// A database fixture whose tests run once per back-end of backEndsJobs():
//     using Processos = EmCadaBackEnd<Importacao>;
//     TEST_P(Processos, ...) ...
//     INSTANTIATE_TEST_SUITE_P(, Processos, ValuesIn(backEndsJobs()), NomeBackEnd());
template <class Base>
class EmCadaBackEnd : public Base, public ::testing::WithParamInterface<BackEndJob> {
  protected:
    const BackEndJob& backEnd() const override { return this->GetParam(); }
};

}  // namespace tecora::teste
