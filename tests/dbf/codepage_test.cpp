/*
 * Tests the conversions between single-byte code pages and UTF-8: paraUtf8 decodes bytes of a
 * given page, deUtf8 encodes UTF-8 back to that page, and utf8Valido checks well-formedness. The
 * cases cover fixed charts in both directions and a round trip of every byte value on each of the
 * three pages. Characters a page lacks, malformed UTF-8 and an unknown page number must all throw
 * ErroCodigoPagina.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace tecora::codepage;

namespace {

// One chart row: a page, its raw bytes and the same text in UTF-8, checked in both directions.
struct Caso {
    int pagina;
    std::string bytes;
    std::string utf8;
};

TEST(CodePage, DecodesAndEncodesTheChartsBothWays) {
    const Caso casos[] = {
        {CP850, "\x80\x87\xc6\xc7\xa2\xe4\x90\x82", "ÇçãÃóõÉé"},
        {CP850, "\xb5\xd6\xe9\x9a\xf8", "ÁÍÚÜ°"},
        {CP1252, "\x80\xc7\xe7\xe3\x93\x94", "€Ççã“”"},
        {Latin1, "\xc7\xe7\xe3\xa0", "Ççã\u00a0"},
        {CP850, "abc 123", "abc 123"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(paraUtf8(c.bytes, c.pagina), c.utf8) << c.pagina;
        EXPECT_EQ(deUtf8(c.utf8, c.pagina), c.bytes) << c.pagina;
    }
}

// All 256 byte values, control bytes and 0x00 included, must survive decode then encode, so each
// page must decode distinct bytes to distinct characters.
TEST(CodePage, EveryByteRoundTrips) {
    for (int p : {CP850, CP1252, Latin1}) {
        for (int b = 0; b < 256; ++b) {
            std::string s(1, static_cast<char>(b));
            EXPECT_EQ(deUtf8(paraUtf8(s, p), p), s) << p << " " << b;
        }
    }
}

// A character the target page cannot hold must throw rather than be dropped or replaced.
TEST(CodePage, CharacterThePageLacksIsAnErrorNotACut) {
    const std::pair<int, std::string> casos[] = {
        {CP850, "preço €10"}, {Latin1, "€"}, {CP1252, "Ω"}, {CP850, "日本"}};
    for (const auto& [p, t] : casos) EXPECT_THROW(deUtf8(t, p), ErroCodigoPagina) << t;
}

TEST(CodePage, InvalidUtf8AndUnknownPagesAreErrors) {
    EXPECT_THROW(deUtf8("\xc3", CP850), ErroCodigoPagina);
    EXPECT_THROW(deUtf8("\xc0\xaf", CP850), ErroCodigoPagina);  // overlong
    // An unsupported page number throws even when the input is plain ASCII.
    EXPECT_THROW(paraUtf8("a", 437), ErroCodigoPagina);
}

TEST(CodePage, Utf8ValidoAcceptsOnlyWellFormedUtf8) {
    const std::pair<std::string, bool> casos[] = {
        {"", true},
        {"abc", true},
        {"a\u00e7\u00e3o \u20ac \U0001f600", true},
        {"\xc7", false},              // Windows-1252 byte
        {"\xe2\x82", false},          // cut sequence
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong, three bytes
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xf5\x80\x80\x80", false},  // lead byte above U+10FFFF
        {"\xc3\x28", false},          // bad trail byte
        {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
    };
    for (const auto& [t, valido] : casos) EXPECT_EQ(utf8Valido(t), valido) << t;
}

}  // namespace
