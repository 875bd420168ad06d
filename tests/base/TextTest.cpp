#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

struct Utf8Case
{
    const char* what;
    std::string bytes;
    bool valid;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Table, StrictUtf8)
{
    const auto& c = GetParam();
    EXPECT_EQ(tarn::isValidUtf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(tarn::stringFromUtf8(c.bytes).has_value(), c.valid) << c.what;
}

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
    EXPECT_EQ(tarn::printable("a\r\nb\x7f" "c"), "a\\x0d\\x0ab\\x7fc");
    EXPECT_EQ(tarn::printable(juce::String::fromUTF8("caf\xC3\xA9")), juce::String::fromUTF8("caf\xC3\xA9"));
    EXPECT_EQ(tarn::printableBytes("ok\xC0\xAF\n"), "ok\\xc0\\xaf\\x0a");
    EXPECT_EQ(tarn::printableBytes(std::string("x\0y", 3)), "x\\x00y");
}

} // namespace
