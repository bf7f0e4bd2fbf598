// The base of the tests that run the program's routines on a database: a fresh embedded
// Firebird database built from the schema (and, when asked, the sample configuration), the
// process-wide context pointed at it, and scripted message boxes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/vb.h"
#include "support/db_fixture.h"

namespace tecora::test {

// The whole content of a file ("" when it cannot be read).
std::string lerArquivo(const std::string& caminho);

class BancoContexto : public ::testing::Test {
  protected:
    explicit BancoContexto(bool configuracaoExemplo = false)
        : configuracaoExemplo_(configuracaoExemplo) {}

    void SetUp() override;
    // Closes the work area and the connection and leaves the context as a new process has it.
    void TearDown() override;

    // Points the context, reset, at `banco` instead of the current database.
    void conectar(const BancoTeste& banco);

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
};

}  // namespace tecora::test
