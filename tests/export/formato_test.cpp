// Field formats of the ACON2000 records and the interface file writer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "export/acon_comum.h"
#include "export/interface_acon.h"
#include "platform/io.h"
#include "support/banco_contexto.h"

namespace tecora {
namespace {

namespace fs = std::filesystem;

// TextoValor rounds to hundredths and drops the decimal point, padding to at least three digits:
// 7.5 gives "750", 0.005 rounds up to "001", 999.995 carries to "100000", and -0.001 rounds to
// zero and loses its sign, giving "000".
TEST(TextoValor, HundredthsWithoutSeparators) {
    struct Caso {
        double valor;
        const char* texto;
    };
    const Caso casos[] = {
        {7.5, "750"},
        {0.5, "050"},
        {0, "000"},
        {1000.5, "100050"},
        {1234567.891, "123456789"},
        {-3.2, "-320"},
        {0.004, "000"},
        {0.005, "001"},
        {2.675, "268"},
        {999.995, "100000"},
        {-0.001, "000"},
    };
    for (const auto& c : casos) EXPECT_EQ(acon::TextoValor(c.valor), c.texto) << c.valor;
}

TEST(TextoValor, RegionalNumberKeepsGroupingAndComma) {
    EXPECT_EQ(acon::FormataNumero(1234567.5), "1.234.567,50");
    EXPECT_EQ(acon::FormataNumero(0.5), "0,50");
}

// Arredonda2 rounds half away from zero on the decimal digits, so 1.005, which is slightly below
// that in binary, still gives 1.01.
TEST(Arredonda2, RoundsHalfAwayOnDecimalDigits) {
    EXPECT_DOUBLE_EQ(acon::Arredonda2(1.005), 1.01);
    EXPECT_DOUBLE_EQ(acon::Arredonda2(-1.005), -1.01);
    EXPECT_DOUBLE_EQ(acon::Arredonda2(100.0 / 4.65 * 0.65), 13.98);
    EXPECT_DOUBLE_EQ(acon::Arredonda2(9.999), 10.0);
}

// PreencheZeros keeps only the rightmost digits at the given width: 123456 at width 5 gives
// "23456", and 12 at width 3 gives "012".
TEST(PreencheZeros, RightmostDigits) {
    struct Caso {
        int16_t largura;
        double valor;
        const char* texto;
    };
    const Caso casos[] = {
        {5, 7, "00007"}, {5, 123456, "23456"}, {5, 0, "00000"}, {3, 12, "012"}, {3, 1708, "708"},
    };
    for (const auto& c : casos) EXPECT_EQ(PreencheZeros(c.largura, c.valor), c.texto);
}

// The first digit counts centuries from 1900, so 1999 gives 0 and 2024 gives 1, followed by
// YYMMDD; a Null date raises VbError 94.
TEST(DataComSeculo, CenturyDigitThenYymmdd) {
    EXPECT_EQ(acon::DataComSeculo(Variant(VbDate::of(1999, 12, 31))), "0991231");
    EXPECT_EQ(acon::DataComSeculo(Variant(VbDate::of(2000, 1, 1))), "1000101");
    EXPECT_EQ(acon::DataComSeculo(Variant(VbDate::of(2024, 7, 5))), "1240705");
    try {
        acon::DataComSeculo(Variant::null());
        FAIL() << "a Null date must end the job";
    } catch (const VbError& e) {
        EXPECT_EQ(e.numero(), 94);
    }
}

// Every field, empty ones included, gets a trailing comma, so 77 fields give 77 commas, and CR LF
// closes the record.
TEST(MontaRegistro, EveryFieldFollowedByCommaThenCrLf) {
    std::vector<std::string> campos(77);
    campos[0] = "72";
    campos[76] = "x";
    std::string r = acon::MontaRegistro(campos);
    EXPECT_EQ(r.substr(0, 4), "72,,");
    EXPECT_EQ(r.substr(r.size() - 4), "x,\r\n");
    EXPECT_EQ(std::count(r.begin(), r.end(), ','), 77);
}

// Commas and line breaks would split a record or a field, so they fail the item; apostrophes,
// pipes and periods pass.
TEST(VerificaCampo, SeparatorsFailTheItem) {
    for (const char* ruim : {"12,3", "A\r\nB", "A\nB"})
        EXPECT_THROW(acon::VerificaCampo(ruim, "campo"), acon::FalhaItem);
    EXPECT_NO_THROW(acon::VerificaCampo("D'Avila | 12.3", "campo"));
}

}  // namespace
}  // namespace tecora
