/*
 * Checks the text helpers that turn Variant values into trimmed strings, numbers and SQL literals,
 * and the dialect helpers that write dates, delimiters and functions for a back-end. Each case
 * picks the back-end only through the tipoBanco string of an Execucao built by ComBanco, so every
 * expectation depends on that string and the input value alone. Unknown kinds such as OUTRO get
 * empty text from every dialect helper checked here except Delimita.
 */
#include "db/texto.h"

#include <gtest/gtest.h>

#include "db/dialeto.h"
#include "db/execucao.h"

using namespace tecora;

namespace {

// A run on the given back-end kind.
struct ComBanco {
    // Only tipoBanco is set and the rest of the Execucao is default-constructed, so the helpers
    // see nothing but the back-end kind.
    explicit ComBanco(const std::string& tipo) { ex.tipoBanco = tipo; }
    Execucao ex;
};

TEST(Texto, TiraNuloValorNumericoVazio) {
    EXPECT_EQ(TiraNulo(Variant::null()), "");
    // Blank text counts as nothing: TiraNulo trims, so three spaces give an empty string, and
    // ValorNumerico of spaces gives 0 rather than throwing, while text like abc throws VbError.
    EXPECT_EQ(TiraNulo(Variant("   ")), "");
    EXPECT_EQ(TiraNulo(Variant("  abc ")), "abc");
    EXPECT_EQ(TiraNulo(Variant(int32_t{12})), "12");
    EXPECT_EQ(ValorNumerico(Variant::null()), 0);
    EXPECT_EQ(ValorNumerico(Variant("  ")), 0);
    EXPECT_EQ(ValorNumerico(Variant("12.50")), 12.5);
    EXPECT_THROW(ValorNumerico(Variant("abc")), VbError);
    // Zero in any form (int16 0, the string 0, 0.0) is empty just like null and blank text, while
    // the string 0.5 and int16 3 are not.
    for (const Variant& v : {Variant(), Variant::null(), Variant(int16_t{0}), Variant("0"),
                             Variant("   "), Variant(0.0)})
        EXPECT_TRUE(Vazio(v)) << v.toString();
    for (const Variant& v : {Variant("abc"), Variant(int16_t{3}), Variant("0.5")})
        EXPECT_FALSE(Vazio(v)) << v.toString();
}

TEST(Texto, AspasPerBackEnd) {
    struct Caso {
        const char* banco;
        Variant entrada;
        std::string saida;
    };
    // On ACCESS each bar splits the literal into pieces joined by & chr(124) &, so A|B gives 'A' &
    // chr(124) & 'B', and for O'| the quote is doubled in the first piece and the piece after the
    // bar is ''; other back-ends only double quotes, null gives '' and outer spaces are trimmed.
    const Caso casos[] = {
        {"FIREBIRD", Variant("D'Avila"), "'D''Avila'"},
        {"FIREBIRD", Variant("A|B"), "'A|B'"},  // the bar stays inside the literal
        {"SQLSERVER", Variant("A|B'"), "'A|B'''"},
        {"ACCESS", Variant("A|B"), "'A' & chr(124) & 'B'"},
        {"ACCESS", Variant("O'|"), "'O''' & chr(124) & ''"},
        {"FIREBIRD", Variant::null(), "''"},
        {"FIREBIRD", Variant("  x  "), "'x'"},
    };
    for (const auto& c : casos) {
        ComBanco b(c.banco);
        EXPECT_EQ(Aspas(b.ex, c.entrada), c.saida) << c.banco << " " << c.entrada.toString();
    }
    ComBanco b("FIREBIRD");
    // TrataAspas doubles quotes without adding the outer ones and keeps the leading and trailing
    // spaces of non-blank text, yet blank text still comes back empty.
    EXPECT_EQ(TrataAspas(b.ex, Variant("   ")), "");
    EXPECT_EQ(TrataAspas(b.ex, Variant(" a'b ")), " a''b ");
}

TEST(Texto, ListaNomeProprioAcentosDatas) {
    // ListaSql turns space-separated items into a parenthesised comma list, with a space after the
    // opening parenthesis and one at the end.
    EXPECT_EQ(ListaSql(Variant("1 2 3")), "( 1, 2, 3) ");
    // The connectives da, dos and e go lower case while S/A and S.A. keep their capitals, and
    // accented letters survive the case change.
    EXPECT_EQ(NomeProprio(Variant("JOAO DA SILVA S/A")), "Joao da Silva S/A");
    EXPECT_EQ(NomeProprio(Variant("JOSÉ DOS SANTOS E FILHOS S.A.")),
              "José dos Santos e Filhos S.A.");
    EXPECT_EQ(NomeProprio(Variant::null()), "");
    std::string s = "AÇÃO Nº 1 é ótima";
    // TiraAcentos changes its argument in place as well as returning it, and drops º instead of
    // mapping it to a letter.
    EXPECT_EQ(TiraAcentos(s), "ACAO N 1 e otima");
    EXPECT_EQ(s, "ACAO N 1 e otima");
    // YYYYMMDD becomes DD/MM/YYYY; a four-character input still returns text, 23//2023, rather
    // than failing.
    EXPECT_EQ(ConverteDataDbf("20231231"), "31/12/2023");
    EXPECT_EQ(ConverteDataDbf("2023"), "23//2023");
    // UCase and LCase also convert accented letters.
    EXPECT_EQ(UCase("ação"), "AÇÃO");
    EXPECT_EQ(LCase("AÇÃO"), "ação");
}

TEST(Dialeto, LiteralsAndFunctionsPerBackEnd) {
    struct Caso {
        const char* banco;
        std::string data, hora, maiuscula, abs, formato;
    };
    // Firebird writes dates month-first in quotes, SQL Server day-first in quotes and Access
    // month-first between #; on Firebird AbsSql writes an IIF that negates negative values instead
    // of ABS.
    const Caso casos[] = {
        {"FIREBIRD", "'12/31/2023'", "'10:30:00'", "UPPER(x)", "IIF(VALOR > 0, VALOR,  VALOR * -1)",
         "x"},
        {"SQLSERVER", "'31/12/2023'", "'10:30:00'", "UPPER(x)", "ABS(VALOR)", "x"},
        {"ACCESS", "#12/31/2023#", "#10:30:00#", "UCASE(x)", "ABS(VALOR)", "FORMAT(x, '000000')"},
        {"OUTRO", "", "#10:30:00#", "", "", ""},
    };
    for (const auto& c : casos) {
        ComBanco b(c.banco);
        // A VbDate and the day-first text 31/12/2023 must give the same literal, so text dates are
        // read day-first.
        EXPECT_EQ(DataSql(b.ex, Variant(VbDate::of(2023, 12, 31))), c.data) << c.banco;
        EXPECT_EQ(DataSql(b.ex, Variant("31/12/2023")), c.data) << c.banco;
        EXPECT_EQ(Delimita(b.ex, "10:30:00"), c.hora) << c.banco;
        EXPECT_EQ(MaiusculaSql(b.ex, "x"), c.maiuscula) << c.banco;
        EXPECT_EQ(AbsSql(b.ex, "VALOR"), c.abs) << c.banco;
        EXPECT_EQ(FormataSql(b.ex, "x", "'000000'"), c.formato) << c.banco;
        // Empty text and an impossible date such as month 13 both give the unquoted word Null, on
        // every back-end including unknown ones.
        EXPECT_EQ(DataSql(b.ex, Variant("")), "Null") << c.banco;
        EXPECT_EQ(DataSql(b.ex, Variant("13/13/2023")), "Null") << c.banco;
    }
}

}  // namespace
