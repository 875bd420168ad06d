/*
 * Tests the strict UTF-8 check and the escaping helpers through two parameterised tables and a few
 * direct cases. Utf8Table requires isValidUtf8 and stringFromUtf8 to agree on every case, so a
 * string is produced exactly when the check passes. printableBytes works on raw bytes and
 * printable on juce::String. EscapeTable feeds the same bytes to both and requires the same logged
 * text, so escaping does not depend on which form a caller holds. Cases are placed at the edges of
 * each escaped range, with a neighbour just outside it kept as written.
 */
#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Utf8Case
{
    const char* what;
    std::string bytes;
    // Whether both the check and the conversion must accept the bytes.
    bool valid;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, StrictUtf8)
{
    const auto& c = GetParam();
    EXPECT_EQ(tarn::isValidUtf8(c.bytes), c.valid) << c.what;
    // A value is returned exactly when the bytes pass the strict check.
    EXPECT_EQ(tarn::stringFromUtf8(c.bytes).has_value(), c.valid) << c.what;
}

// Rejection goes beyond malformed sequences: a single embedded NUL makes the whole string invalid.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Table,
    ::testing::Values(Utf8Case{"empty", "", true}, Utf8Case{"ascii", "Cantor 8.bin", true},
                      Utf8Case{"two bytes", "\xC3\xA9", true}, Utf8Case{"three bytes", "\xE2\x82\xAC", true},
                      Utf8Case{"four bytes", "\xF0\x9F\x8E\xB5", true},
                      Utf8Case{"largest code point", "\xF4\x8F\xBF\xBF", true},
                      Utf8Case{"overlong slash", "\xC0\xAF", false},
                      Utf8Case{"overlong three", "\xE0\x80\xAF", false},
                      Utf8Case{"overlong four", "\xF0\x80\x80\xAF", false},
                      Utf8Case{"surrogate", "\xED\xA0\x80", false},
                      Utf8Case{"above U+10FFFF", "\xF4\x90\x80\x80", false},
                      Utf8Case{"lone continuation", "\x80", false},
                      Utf8Case{"truncated at end", "ab\xE2\x82", false},
                      Utf8Case{"bad continuation", "\xE2\x28\xA1", false},
                      Utf8Case{"five-byte lead", "\xF8\x88\x80\x80\x80", false},
                      Utf8Case{"embedded NUL", std::string("a\0b", 3), false}));

TEST(Printable, EscapesControlCharactersSoNoLineCanBeForged)
{
    // ASCII controls, including DEL, become \x with two lower-case hex digits.
    EXPECT_EQ(tarn::printable("a\r\nb\x7f" "c"), "a\\x0d\\x0ab\\x7fc");
    // Valid non-ASCII characters pass through unchanged.
    EXPECT_EQ(tarn::printable(juce::String::fromUTF8("caf\xC3\xA9")), juce::String::fromUTF8("caf\xC3\xA9"));
    // Each byte outside valid UTF-8 is escaped on its own as \xNN, just like a control byte.
    EXPECT_EQ(tarn::printableBytes("ok\xC0\xAF\n"), "ok\\xc0\\xaf\\x0a");
    // The explicit length keeps the NUL in the string instead of ending the literal there.
    EXPECT_EQ(tarn::printableBytes(std::string("x\0y", 3)), "x\\x00y");
}

// What reaches a log line of each kind of character: the controls of either
// set, the separators and the bidirectional controls are escaped by their
// code point, the characters around them are kept, and a byte that is not
// UTF-8 stays \xNN.
struct EscapeCase
{
    const char* what;
    std::string bytes;
    const char* logged;
};

class EscapeTable : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTable, WhatReachesTheLog)
{
    const auto& c = GetParam();
    const auto expected = juce::String::fromUTF8(c.logged);
    EXPECT_EQ(tarn::printableBytes(c.bytes), expected) << c.what;
    // The explicit length passes every byte of the case to the conversion, not just those before a
    // NUL.
    EXPECT_EQ(tarn::printable(juce::String::fromUTF8(c.bytes.data(), static_cast<int>(c.bytes.size()))), expected)
        << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTable,
    ::testing::Values(EscapeCase{"plain", "QCTB0109A.bin", "QCTB0109A.bin"},
                      EscapeCase{"line break", "a\r\nb", "a\\x0d\\x0ab"},
                      EscapeCase{"escape", "\x1b[2K", "\\x1b[2K"},
                      EscapeCase{"delete", "\x7f", "\\x7f"},
                      EscapeCase{"first C1", "\xC2\x80", "\\u0080"},
                      EscapeCase{"next line", "a\xC2\x85" "b", "a\\u0085b"},
                      EscapeCase{"control sequence introducer", "\xC2\x9B" "2J", "\\u009b2J"},
                      EscapeCase{"last C1", "\xC2\x9F", "\\u009f"},
                      EscapeCase{"no-break space after C1", "\xC2\xA0", "\xC2\xA0"},
                      EscapeCase{"e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
                      EscapeCase{"line separator", "\xE2\x80\xA8", "\\u2028"},
                      EscapeCase{"paragraph separator", "\xE2\x80\xA9", "\\u2029"},
                      EscapeCase{"before the embeddings", "\xE2\x80\xA7", "\xE2\x80\xA7"},
                      EscapeCase{"left-to-right embedding", "\xE2\x80\xAA", "\\u202a"},
                      EscapeCase{"right-to-left embedding", "\xE2\x80\xAB", "\\u202b"},
                      EscapeCase{"pop directional formatting", "\xE2\x80\xAC", "\\u202c"},
                      EscapeCase{"left-to-right override", "\xE2\x80\xAD", "\\u202d"},
                      EscapeCase{"right-to-left override", "gpj.\xE2\x80\xAEnib", "gpj.\\u202enib"},
                      EscapeCase{"zero width joiner, before the marks", "\xE2\x80\x8D", "\xE2\x80\x8D"},
                      EscapeCase{"left-to-right mark", "\xE2\x80\x8E", "\\u200e"},
                      EscapeCase{"right-to-left mark", "\xE2\x80\x8F", "\\u200f"},
                      EscapeCase{"hyphen, after the marks", "\xE2\x80\x90", "\xE2\x80\x90"},
                      EscapeCase{"Arabic semicolon, before the letter mark", "\xD8\x9B", "\xD8\x9B"},
                      EscapeCase{"Arabic letter mark", "\xD8\x9C", "\\u061c"},
                      EscapeCase{"after the overrides", "\xE2\x80\xAF", "\xE2\x80\xAF"},
                      EscapeCase{"before the isolates", "\xE2\x81\xA5", "\xE2\x81\xA5"},
                      EscapeCase{"left-to-right isolate", "\xE2\x81\xA6", "\\u2066"},
                      EscapeCase{"pop directional isolate", "\xE2\x81\xA9", "\\u2069"},
                      EscapeCase{"after the isolates", "\xE2\x81\xAA", "\xE2\x81\xAA"},
                      EscapeCase{"euro", "\xE2\x82\xAC", "\xE2\x82\xAC"}));

TEST(Printable, BytesThatAreNotUtf8StayBytesBesideEscapedCharacters)
{
    // A lone C1 byte is not a character: it is written as the byte it is.
    EXPECT_EQ(tarn::printableBytes("\x9b\xC2\x9b"), "\\x9b\\u009b");
}

} // namespace
