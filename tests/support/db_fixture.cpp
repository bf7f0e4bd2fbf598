/*
 * Builds and reads throwaway Firebird databases for tests. diretorioTemporario gives each database
 * a new folder, and criarBancoFirebird creates the file through the connection string from
 * conexaoFirebird, then runs a script on it through abrir and executarScript. valor and linhas
 * read query results back as a Variant or as "|"-joined text. retratoDasTabelas builds on linhas,
 * so a picture of the tables uses the same row format.
 */
#include "support/db_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "ado/script.h"

namespace tecora::teste {

std::string diretorioTemporario(const std::string& prefixo) {
#ifdef _WIN32
    // No mkdtemp: a random name that create_directory refuses when it already exists.
    static std::mt19937_64 sorteio{std::random_device{}()};
    for (;;) {
        auto p =
            std::filesystem::temp_directory_path() / (prefixo + "-" + std::to_string(sorteio()));
        if (std::filesystem::create_directory(p)) return p.generic_string();
    }
#else
    // mkdtemp replaces the six X in place, so modelo ends up as the created folder's path, for
    // example "<tmp>/tecora-fb-" followed by six random characters.
    std::string modelo = (std::filesystem::temp_directory_path() / (prefixo + "-XXXXXX")).string();
    if (!::mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed for " + modelo);
    return modelo;
#endif
}

std::string conexaoFirebird(const std::string& dbname) {
    return std::string("DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=") + kSenhaFirebird +
           ";DBNAME=" + dbname;
}

void executarSql(ado::Connection& conexao, const std::string& texto) {
    ExecutarScriptSql(conexao, texto);
}

void executarScript(ado::Connection& conexao, const std::string& arquivo) {
    // Binary mode passes the script's bytes to executarSql without any newline translation.
    std::ifstream in(arquivo, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read script " + arquivo);
    std::stringstream ss;
    ss << in.rdbuf();
    executarSql(conexao, ss.str());
}

BancoTeste criarBancoFirebird(const std::string& script, const std::string& nome,
                              const std::string& prefixoDbname) {
    BancoTeste b;
    std::string dir = diretorioTemporario("tecora-fb");
    b.arquivo = dir + "/" + nome;
    b.pasta = dir;
    // The prefix goes only into the connection string's DBNAME, while arquivo keeps the plain
    // path. For example, "localhost/3050:" + "/tmp/tecora-fb-x/teste.fdb" creates the file through
    // a server.
    b.conexao = conexaoFirebird(prefixoDbname + b.arquivo);
    ado::CreateFirebirdDatabase(b.conexao);
    if (!script.empty()) {
        // The script runs on its own connection, which is closed before the return, so the
        // returned BancoTeste holds no open connection.
        auto c = abrir(b.conexao);
        executarScript(*c, script);
        c->Close();
    }
    return b;
}

std::unique_ptr<ado::Connection> abrir(const std::string& conexao) {
    auto c = std::make_unique<ado::Connection>();
    c->ConnectionString = conexao;
    c->Open();
    return c;
}

Variant valor(ado::Connection& conexao, const std::string& consulta) {
    ado::Recordset rs;
    rs.CursorLocation = ado::adUseClient;
    rs.Open(consulta, conexao);
    // Eof right after Open means there is no row; the Variant() returned then is Empty, not Null,
    // so a test can tell no row from a NULL value.
    return rs.Eof() ? Variant() : rs.Fields(size_t{0}).Value();
}

std::vector<std::string> linhas(ado::Connection& conexao, const std::string& consulta) {
    ado::Recordset rs;
    rs.CursorLocation = ado::adUseClient;
    rs.Open(consulta, conexao);
    std::vector<std::string> r;
    while (!rs.Eof()) {
        std::string l;
        for (size_t i = 0; i < rs.FieldCount(); ++i) {
            const Variant& v = rs.Fields(i).Value();
            // No separator goes before the first column, and NULL becomes "<null>": a row (1,
            // NULL, 'a') gives "1|<null>|a".
            l += (i ? "|" : "") + (v.isNull() ? std::string("<null>") : v.toString());
        }
        r.push_back(l);
        rs.MoveNext();
    }
    return r;
}

std::map<std::string, std::string> retratoDasTabelas(ado::Connection& conexao) {
    std::map<std::string, std::string> r;
    // RDB$SYSTEM_FLAG = 0 keeps only user tables, and TRIM drops the blank padding of the CHAR
    // name so it can be put into "SELECT * FROM".
    for (const auto& t : linhas(conexao,
                                "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                                "WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1")) {
        auto l = linhas(conexao, "SELECT * FROM " + t);
        // Sorting makes the picture independent of the order the engine returns rows in, so the
        // same rows in another order compare equal.
        std::sort(l.begin(), l.end());
        std::string todas;
        for (const auto& x : l) todas += x + "\n";
        // An empty table still gets its key with an empty value, so a table that is dropped
        // differs from one that is emptied.
        r["tabela " + t] = todas;
    }
    return r;
}

std::optional<int> portaServidorFirebird() {
    const char* p = std::getenv("TECORA_FBSERVER_PORT");
    // An unset or empty variable gives nullopt. stoi throws on text with no leading number, which
    // also gives nullopt, but it stops at the first non-digit, so "3050x" gives 3050.
    if (!p || !*p) return std::nullopt;
    try {
        return std::stoi(p);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// TECORA_SOURCE_DIR must be defined when this file is compiled.
std::string scriptEsquema() { return std::string(TECORA_SOURCE_DIR) + "/sql/schema.sql"; }

}  // namespace tecora::teste
