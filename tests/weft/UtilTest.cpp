/*
 * Exercises the shared utility functions through tables and single calls. It covers bounded
 * unsigned parsing of text that may come from the network, and string appends and copies that
 * return the length they needed. It also covers ASCII case-free comparison, copying, checking and
 * updating names in fixed-size fields, sets of audio encodings and capability bit sets. Each row
 * or call checks both the returned code and what the function wrote, failures included. Every test
 * works only on its own local values.
 */
#include "weft/aud_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace
{

TEST(WeftUtil, ParseUint)
{
    // One row per call: the text, its base, the bounds, and the code and value the call must give.
    // The upper bound admits the value itself, so "10" passes and "11" fails.
    const struct
    {
        const char* text;
        int base;
        unsigned long upper;
        unsigned long lower;
        aud_error_t result;
        unsigned value;
    } rows[] = {
        { "5", 10, 10, 1, AUD_SUCCESS, 5 },
        { "10", 10, 10, 1, AUD_SUCCESS, 10 },
        { "11", 10, 10, 0, AUD_ERR_RANGE, 11 },
        { "3", 10, 10, 4, AUD_ERR_RANGE, 3 },
        // Zero is taken whatever the lower bound.
        { "0", 10, 10, 1, AUD_SUCCESS, 0 },
        { "99999999999999999999", 10, UINT_MAX, 0, AUD_ERR_RANGE, UINT_MAX },
        { "4294967295", 10, UINT_MAX, 0, AUD_SUCCESS, UINT_MAX },
        { "4294967296", 10, UINT_MAX, 0, AUD_ERR_RANGE, 0 },
        // A caller's bound wider than the result cannot let a cut value
        // through: 2^32 + 1 would read as 1.
        { "4294967297", 10, ULONG_MAX, 0, AUD_ERR_RANGE, 1 },
        { "4294967295", 10, ULONG_MAX, 0, AUD_SUCCESS, UINT_MAX },
        // Text from the network: no digits, signs, blanks or trailing junk.
        { "abc", 10, 100, 0, AUD_ERR_NODATA, 0 },
        { "", 10, 100, 0, AUD_ERR_NODATA, 0 },
        { "-1", 10, UINT_MAX, 0, AUD_ERR_NODATA, 0 },
        { "+5", 10, 100, 0, AUD_ERR_NODATA, 0 },
        { " 5", 10, 100, 0, AUD_ERR_NODATA, 0 },
        { "5x", 10, 100, 0, AUD_ERR_INVALIDDATA, 5 },
        { "5 ", 10, 100, 0, AUD_ERR_INVALIDDATA, 5 },
        { "ff", 16, 1000, 0, AUD_SUCCESS, 255 },
        { "0x1f", 16, 1000, 0, AUD_SUCCESS, 31 },
        { "0x1f", 0, 1000, 0, AUD_SUCCESS, 31 },
        { "017", 0, 1000, 0, AUD_SUCCESS, 15 },
        { "g", 16, 1000, 0, AUD_ERR_NODATA, 0 },
        { "8", 8, 1000, 0, AUD_ERR_NODATA, 0 },
        { "12", 1, 1000, 0, AUD_ERR_INVALIDPARAMETER, 0 },
        { "12", 37, 1000, 0, AUD_ERR_INVALIDPARAMETER, 0 },
    };
    // With base 0 the prefix chooses, so "017" reads as octal 1 × 8 + 7 = 15 and "0x1f" as 31.
    // Base 16 accepts "0x" as well. "8" has no base-8 digit and "g" no hex digit, so both give
    // NODATA, and bases 1 and 37 are refused as parameters.
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        // 12345 marks the value as unwritten, so every row shows what the call stored. On a range
        // error that is the parsed number cut to unsigned: 4294967297 is 2^32 + 1 and reads as 1,
        // 4294967296 as 0. On missing digits it is 0, and on trailing junk it is the digits read
        // so far, such as 5 for "5x".
        unsigned value = 12345;
        char* end = nullptr;
        EXPECT_EQ(aud_parse_uint(row.text, &value, &end, row.base, row.upper, row.lower), row.result);
        EXPECT_EQ(value, row.value);
        // end is set on every row, failures included.
        ASSERT_NE(end, nullptr);
    }
    unsigned value = 0;
    char* end = nullptr;
    const char* text = "42;";
    EXPECT_EQ(aud_parse_uint(text, &value, &end, 10, 100, 0), AUD_ERR_INVALIDDATA);
    // end stops at ';', the first character not read, two past the start.
    EXPECT_EQ(end, text + 2);
    // A null text or a null result is refused; a null end pointer is allowed.
    EXPECT_EQ(aud_parse_uint(nullptr, &value, nullptr, 10, 100, 0), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_parse_uint("1", nullptr, nullptr, 10, 100, 0), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftUtil, ParseUshort)
{
    uint16_t v = 0;
    EXPECT_EQ(aud_parse_ushort("65535", &v, nullptr, 10, 0xffff, 0), AUD_SUCCESS);
    EXPECT_EQ(v, 65535);
    // A bound above 16 bits must not let a cut value through.
    EXPECT_EQ(aud_parse_ushort("70000", &v, nullptr, 10, ULONG_MAX, 0), AUD_ERR_RANGE);
    // The value is still written on the range error, cut to 16 bits: 70000 − 65536 = 4464.
    EXPECT_EQ(v, static_cast<uint16_t>(70000));
    EXPECT_EQ(aud_parse_ushort("300", &v, nullptr, 10, 255, 0), AUD_ERR_RANGE);
    EXPECT_EQ(aud_parse_ushort("x", &v, nullptr, 10, 255, 0), AUD_ERR_NODATA);
    // Missing digits write 0 over the earlier value.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(aud_parse_ushort("12abc", &v, nullptr, 10, 255, 0), AUD_ERR_INVALIDDATA);
}

TEST(WeftUtil, AppendList)
{
    char buf[4] = "x";
    // The result is the length the whole text needs, the existing text plus every appended string,
    // whether or not it fit. "x" + "ab" + "cd" is 5, while the 4-byte buffer holds only "xab" and
    // its terminator.
    EXPECT_EQ(aud_string_append_list(buf, sizeof buf, "ab", "cd", nullptr), 5u);
    EXPECT_STREQ(buf, "xab");

    char exact[6] = "x";
    // Six bytes hold the five characters and the terminator.
    EXPECT_EQ(aud_string_append_list(exact, sizeof exact, "ab", "cd", nullptr), 5u);
    EXPECT_STREQ(exact, "xabcd");

    // A null buffer with zero size returns just the appended lengths, 2 + 3 = 5; a null buffer
    // with a nonzero size gives 0.
    EXPECT_EQ(aud_string_append_list(nullptr, 0, "ab", "cde", nullptr), 5u);
    EXPECT_EQ(aud_string_append_list(nullptr, 8, "ab", nullptr), 0u);

    // No terminator within the size: nothing is written.
    char full[3] = { 'a', 'b', 'c' };
    EXPECT_EQ(aud_string_append_list(full, sizeof full, "d", nullptr), 0u);
    EXPECT_EQ(std::memcmp(full, "abc", 3), 0);

    char empty[1] = "";
    // A one-byte buffer has room only for the terminator, yet the needed length 3 is still
    // returned.
    EXPECT_EQ(aud_string_append_list(empty, sizeof empty, "abc", nullptr), 3u);
    EXPECT_STREQ(empty, "");
}

TEST(WeftUtil, StrlcpyAndCaseFreeEquality)
{
    char buf[4];
    // Like the append, aud_strlcpy returns the source length, 6; a result not below the size marks
    // the cut copy "abc".
    EXPECT_EQ(aud_strlcpy(buf, "abcdef", sizeof buf), 6u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(aud_strlcpy(buf, "ab", sizeof buf), 2u);
    EXPECT_STREQ(buf, "ab");

    const char* same = "Same";
    const struct
    {
        const char* a;
        const char* b;
        int equal;
    } rows[] = {
        { same, same, 1 }, { nullptr, nullptr, 1 }, { "abc", nullptr, 0 }, { nullptr, "abc", 0 },
        { "ABC", "abc", 1 }, { "abc", "abd", 0 },   { "ab", "abc", 0 },     { "", "", 1 },
        // ASCII only: no locale folding.
        { "\xc9", "\xe9", 0 },
    };
    // Null equals only null. "ab" and "abc" differ in length and so are unequal, and bytes above
    // ASCII are compared as they stand.
    for (const auto& row : rows)
        EXPECT_EQ(aud_string_equal_nocase(row.a, row.b), row.equal)
            << (row.a ? row.a : "null") << " / " << (row.b ? row.b : "null");
}

TEST(WeftUtil, Names)
{
    char field[AUD_NAME_LONG_SIZE];
    const std::string forty(40, 'n');
    // The long field keeps 39 characters and a terminator: 40 is reported as TRUNCATED, while 39
    // fits exactly.
    EXPECT_EQ(aud_name_copy_long(field, forty.c_str()), AUD_ERR_TRUNCATED);
    EXPECT_EQ(std::string(field), forty.substr(0, 39));
    EXPECT_EQ(aud_name_copy_long(field, forty.substr(0, 39).c_str()), AUD_SUCCESS);
    EXPECT_EQ(std::string(field), forty.substr(0, 39));
    // A null source clears the field and succeeds.
    EXPECT_EQ(aud_name_copy_long(field, nullptr), AUD_SUCCESS);
    EXPECT_STREQ(field, "");

    // Names are refused when empty, when 32 characters or longer, or when holding '.', '=' or '@';
    // 31 characters pass.
    EXPECT_EQ(aud_name_is_valid("device-1"), 1);
    EXPECT_EQ(aud_name_is_valid(""), 0);
    EXPECT_EQ(aud_name_is_valid("a.b"), 0);
    EXPECT_EQ(aud_name_is_valid("a=b"), 0);
    EXPECT_EQ(aud_name_is_valid("a@b"), 0);
    EXPECT_EQ(aud_name_is_valid(std::string(31, 'a').c_str()), 1);
    EXPECT_EQ(aud_name_is_valid(std::string(32, 'a').c_str()), 0);

    char name[AUD_NAME_SIZE];
    EXPECT_EQ(aud_name_copy(nullptr, "x"), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_name_copy(name, nullptr), AUD_SUCCESS);
    EXPECT_STREQ(name, "");
    // aud_name_copy checks the characters first: "bad.name" leaves the field empty with
    // INVALIDDATA. A longer but valid name is cut to 32 characters and reported as TRUNCATED.
    EXPECT_EQ(aud_name_copy(name, "bad.name"), AUD_ERR_INVALIDDATA);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(aud_name_copy(name, std::string(33, 'b').c_str()), AUD_ERR_TRUNCATED);
    EXPECT_EQ(std::string(name), std::string(32, 'b'));
    EXPECT_EQ(aud_name_copy(name, "ok"), AUD_SUCCESS);
    EXPECT_STREQ(name, "ok");

    char upd[AUD_NAME_UPDATE_SIZE] = "";
    // aud_name_update returns 1 only when the field changes, comparing case-free: "BOX" after
    // "Box" is no change, and the stored spelling stays.
    EXPECT_EQ(aud_name_update(upd, "Box"), 1);
    EXPECT_EQ(aud_name_update(upd, "BOX"), 0);
    EXPECT_STREQ(upd, "Box");
    // An empty name is a change and clears the field; null changes nothing.
    EXPECT_EQ(aud_name_update(upd, ""), 1);
    EXPECT_EQ(aud_name_update(upd, nullptr), 0);
    // A name longer than the field fills it without overrunning it.
    const std::string longName(40, 'L');
    // A 40-character name is cut to 31 characters. Offered again, it matches what the field holds
    // and counts as no change.
    EXPECT_EQ(aud_name_update(upd, longName.c_str()), 1);
    EXPECT_EQ(std::string(upd), longName.substr(0, 31));
    EXPECT_EQ(aud_name_update(upd, longName.c_str()), 0);
}

TEST(WeftUtil, FormatSets)
{
    aud_formats_t a {};
    a.sample_rate = 48000;
    // The first encoding added also becomes first_sample_size_encoding and sets its bit in
    // sample_size_mask. 24 sets bit 2, and 32 later sets bit 3 without replacing the first.
    EXPECT_EQ(aud_formats_add_encoding(&a, 24), AUD_SUCCESS);
    EXPECT_EQ(a.first_encoding, 24);
    EXPECT_EQ(a.first_sample_size_encoding, 24);
    EXPECT_EQ(a.sample_size_mask, 1u << 2);
    EXPECT_EQ(aud_formats_add_encoding(&a, 32), AUD_SUCCESS);
    EXPECT_EQ(a.sample_size_mask, (1u << 2) | (1u << 3));
    EXPECT_EQ(a.first_sample_size_encoding, 24);
    // 300, 100, 200 and a repeated 100 all succeed, but count only reaches 3, so the repeat is not
    // stored twice.
    for (uint16_t e : { 300, 100, 200, 100 })
        EXPECT_EQ(aud_formats_add_encoding(&a, e), AUD_SUCCESS);
    EXPECT_EQ(a.count, 3);
    uint16_t list[8];
    // The list starts with the first sample-size encoding, 24, followed by the others in ascending
    // order. 32 shows up only as its mask bit.
    ASSERT_EQ(aud_formats_get_encodings(&a, list, 8), 4);
    EXPECT_EQ(list[0], 24);
    EXPECT_EQ(list[1], 100);
    EXPECT_EQ(list[2], 200);
    EXPECT_EQ(list[3], 300);
    // Five more make eight counted encodings, and 500 is then refused with TRUNCATED. Together
    // with 24 that makes nine entries, but the call returns 8, the size of the buffer.
    for (uint16_t e = 400; e < 405; ++e)
        EXPECT_EQ(aud_formats_add_encoding(&a, e), AUD_SUCCESS);
    EXPECT_EQ(aud_formats_add_encoding(&a, 500), AUD_ERR_TRUNCATED);
    EXPECT_EQ(aud_formats_get_encodings(&a, list, 8), 8);

    // A copy and the set itself compare equal, a changed sample rate does not, and null is never
    // equal.
    aud_formats_t b = a;
    EXPECT_EQ(aud_formats_equal(&a, &b), 1);
    EXPECT_EQ(aud_formats_equal(&a, &a), 1);
    b.sample_rate = 44100;
    EXPECT_EQ(aud_formats_equal(&a, &b), 0);
    EXPECT_EQ(aud_formats_equal(&a, nullptr), 0);
}

TEST(WeftUtil, CapabilitySets)
{
    aud_capability_set_t s;
    aud_capability_set_init(&s);
    // After init, has() is true for 0 through 27 and false from 28. Nothing is on until a bit of
    // on is set: 0x08 is bit 3 of on[0].
    EXPECT_EQ(s.bytes_per_half, 4);
    EXPECT_EQ(aud_capability_set_has(&s, 0), 1);
    EXPECT_EQ(aud_capability_set_has(&s, 27), 1);
    EXPECT_EQ(aud_capability_set_has(&s, 28), 0);
    EXPECT_EQ(aud_capability_set_is_on(&s, 3), 0);
    s.on[0] = 0x08;
    EXPECT_EQ(aud_capability_set_is_on(&s, 3), 1);

    // A length field larger than the halves is not trusted.
    s.bytes_per_half = 200;
    // has() gives 0 here instead of reading past the stored halves.
    EXPECT_EQ(aud_capability_set_has(&s, 100), 0);

    aud_capability_set_t shortSet {};
    shortSet.bytes_per_half = 2;
    shortSet.present[0] = 0xff;
    shortSet.present[1] = 0xff;
    aud_capability_set_t dst;
    aud_capability_set_init(&dst);
    // Copying a two-byte set into a four-byte one reports TRUNCATED but keeps what was present. 2
    // bytes × 8 bits cover capabilities 0 to 15, so 15 is present and 16 is not.
    EXPECT_EQ(aud_capability_set_copy(&dst, &shortSet), AUD_ERR_TRUNCATED);
    EXPECT_EQ(aud_capability_set_has(&dst, 15), 1);
    EXPECT_EQ(aud_capability_set_has(&dst, 16), 0);
}

} // namespace
