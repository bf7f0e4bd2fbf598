/*
 * Tests the VB-style conversions of `Variant`, date handling in `VbDate` and `parseVbDate`, VB
 * error numbers and descriptions, and two text helpers. Conversion failures are checked through
 * `erroDe`, which the tables expect to give 0 when the lambda raises nothing and the VB error
 * number when it does. Table-driven tests use `SCOPED_TRACE` so a failing row names its input.
 */
#include "platform/vb.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>

#include "support/erros.h"

namespace tecora {
namespace {

using teste::erroDe;

// One row of the CInt table; `esperado` is checked only when `erro` is 0.
struct CasoInteger {
    Variant entrada;
    int16_t esperado;  // when erro == 0
    int32_t erro;
};

// The rows pin banker's rounding (2.5 gives 2, 3.5 gives 4, 2.51 gives 3), the Integer range at
// both ends (32767.5 rounds to 32768 and overflows), error 94 for Null, 0 for an empty Variant and
// -1 for True.
TEST(VariantConversao, CIntArredondaComoVbELevantaErros) {
    const CasoInteger casos[] = {
        {Variant(2.5), 2, 0},  // banker's rounding: to even
        {Variant(3.5), 4, 0},
        {Variant(-2.5), -2, 0},
        {Variant(2.51), 3, 0},
        {Variant("1.5"), 2, 0},  // text read with a decimal point
        {Variant(" 42 "), 42, 0},
        {Variant("-32768"), -32768, 0},
        {Variant(int32_t{32767}), 32767, 0},
        {Variant(int32_t{32768}), 0, vberr::Overflow},
        {Variant(32767.5), 0, vberr::Overflow},  // rounds to 32768
        {Variant(-32769.0), 0, vberr::Overflow},
        {Variant("abc"), 0, vberr::TypeMismatch},
        {Variant(""), 0, vberr::TypeMismatch},
        {Variant("1,5"), 0, vberr::TypeMismatch},
        {Variant("12abc"), 0, vberr::TypeMismatch},
        {Variant::null(), 0, 94},
        {Variant(), 0, 0},
        {Variant(true), -1, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada.toString());
        int16_t r = 0;
        // `r` starts at 0 so a row that raises leaves it defined; its value is then ignored.
        EXPECT_EQ(erroDe([&] { r = c.entrada.toInteger(); }), c.erro);
        if (c.erro == 0) {
            EXPECT_EQ(r, c.esperado);
        }
    }
}

// 2147483647.4 rounds down to the Long limit while 2147483648.0 overflows. An int64 outside the
// 32-bit range is held with kind Double, while -6 still converts. Text Booleans ignore case, and a
// numeric string such as "2" is True.
TEST(VariantConversao, CLngCDblECBool) {
    EXPECT_EQ(Variant(2147483647.4).toLong(), 2147483647);
    EXPECT_EQ(erroDe([] { Variant(2147483648.0).toLong(); }), vberr::Overflow);
    EXPECT_EQ(Variant(int64_t{-6}).toLong(), -6);
    EXPECT_EQ(Variant(int64_t{5000000000}).kind(), VarType::Double);
    EXPECT_DOUBLE_EQ(Variant("1234.5").toDouble(), 1234.5);
    EXPECT_DOUBLE_EQ(Variant("-1e3").toDouble(), -1000);
    EXPECT_EQ(erroDe([] { Variant::null().toDouble(); }), 94);
    EXPECT_TRUE(Variant("TRUE").toBool());
    EXPECT_FALSE(Variant("false").toBool());
    EXPECT_TRUE(Variant("2").toBool());
    EXPECT_FALSE(Variant(int16_t{0}).toBool());
    EXPECT_EQ(erroDe([] { Variant("talvez").toBool(); }), vberr::TypeMismatch);
}

TEST(VariantConversao, NumerosIgnoramALocalidadeDoProcesso) {
    // A locale with a decimal comma must not change how numbers are read or written.
    const char* anterior = std::setlocale(LC_ALL, nullptr);
    // The old locale's name is copied because the pointer `setlocale` returns may be overwritten
    // by the next call.
    std::string salvo = anterior ? anterior : "C";
    if (!std::setlocale(LC_ALL, "pt_BR.UTF-8") && !std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // Both values are taken before the locale is restored, and the checks come after, so the rest
    // of the suite runs in the old locale whatever they find.
    double lido = Variant("2.25").toDouble();
    std::string escrito = Variant(2.25).toString();
    std::setlocale(LC_ALL, salvo.c_str());
    EXPECT_DOUBLE_EQ(lido, 2.25);
    EXPECT_EQ(escrito, "2.25");
}

struct CasoTexto {
    Variant entrada;
    const char* esperado;
};

// Doubles print with at most 15 significant digits, so 0.1 + 0.2 shows as 0.3. 1e15 turns to
// exponent form, while the 15-digit 123456789012345 stays plain. Dates are day-first, and a
// time-only serial such as 0.4375 (10.5 / 24) prints only the time.
TEST(VariantConversao, CStrComoVb) {
    const CasoTexto casos[] = {
        {Variant(), ""},
        {Variant::null(), ""},
        {Variant(int16_t{-7}), "-7"},
        {Variant(int32_t{123456}), "123456"},
        {Variant(0.1 + 0.2), "0.3"},  // 15 significant digits hide the binary error
        {Variant(1234.5), "1234.5"},
        {Variant(100.0), "100"},
        {Variant(-0.5), "-0.5"},
        {Variant(1e15), "1E+15"},
        {Variant(123456789012345.0), "123456789012345"},
        {Variant(1.5f), "1.5"},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(VbDate::of(2023, 12, 31)), "31/12/2023"},
        {Variant(VbDate::of(2024, 2, 29, 8, 5, 9)), "29/02/2024 08:05:09"},
        {Variant(VbDate{0.4375}), "10:30:00"},
        {Variant("texto"), "texto"},
    };
    for (const auto& c : casos) EXPECT_EQ(c.entrada.toString(), c.esperado);
}

// The serial counts days from 1899-12-30, so 1900-01-01 is 2 and noon adds 0.5. The format tokens
// match upper or lower case.
TEST(VbDateTest, SerialPartesEFormato) {
    EXPECT_DOUBLE_EQ(VbDate::of(1899, 12, 30).serial, 0);
    EXPECT_DOUBLE_EQ(VbDate::of(1900, 1, 1).serial, 2);
    EXPECT_DOUBLE_EQ(VbDate::of(2000, 1, 1).serial, 36526);
    EXPECT_DOUBLE_EQ(VbDate::of(2023, 12, 31, 12).serial, 45291.5);
    int a, m, d, h, n, s;
    VbDate::of(2024, 2, 29, 23, 59, 59).parts(a, m, d, h, n, s);
    EXPECT_EQ((std::vector<int>{a, m, d, h, n, s}), (std::vector<int>{2024, 2, 29, 23, 59, 59}));
    EXPECT_EQ(VbDate::of(2023, 1, 5, 7, 8, 9).format("yyyymmdd hh:nn:ss / yy"),
              "20230105 07:08:09 / 23");
    EXPECT_EQ(VbDate::of(2023, 1, 5).format("DD/MM/YYYY"), "05/01/2023");
}

TEST(VbDateTest, HojeEAgoraConcordam) {
    VbDate hoje = VbDate::today();
    VbDate agora = VbDate::now();
    // today() carries no fraction of a day; now() may fall on the next day across midnight, hence
    // the bound of two days.
    EXPECT_EQ(hoje.serial, std::floor(hoje.serial));
    // now() is today or, across midnight, the day after
    EXPECT_GE(agora.serial, hoje.serial);
    EXPECT_LT(agora.serial, hoje.serial + 2);
}

struct CasoData {
    const char* texto;
    std::optional<VbDate> esperado;
};

// Parsing is day-first, so "12/13/2023" fails on month 13. Two-digit years 23 and 95 give 2023 and
// 1995. A time alone gives only the fraction (37815 / 86400 for 10:30:15). Surrounding blanks are
// accepted, but trailing text, impossible dates and "1234" are refused.
TEST(ParseVbDate, DiaPrimeiroEEstrito) {
    const CasoData casos[] = {
        {"31/12/2023", VbDate::of(2023, 12, 31)},
        {"1/2/2023", VbDate::of(2023, 2, 1)},
        {"05/01/23", VbDate::of(2023, 1, 5)},
        {"05/01/95", VbDate::of(1995, 1, 5)},
        {"2023-12-31", VbDate::of(2023, 12, 31)},
        {"31/12/2023 10:30", VbDate::of(2023, 12, 31, 10, 30)},
        {"2023-12-31 23:59:58", VbDate::of(2023, 12, 31, 23, 59, 58)},
        {"10:30:15", VbDate{(10 * 3600 + 30 * 60 + 15) / 86400.0}},
        {" 29/02/2024 ", VbDate::of(2024, 2, 29)},
        {"12/13/2023", std::nullopt},  // month 13
        {"29/02/2023", std::nullopt},
        {"32/01/2023", std::nullopt},
        {"00/01/2023", std::nullopt},
        {"31/12/202", std::nullopt},
        {"31/12/2023 25:00", std::nullopt},
        {"31/12/2023x", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"1234", std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        auto r = parseVbDate(c.texto);
        ASSERT_EQ(r.has_value(), c.esperado.has_value());
        if (r) {
            // A tolerance is used because time fractions come from division.
            EXPECT_NEAR(r->serial, c.esperado->serial, 1e-9);
        }
    }
}

// isDate is false for a Double even when it is a valid serial; isNumeric accepts an empty Variant
// but not Null or a date.
TEST(VariantConversao, CDateIsDateEIsNumeric) {
    EXPECT_EQ(Variant("31/12/2023").toDate(), VbDate::of(2023, 12, 31));
    EXPECT_EQ(erroDe([] { Variant("12/31/2023").toDate(); }), vberr::TypeMismatch);
    EXPECT_EQ(erroDe([] { Variant::null().toDate(); }), 94);
    EXPECT_TRUE(Variant("31/12/2023").isDate());
    EXPECT_FALSE(Variant("31/13/2023").isDate());
    EXPECT_FALSE(Variant(45291.0).isDate());
    EXPECT_TRUE(Variant(" 1.5 ").isNumeric());
    EXPECT_TRUE(Variant().isNumeric());
    EXPECT_FALSE(Variant("1.5x").isNumeric());
    EXPECT_FALSE(Variant::null().isNumeric());
    EXPECT_FALSE(Variant(VbDate::of(2023, 1, 1)).isNumeric());
}

// Equality needs the same kind and exact text: Integer 1 and Long 1 differ, and Null equals Null
// but not Empty.
TEST(VariantConversao, IgualdadeExigeMesmoTipo) {
    EXPECT_EQ(Variant("a"), Variant("a"));
    EXPECT_FALSE(Variant(int16_t{1}) == Variant(int32_t{1}));
    EXPECT_FALSE(Variant("a") == Variant("A"));
    EXPECT_EQ(Variant::null(), Variant::null());
    EXPECT_FALSE(Variant::null() == Variant());
}

TEST(ErrosVb, DescricoesPadrao) {
    EXPECT_EQ(descricaoVb(6), "Overflow");
    EXPECT_EQ(descricaoVb(13), "Type mismatch");
    EXPECT_EQ(descricaoVb(9), "Subscript out of range");
    EXPECT_EQ(descricaoVb(94), "Invalid use of Null");
    EXPECT_EQ(descricaoVb(53), "File not found");
    // A number with no standard text gets the generic application-defined description.
    EXPECT_EQ(descricaoVb(31999), "Application-defined or object-defined error");
    try {
        raiseVb(vberr::PathNotFound);
        // Reached only if `raiseVb` returns instead of throwing.
        FAIL();
    } catch (const VbError& e) {
        EXPECT_EQ(e.numero(), 76);
        EXPECT_EQ(e.descricao(), "Path not found");
    }
    // A caller-chosen number with its own description still reaches `erroDe` as that number.
    EXPECT_EQ(erroDe([] { raiseVb(1001, "minha"); }), 1001);
}

// The engine's fixed-width fields lose their blanks at both ends, and only blanks.
TEST(Texto, AparadoTakesBlanksOffBothEnds) {
    const std::pair<std::string, std::string> casos[] = {
        {"  12.50 ", "12.50"},
        {"abc", "abc"},
        {"      ", ""},
        {"", ""},
        {" a b ", "a b"},
        {"\t1\t", "\t1\t"},
        {std::string(" \0x ", 4), std::string("\0x", 2)},
    };
    for (const auto& [entrada, esperado] : casos) {
        EXPECT_EQ(Aparado(entrada), esperado) << "[" << entrada << "]";
        // `Trim` must agree with `Aparado` on every row.
        EXPECT_EQ(Aparado(entrada), Trim(entrada));
    }
}

// Names of files and tables compare without regard to the case of ASCII letters only: an
// accented letter, in UTF-8 or in a code page, is another letter.
TEST(Texto, MinusculasAsciiLowersOnlyAsciiLetters) {
    // Only A–Z change; "@[`{" are the bytes just outside the two letter ranges and must stay.
    const std::pair<std::string, std::string> casos[] = {
        {"RIREGI.DBF", "riregi.dbf"}, {"Sim", "sim"}, {"AÇÃO", "aÇÃo"},
        {"\xC7\xC3O", "\xC7\xC3o"},  // Windows-1252 bytes stay
        {"@[`{09_", "@[`{09_"},       {"", ""},
    };
    for (const auto& [entrada, esperado] : casos) EXPECT_EQ(minusculasAscii(entrada), esperado);
}

}  // namespace
}  // namespace tecora
