/*
 * Tests 64-bit ids and their text forms, plus the 128-bit compare. An id prints as its own bytes
 * when those are plain text, and otherwise as '_' followed by hex digits. aud_id64_from_text reads
 * either form back, and a seeded random round trip checks that generated ids survive both forms.
 * aud_id64_from_hex reads exactly sixteen hex digits, and aud_id128_compare orders two ids by
 * their bytes.
 */
#include "weft/aud_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace
{

// Builds an id from a byte list and leaves the remaining bytes zero.
aud_id64_t id(std::initializer_list<uint8_t> bytes)
{
    aud_id64_t out {};
    size_t i = 0;
    for (uint8_t b : bytes)
        out.data[i++] = b;
    return out;
}

// Formats into a stack buffer and copies the result into a string before the buffer goes out of
// scope.
std::string text(const aud_id64_t& v, int forceHex = 0)
{
    char buf[AUD_ID64_TEXT_SIZE];
    return aud_id64_format(&v, buf, forceHex);
}

TEST(WeftId, Layout)
{
    EXPECT_EQ(sizeof(aud_id64_t), 8u);
    EXPECT_EQ(sizeof(aud_instance_id_t), 10u);
}

TEST(WeftId, TextForms)
{
    // The text form applies when every byte before the trailing zeros is an ASCII letter, digit,
    // '-' or '_' and the first byte is not '_'. Trailing zeros are dropped, as in Tarn. Otherwise
    // the form is '_' plus hex up to the last nonzero byte, with at least one byte, so an all-zero
    // id gives _00.
    const struct
    {
        aud_id64_t id;
        int forceHex;
        const char* text;
    } rows[] = {
        { id({ 'T', 'a', 'r', 'n' }), 0, "Tarn" },
        { id({}), 0, "_00" },
        { id({}), 1, "_00" },
        { id({ 0x01 }), 0, "_01" },
        { id({ 'A', 'B' }), 1, "_4142" },
        { id({ 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H' }), 0, "ABCDEFGH" },
        { id({ '-', 'x', '_', '9' }), 0, "-x_9" },
        // A leading '_' would read back as the hex form.
        { id({ '_', 'a' }), 0, "_5f61" },
        { id({ 'a', ' ', 'b' }), 0, "_612062" },
        // A zero byte inside is not text.
        { id({ 'A', 0, 'B' }), 0, "_410042" },
        { id({ 0xff, 0xfe, 0, 0, 0, 0, 0, 0x01 }), 0, "_fffe000000000001" },
        // Letters beyond ASCII are not letters here.
        { id({ 0xe9 }), 0, "_e9" },
    };
    for (const auto& row : rows)
        EXPECT_EQ(text(row.id, row.forceHex), row.text);
    char buf[AUD_ID64_TEXT_SIZE];
    const aud_id64_t tarn = id({ 'T', 'a', 'r', 'n' });
    EXPECT_STREQ(aud_id64_to_text(&tarn, buf), "Tarn");
}

TEST(WeftId, ReadingTextForms)
{
    // Hex needs an even count of 2 to 16 digits, in either case, and text holds at most 8
    // characters. A successful read replaces all 8 bytes, as the 9-filled start shows.
    const struct
    {
        const char* text;
        int ok;
        aud_id64_t id;
    } rows[] = {
        { "Tarn", 1, id({ 'T', 'a', 'r', 'n' }) },
        { "_4142", 1, id({ 0x41, 0x42 }) },
        { "_00", 1, id({}) },
        { "_fFfE000000000001", 1, id({ 0xff, 0xfe, 0, 0, 0, 0, 0, 0x01 }) },
        { "12345678", 1, id({ '1', '2', '3', '4', '5', '6', '7', '8' }) },
        { "_414", 0, id({}) },
        { "_41x2", 0, id({}) },
        { "_", 0, id({}) },
        { "_0102030405060708ff", 0, id({}) },
        { "123456789", 0, id({}) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        aud_id64_t out = id({ 9, 9, 9, 9, 9, 9, 9, 9 });
        EXPECT_EQ(aud_id64_from_text(&out, row.text), row.ok);
        if (row.ok)
            EXPECT_EQ(std::memcmp(out.data, row.id.data, 8), 0);
    }
    // A null or empty text leaves the id as it was.
    aud_id64_t kept = id({ 1, 2, 3 });
    EXPECT_EQ(aud_id64_from_text(&kept, ""), 0);
    EXPECT_EQ(aud_id64_from_text(&kept, nullptr), 0);
    const aud_id64_t expected = id({ 1, 2, 3 });
    EXPECT_TRUE(aud_id64_equal(&kept, &expected));
}

TEST(WeftId, EveryIdSurvivesItsTextForm)
{
    // A fixed seed keeps the 2000 cases the same on every run.
    std::mt19937 rng(1234);
    for (int i = 0; i < 2000; ++i)
    {
        aud_id64_t original {};
        // Mix text-like bytes, zeros and arbitrary values.
        const int kind = i % 3;
        for (auto& b : original.data)
        {
            const uint32_t r = rng();
            if (kind == 0)
                b = static_cast<uint8_t>("abcXYZ019-_"[r % 11]);
            else if (kind == 1)
                b = static_cast<uint8_t>(r % 4 == 0 ? 0 : r);
            else
                b = static_cast<uint8_t>(r);
        }
        // Every seventh id gets four trailing zero bytes, the case where both forms trim.
        if (i % 7 == 0)
            std::memset(original.data + 4, 0, 4);
        for (int forceHex = 0; forceHex <= 1; ++forceHex)
        {
            const std::string t = text(original, forceHex);
            // Starts from a different id, so a read that wrote nothing cannot pass.
            aud_id64_t back = id({ 7 });
            ASSERT_EQ(aud_id64_from_text(&back, t.c_str()), 1) << t;
            ASSERT_TRUE(aud_id64_equal(&back, &original)) << t;
        }
    }
}

TEST(WeftId, ReadingSixteenHexDigits)
{
    // Leading whitespace and an optional 0x or 0X are skipped, then exactly 16 hex digits are
    // required; a sign or an inner space fails, and text after the digits is ignored. On failure
    // the output keeps its 5-filled value.
    const struct
    {
        const char* text;
        aud_error_t result;
        aud_id64_t id;
    } rows[] = {
        { "  0x0123456789abcdef", AUD_SUCCESS, id({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef }) },
        { "0X0123456789ABCDEF", AUD_SUCCESS, id({ 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef }) },
        { "\t001dc1fffe500001 trailing", AUD_SUCCESS, id({ 0x00, 0x1d, 0xc1, 0xff, 0xfe, 0x50, 0x00, 0x01 }) },
        { "0123", AUD_ERR_INVALIDDATA, id({}) },
        { "", AUD_ERR_INVALIDDATA, id({}) },
        { "01 23456789abcdef", AUD_ERR_INVALIDDATA, id({}) },
        { "+123456789abcdef0", AUD_ERR_INVALIDDATA, id({}) },
        { "0123456789abcdeg", AUD_ERR_INVALIDDATA, id({}) },
        { "0x", AUD_ERR_INVALIDDATA, id({}) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        const aud_id64_t before = id({ 5, 5, 5, 5, 5, 5, 5, 5 });
        aud_id64_t out = before;
        EXPECT_EQ(aud_id64_from_hex(&out, row.text), row.result);
        const aud_id64_t& expected = row.result == AUD_SUCCESS ? row.id : before;
        EXPECT_TRUE(aud_id64_equal(&out, &expected));
    }
    aud_id64_t out {};
    EXPECT_EQ(aud_id64_from_hex(nullptr, "0123456789abcdef"), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_id64_from_hex(&out, nullptr), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftId, Id128ComparesBigEndianHalves)
{
    // Each 16-byte id compares as two big-endian 8-byte halves, giving -1, 0 or 1.
    aud_id128_t a {}, b {};
    EXPECT_EQ(aud_id128_compare(&a, &b), 0);
    b.data[15] = 1;
    EXPECT_EQ(aud_id128_compare(&a, &b), -1);
    EXPECT_EQ(aud_id128_compare(&b, &a), 1);
    // The first half decides before the second.
    a.data[0] = 1;
    EXPECT_EQ(aud_id128_compare(&a, &b), 1);
    // Within a half the first byte weighs most.
    aud_id128_t c {}, d {};
    c.data[7] = 0xff;
    d.data[6] = 0x01;
    // Byte 6 outweighs byte 7, so 0x01 at index 6 beats 0xff at index 7.
    EXPECT_EQ(aud_id128_compare(&c, &d), -1);
    aud_id128_t ones, ones2;
    std::memset(ones.data, 0xff, 16);
    std::memset(ones2.data, 0xff, 16);
    EXPECT_EQ(aud_id128_compare(&ones, &ones2), 0);
    EXPECT_EQ(aud_id128_compare(&a, &ones), -1);
}

} // namespace
