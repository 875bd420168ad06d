/*
 * Checks the error table and the helpers around it. Each code from 0 up to AUD_ERR_COUNT has a
 * short name and a description, and codes outside that range have neither. aud_error_format joins
 * the description, the hex code and the name into one caller buffer. Separate tests map errno
 * values to codes and check that reading errno, or its text, leaves errno unchanged.
 */
#include "weft/aud_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace
{

// One expected table entry: the code, its short name and its description.
struct ErrorRow
{
    aud_error_t code;
    const char* name;
    const char* message;
};

TEST(WeftError, NamesAndMessagesOfTheTable)
{
    // Spot checks spread across the table, up to 51, its last code.
    const ErrorRow rows[] = {
        { 0, "SUCCESS", "success" },
        { 1, "DONE", "operation done" },
        { 2, "SYSTEM", "system-specific error" },
        { 3, "INVALIDPARAMETER", "invalid parameter" },
        { 8, "TRUNCATED", "message truncated" },
        { 12, "DNSSDFAIL", "DNS-SD system failed" },
        { 14, "POLICY", "administrative policy violation" },
        { 18, "ACCES", "access" },
        { 25, "CONNREFUSED", "connection refused" },
        { 31, "ISCONN", "socket already connected" },
        { 43, "NOTINITIALISED", "not initialised" },
        { 46, "PROTOTYPE", "wrong protocol type for socket" },
        { 50, "NOTRUNNING", "not running" },
        { 51, "BANDWIDTH_EXCEEDED", "bandwidth exceeded" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.code);
        ASSERT_NE(aud_error_name(row.code), nullptr);
        EXPECT_STREQ(aud_error_name(row.code), row.name);
        EXPECT_STREQ(aud_error_description(row.code), row.message);
    }
    // Every code of the range has both texts, and the names are distinct.
    for (aud_error_t code = 0; code < AUD_ERR_COUNT; ++code)
    {
        ASSERT_NE(aud_error_name(code), nullptr) << code;
        ASSERT_NE(aud_error_description(code), nullptr) << code;
        // Each name is compared with the names of all lower codes, so a duplicate anywhere in the
        // range fails.
        for (aud_error_t other = 0; other < code; ++other)
            EXPECT_STRNE(aud_error_name(code), aud_error_name(other));
    }
}

TEST(WeftError, CodesOutsideTheTableHaveNoTexts)
{
    // 52 is the first code past BANDWIDTH_EXCEEDED. Negative and very large values must also give
    // null for both texts.
    for (aud_error_t code : { 52, -1, 1000, INT32_MIN })
    {
        EXPECT_EQ(aud_error_name(code), nullptr) << code;
        EXPECT_EQ(aud_error_description(code), nullptr) << code;
    }
}

TEST(WeftError, FormattedTexts)
{
    char buf[AUD_ERROR_TEXT_SIZE];
    EXPECT_STREQ(aud_error_format(AUD_SUCCESS, buf), "success");
    // Known codes read as the description, then the code as four hex digits, then the name. For
    // example, 3 prints 0x0003 and 51 prints 0x0033.
    EXPECT_STREQ(aud_error_format(AUD_ERR_INVALIDPARAMETER, buf), "invalid parameter: (0x0003=INVALIDPARAMETER)");
    EXPECT_STREQ(aud_error_format(AUD_ERR_BANDWIDTH_EXCEEDED, buf), "bandwidth exceeded: (0x0033=BANDWIDTH_EXCEEDED)");
    // Unknown codes get only the hex number, and -1 shows as 0xffffffff, its 32-bit pattern.
    EXPECT_STREQ(aud_error_format(52, buf), "unknown error: (0x0034)");
    EXPECT_STREQ(aud_error_format(-1, buf), "unknown error: (0xffffffff)");

    // SYSTEM carries the current errno's text and number.
    errno = ENOENT;
    // For SYSTEM, the hex part is the errno, not the code: ENOENT is 2, and EHOSTUNREACH is 113
    // (0x71) on Linux.
    const std::string expected = std::string("System error: ") + std::strerror(ENOENT) + ": (0x0002)";
    EXPECT_EQ(std::string(aud_error_format(AUD_ERR_SYSTEM, buf)), expected);
    errno = EHOSTUNREACH;
    const std::string expected2 = std::string("System error: ") + std::strerror(EHOSTUNREACH) + ": (0x0071)";
    EXPECT_EQ(std::string(aud_error_format(AUD_ERR_SYSTEM, buf)), expected2);
}

TEST(WeftError, ErrnoMapping)
{
    const struct
    {
        int err;
        aud_error_t code;
    } rows[] = {
        { 0, AUD_SUCCESS },
        { EINVAL, AUD_ERR_INVALIDPARAMETER },
        { ENOMEM, AUD_ERR_NOMEMORY },
        { EAGAIN, AUD_ERR_TIMEDOUT },
        { EWOULDBLOCK, AUD_ERR_TIMEDOUT },
        { ETIMEDOUT, AUD_ERR_TIMEDOUT },
        { EEXIST, AUD_ERR_ALREADY },
        { EALREADY, AUD_ERR_ALREADY },
        { EPERM, AUD_ERR_ACCES },
        { EACCES, AUD_ERR_ACCES },
        { ENOENT, AUD_ERR_NOTFOUND },
        // One number on Linux: both are "not supported".
        { ENOTSUP, AUD_ERR_NOTSUPPORTED },
        { EOPNOTSUPP, AUD_ERR_NOTSUPPORTED },
        { ECONNREFUSED, AUD_ERR_CONNREFUSED },
        { ENOTSOCK, AUD_ERR_NOTSOCK },
        { ENODATA, AUD_ERR_NODATA },
        { ESOCKTNOSUPPORT, AUD_ERR_SOCKTNOSUPPORT },
        { EFAULT, AUD_ERR_FAULT },
        { EBADF, AUD_ERR_BADF },
        { EMFILE, AUD_ERR_MFILE },
        { EPIPE, AUD_ERR_SYSTEM },
        { EIO, AUD_ERR_SYSTEM },
        { 9999, AUD_ERR_SYSTEM },
    };
    // Several errno values fold into one code; for example, EAGAIN, EWOULDBLOCK and ETIMEDOUT all
    // give TIMEDOUT. Any value not mapped, including 9999, gives SYSTEM.
    for (const auto& row : rows)
        EXPECT_EQ(aud_error_from_errno(row.err), row.code) << "errno " << row.err;
}

TEST(WeftError, ErrnoAccessAndTextKeepErrno)
{
    // errno is set first, so the later check shows that aud_errno_text did not overwrite it.
    errno = EPIPE;
    EXPECT_EQ(aud_errno_get(), EPIPE);
    EXPECT_STREQ(aud_errno_text(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(errno, EPIPE);
}

} // namespace
