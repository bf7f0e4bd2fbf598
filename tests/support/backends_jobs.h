// The back-ends the job suites run on: embedded Firebird, and the SQLSERVER kind through ODBC on
// the private PostgreSQL server of scripts/pgserver.sh (the driver named by
// TECORA_SQLSERVER_ODBC_DRIVER, "PostgreSQL ANSI" unless set). Where they differ, a property
// below names it; tests never copy themselves per back-end.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/db_fixture.h"

namespace tecora::teste {

struct BackEndJob {
    std::string nome;
    std::string tipoBanco;  // the INI's DATABASE kind
    // Why the back-end cannot run here; empty when it can.
    std::string (*indisponivel)();
    // A fresh database with the script run on it.
    BancoTeste (*novoBanco)(const std::string& script);
    // The database lives on a server: the test's folder holds no database file, a second
    // connection meets the server's own row locks, and the server can go away.
    bool servidor;
    // Another connection's uncommitted key makes an insert of the same key wait for that
    // transaction (SQL Server and PostgreSQL) rather than fail at once (Firebird, no wait).
    bool insercaoEsperaChavePendente;
    // The declaration of a 100-character Unicode text column (reported as wide, 202), or empty
    // when the back-end has one kind of text column only: the stand-in's database keeps
    // Windows-1252 and its single-byte driver reports every text column as var-char (200), as
    // SQL Server does for varchar.
    std::string textoLargo;
    // A query without ORDER BY gives these small tables' rows in the order they were written;
    // a server's planner may give them in another (a file that follows that order then holds
    // the same records in another order).
    bool ordemDeEscrita;
    // "=" ignores trailing blanks of a text (Firebird and SQL Server pad the shorter side; the
    // stand-in's PostgreSQL compares a varchar as it is).
    bool ignoraBrancosFinais;
    // The server ends every other connection to the database, as when it goes away under a
    // job (nullptr without a server).
    void (*derrubarConexoes)(const BancoTeste& banco);
};

inline void PrintTo(const BackEndJob& b, std::ostream* os) { *os << b.nome; }

const std::vector<BackEndJob>& backEndsJobs();
const BackEndJob& firebirdEmbutido();

// Removes a database `novoBanco` made on a server (nothing for a file, which goes with its
// folder).
void removerBanco(const BancoTeste& banco);

// Test names: the suite's name then the back-end's.
struct NomeBackEnd {
    std::string operator()(const ::testing::TestParamInfo<BackEndJob>& i) const {
        return i.param.nome;
    }
};

}  // namespace tecora::teste
