// Opening connections: which driver a connection string selects, and the errors of a database
// that cannot be reached.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ado/cadeia_conexao.h"
#include "support/db_fixture.h"

namespace tecora::teste {
namespace {

using namespace ado;

// One translation case: the ADO string handed to conexao::traduzir, the driver kind it must pick
// and the expected result; for Firebird the three parts are joined with "|" so dbname, user and
// password are checked in one comparison.
struct CasoTraducao {
    const char* ado;
    conexao::Tipo tipo;
    const char* esperado;  // ODBC string, or "dbname|user|password" for Firebird
};

// Both driver variables are cleared first, so the SQL Server and Access cases get the built-in
// driver names whatever DriversOdbcDoAmbiente left set.
TEST(TraducaoDaConexao, CadaProvedorVaiAoSeuDriver) {
    ::unsetenv("TECORA_SQLSERVER_ODBC_DRIVER");
    ::unsetenv("TECORA_ACCESS_ODBC_DRIVER");
    // The SQLOLEDB keys come out in the order DRIVER, SERVER, UID, PWD, DATABASE whatever their
    // order in the input, and a pair is split only at its first "=" (PWD=a=b keeps a=b). Braced
    // value trace: a;b} becomes "{" + "a;b}}" + "}", its closing brace doubled, giving {a;b}}}. An
    // "ODBC;" prefix is dropped and the rest passed on unchanged.
    const CasoTraducao casos[] = {
        {"DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=plonverto;DBNAME=db01:pakiro",
         conexao::Tipo::Firebird, "db01:pakiro|SYSDBA|plonverto"},
        {"DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=a=b;DBNAME=/dados/pakiro.fdb",
         conexao::Tipo::Firebird, "/dados/pakiro.fdb|SYSDBA|a=b"},
        {"Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=sa;"
         "Password=segredo;Data Source=srv01",
         conexao::Tipo::Odbc,
         "DRIVER={ODBC Driver 18 for SQL Server};SERVER=srv01;UID=sa;PWD=segredo;DATABASE=pakiro"},
        // empty user and password stay empty
        {"Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=;"
         "Password=;Data Source=localhost",
         conexao::Tipo::Odbc,
         "DRIVER={ODBC Driver 18 for SQL Server};SERVER=localhost;UID=;PWD=;DATABASE=pakiro"},
        // a quoted password with ";" is braced, so ODBC does not split it
        {"Provider=SQLOLEDB.1;Initial Catalog=pakiro;User ID=sa;Password=\"a;b}\";Data Source=s",
         conexao::Tipo::Odbc,
         "DRIVER={ODBC Driver 18 for SQL Server};SERVER=s;UID=sa;PWD={a;b}}};DATABASE=pakiro"},
        {"PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=/dados/mirabe.mdb;Jet OLEDB:Database "
         "Password=qvx1958",
         conexao::Tipo::Odbc, "DRIVER={MDBTools};DBQ=/dados/mirabe.mdb;PWD=qvx1958"},
        {"ODBC;DRIVER=SQLite3;Database=/tmp/x.db", conexao::Tipo::Odbc,
         "DRIVER=SQLite3;Database=/tmp/x.db"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.ado);
        auto d = conexao::traduzir(c.ado);
        EXPECT_EQ(d.tipo, c.tipo);
        // Firebird cases are checked through the three parts, the others through the ODBC string
        // alone.
        if (c.tipo == conexao::Tipo::Firebird)
            EXPECT_EQ(d.dbname + "|" + d.usuario + "|" + d.senha, c.esperado);
        else
            EXPECT_EQ(d.odbc, c.esperado);
    }
}

// The two environment variables replace the default driver names, which are written braced; a Jet
// string without a password yields no PWD key, and a path with a space is not braced. EXPECT_EQ
// does not stop the test, so the unsetenv calls still run when a comparison fails.
TEST(TraducaoDaConexao, DriversOdbcDoAmbiente) {
    ::setenv("TECORA_SQLSERVER_ODBC_DRIVER", "FreeTDS", 1);
    ::setenv("TECORA_ACCESS_ODBC_DRIVER", "Outro Driver", 1);
    EXPECT_EQ(conexao::traduzir("Provider=SQLOLEDB.1;Initial Catalog=pakiro;User ID=u;Password=p;"
                                "Data Source=s")
                  .odbc,
              "DRIVER={FreeTDS};SERVER=s;UID=u;PWD=p;DATABASE=pakiro");
    EXPECT_EQ(conexao::traduzir("PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=/a b/c.mdb").odbc,
              "DRIVER={Outro Driver};DBQ=/a b/c.mdb");
    ::unsetenv("TECORA_SQLSERVER_ODBC_DRIVER");
    ::unsetenv("TECORA_ACCESS_ODBC_DRIVER");
}

// ocultarSenha masks only the value after a password key (PWD in either case, Password, Jet
// OLEDB:Database Password, PASS_DB) with "***": spaces after "=" and a quoted value with its
// trailing spaces go too, an empty value stays empty, a word with no "=" is left alone, and driver
// error messages are masked as well as connection strings.
TEST(TraducaoDaConexao, SoOValorDasChavesDeSenhaSeOculta) {
    // Passwords that also occur inside ordinary words: only the value of the key goes.
    const std::pair<const char*, const char*> casos[] = {
        {"DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=o;DBNAME=/dados/processos/pakiro.fdb",
         "DRIVER=Firebird/InterBase(r) "
         "driver;UID=SYSDBA;PWD=***;DBNAME=/dados/processos/pakiro.fdb"},
        {"Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=ra;"
         "Password=ra;Data Source=ramal",
         "Provider=SQLOLEDB.1;Initial Catalog=pakiro;Persist Security Info=True;User ID=ra;"
         "Password=***;Data Source=ramal"},
        {"PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=/cess/acesso.mdb;Jet OLEDB:Database "
         "Password=cess",
         "PROVIDER=Microsoft.Jet.OLEDB.4.0;Data Source=/cess/acesso.mdb;Jet OLEDB:Database "
         "Password=***"},
        // A braced or quoted value may hold ";" and the closing character doubled.
        {"Password={a;b}};c};Data Source=s", "Password=***;Data Source=s"},
        {"UID=u; pwd = 'x;y' ;DBNAME=d", "UID=u; pwd =***;DBNAME=d"},
        {"PASS_DB=segredo", "PASS_DB=***"},
        // Nothing to hide, or nothing that is a password.
        {"PWD=;UID=cess", "PWD=;UID=cess"},
        {"Persist Security Info=True;senha", "Persist Security Info=True;senha"},
        {"[unixODBC]Login failed; pwd=xyz", "[unixODBC]Login failed; pwd=***"},
        {"processos importados: 2", "processos importados: 2"},
    };
    for (const auto& [texto, esperado] : casos) EXPECT_EQ(conexao::ocultarSenha(texto), esperado);
}

TEST(TraducaoDaConexao, ProvedorDesconhecidoNaoMostraASenha) {
    // An unknown provider fails inside traduzir with adErrProviderNotFound, and the message must
    // not echo the password from the string.
    try {
        conexao::traduzir("Provider=Desconhecido;Password=segredo");
        FAIL();
    } catch (const AdoError& e) {
        EXPECT_EQ(e.numero(), adErrProviderNotFound);
        EXPECT_EQ(e.descricao().find("segredo"), std::string::npos);
    }
    // An empty ConnectionString fails only at Open, with adErrConnection.
    Connection c;
    c.ConnectionString = "";
    try {
        c.Open();
        FAIL();
    } catch (const AdoError& e) {
        EXPECT_EQ(e.numero(), adErrConnection);
    }
}

// The error of opening a connection string, or an empty one when it opened.
AdoError erroAoAbrir(const std::string& cs) {
    // Whatever abrir returns is dropped at once, so a connection that did open is not kept.
    try {
        abrir(cs);
    } catch (const AdoError& e) {
        return e;
    }
    // Number 0 with an empty text marks success; each caller expects a nonzero number, so a
    // database that opens fails its test.
    return AdoError(0, "");
}

TEST(AberturaDaConexao, ArquivoQueNaoEBancoDeDados) {
    // 20000 bytes of 'x' make a file that exists but is no Firebird database; reading it back
    // afterwards checks the failed open did not rewrite or truncate it.
    std::string arquivo = diretorioTemporario() + "/lixo.fdb";
    std::ofstream(arquivo) << std::string(20000, 'x');
    AdoError e = erroAoAbrir(conexaoFirebird(arquivo));
    EXPECT_EQ(e.numero(), adErrConnection);
    EXPECT_NE(e.nativo(), 0);
    EXPECT_NE(e.descricao().find("native code"), std::string::npos);
    // and the file is left as it was
    std::ifstream in(arquivo);
    std::string conteudo((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(conteudo, std::string(20000, 'x'));
}

TEST(AberturaDaConexao, ArquivoInexistenteNaoViraConexaoDeRede) {
    // A local path whose directory does not exist must fail as a missing file, and the message may
    // not mention the network.
    AdoError e = erroAoAbrir(conexaoFirebird(diretorioTemporario() + "/nao/existe.fdb"));
    EXPECT_EQ(e.numero(), adErrConnection);
    EXPECT_EQ(e.descricao().find("network"), std::string::npos) << e.descricao();
}

TEST(AberturaDaConexao, ServidorQueNaoResponde) {
    // a loopback port with nothing listening: ask the kernel for one and close it again
    int porta = 0;
    {
        // Binding port 0 on loopback lets the kernel pick a free port, getsockname reads which
        // one, and closing the socket leaves that port with no listener.
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t n = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        porta = ntohs(a.sin_port);
        ::close(s);
    }
    // Firebird's host/port:database form aimed at that port; the error must carry the native code
    // and must not contain kSenhaFirebird.
    AdoError e = erroAoAbrir(conexaoFirebird("127.0.0.1/" + std::to_string(porta) + ":pakiro"));
    EXPECT_EQ(e.numero(), adErrConnection);
    EXPECT_NE(e.descricao().find("native code"), std::string::npos);
    EXPECT_EQ(e.descricao().find(kSenhaFirebird), std::string::npos);
}

TEST(AberturaDaConexao, DriverOdbcInexistente) {
    // An unknown ODBC driver is reported as adErrConnection with an SQLSTATE in the text.
    AdoError e = erroAoAbrir("ODBC;DRIVER=Driver Que Nao Existe;Database=x");
    EXPECT_EQ(e.numero(), adErrConnection);
    EXPECT_NE(e.descricao().find("SQLSTATE"), std::string::npos);
}

TEST(ServidorFirebird, AliasPakiroComSenhaConfigurada) {
    // Runs only against the test server named by TECORA_FBSERVER_PORT; the pakiro alias must open
    // and the session user must be SYSDBA.
    auto porta = portaServidorFirebird();
    if (!porta)
        GTEST_SKIP() << "TECORA_FBSERVER_PORT is not set: start the test server with eval "
                        "\"$(scripts/fbserver.sh start)\"";
    std::string servidor = "localhost/" + std::to_string(*porta) + ":pakiro";
    auto c = abrir(conexaoFirebird(servidor));
    Recordset rs;
    rs.Open("SELECT CURRENT_USER FROM RDB$DATABASE", *c);
    EXPECT_EQ(rs.Fields(size_t{0}).Value().toString(), "SYSDBA");
    rs.Close();
    c->Close();

    // The same server with a wrong password must fail to open, and the message must not repeat
    // that password.
    AdoError e =
        erroAoAbrir("DRIVER=Firebird/InterBase(r) driver;UID=SYSDBA;PWD=errada;DBNAME=" + servidor);
    EXPECT_EQ(e.numero(), adErrConnection);
    EXPECT_EQ(e.descricao().find("errada"), std::string::npos);
}

}  // namespace
}  // namespace tecora::teste
