/*
 * Checks the address record helpers: building IPv4 and local addresses from text, numbers and
 * paths, then reading them back as text, ports, families and native sockaddr structures. Each test
 * fills an aud_sockaddr_t, calls the helper under test and compares the result or the error code.
 * A failed init is expected to leave the record's family unset. The equality tests also poke the
 * in and local fields directly, to show that stored length bytes and padding do not steer the
 * comparison. Local-path tests create and remove real files under /tmp and briefly change the
 * working directory.
 */
#include "weft/aud_sockaddr.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Formats into a 128-byte stack buffer but tells the formatter only size bytes, so cut-off output
// can be tested without overrunning. The result is copied into a std::string before buf goes out
// of scope.
std::string text(const aud_sockaddr_t& a, size_t size = 64)
{
    char buf[128];
    return aud_sockaddr_to_text(&a, buf, size);
}

TEST(WeftSockaddr, InitFromTextAndFamilies)
{
    aud_sockaddr_t a {};
    // An unset family is a caller error, while an unknown family value is reported as unsupported
    // by both text init and any-address init.
    EXPECT_EQ(aud_sockaddr_init_text(&a, AUD_AF_UNSET, "127.0.0.1", 1), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_sockaddr_init_text(&a, 30, "127.0.0.1", 1), AUD_ERR_NOTSUPPORTED);
    EXPECT_EQ(aud_sockaddr_init_any(&a, 30, 1), AUD_ERR_NOTSUPPORTED);

    const struct
    {
        const char* in;
        const char* dotted;
    } rows[] = {
        { "127.0.0.1", "127.0.0.1" },
        // inet_aton's short forms.
        { "127.1", "127.0.0.1" },
        { "10.1.2", "10.1.0.2" },
        { "0x7f.1", "127.0.0.1" },
    };
    for (const auto& row : rows)
    {
        ASSERT_EQ(aud_sockaddr_init_text(&a, AUD_AF_INET, row.in, 8900), AUD_SUCCESS) << row.in;
        // Each IPv4 record reports a length of 16 in its text. The port is stored in network
        // order, while get_port returns it in host order.
        EXPECT_EQ(text(a), std::string(row.dotted) + ":8900 (len=16)");
        EXPECT_EQ(a.in.port, htons(8900));
        EXPECT_EQ(aud_sockaddr_get_port(&a), 8900);
    }

    ASSERT_EQ(aud_sockaddr_init_text(&a, AUD_AF_INET, "127.0.0.1", 1), AUD_SUCCESS);
    // A failed parse does not keep the earlier good address: the record's family is reset to
    // unset.
    EXPECT_EQ(aud_sockaddr_init_text(&a, AUD_AF_INET, "not an address", 1), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_sockaddr_get_family(&a), AUD_AF_UNSET);

    ASSERT_EQ(aud_sockaddr_init_any(&a, AUD_AF_INET, 5), AUD_SUCCESS);
    EXPECT_EQ(text(a), "0.0.0.0:5 (len=16)");
    ASSERT_EQ(aud_sockaddr_init_inet(&a, htonl(0x0a000001), 80), AUD_SUCCESS);
    EXPECT_EQ(text(a), "10.0.0.1:80 (len=16)");
    const uint32_t addr = htonl(0xc0a80102);
    ASSERT_EQ(aud_sockaddr_init_in_addr(&a, &addr, 443), AUD_SUCCESS);
    EXPECT_EQ(text(a), "192.168.1.2:443 (len=16)");
    EXPECT_EQ(aud_sockaddr_set_port(&a, 8000), AUD_SUCCESS);
    EXPECT_EQ(aud_sockaddr_get_port(&a), 8000);
}

TEST(WeftSockaddr, TextForms)
{
    aud_sockaddr_t a {};
    ASSERT_EQ(aud_sockaddr_init_text(&a, AUD_AF_INET, "127.0.0.1", 8900), AUD_SUCCESS);
    EXPECT_EQ(text(a), "127.0.0.1:8900 (len=16)");
    // With 16 bytes the " (len=16)" suffix is dropped and 15 characters remain. With 15 bytes
    // nothing is written, and a cleared record formats as an empty string.
    EXPECT_EQ(text(a, 15), "");
    EXPECT_EQ(text(a, 16), "127.0.0.1:8900 ");
    aud_sockaddr_clear(&a);
    EXPECT_EQ(text(a), "");

    char buf[16];
    EXPECT_STREQ(aud_inet_to_text(htonl(0xe0000001), buf, sizeof buf), "224.0.0.1");
    // A 15-byte buffer is refused with nullptr even though this address would fit, so callers need
    // at least 16 bytes.
    EXPECT_EQ(aud_inet_to_text(htonl(0xe0000001), buf, 15), nullptr);
    uint32_t parsed = 0;
    EXPECT_EQ(aud_inet_parse("1.2.3.4", &parsed), AUD_SUCCESS);
    EXPECT_EQ(parsed, htonl(0x01020304));
    EXPECT_EQ(aud_inet_parse("1.2.3.4.5", &parsed), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftSockaddr, MulticastBoundaries)
{
    const struct
    {
        const char* text;
        int multicast;
    } rows[] = {
        { "223.255.255.255", 0 }, { "224.0.0.0", 1 }, { "224.0.0.251", 1 },
        { "239.255.255.255", 1 }, { "240.0.0.0", 0 }, { "127.0.0.1", 0 },
    };
    for (const auto& row : rows)
    {
        aud_sockaddr_t a {};
        ASSERT_EQ(aud_sockaddr_init_text(&a, AUD_AF_INET, row.text, 0), AUD_SUCCESS);
        EXPECT_EQ(aud_sockaddr_is_multicast(&a), row.multicast) << row.text;
        EXPECT_EQ(aud_inet_is_multicast(a.in.addr), row.multicast) << row.text;
    }
    // A null record counts as not multicast rather than as an error.
    EXPECT_EQ(aud_sockaddr_is_multicast(nullptr), 0);
}

TEST(WeftSockaddr, EqualityIsFieldByField)
{
    aud_sockaddr_t a {}, b {};
    aud_sockaddr_init_text(&a, AUD_AF_INET, "127.0.0.1", 8900);
    aud_sockaddr_init_text(&b, AUD_AF_INET, "127.0.0.1", 8900);
    EXPECT_EQ(aud_sockaddr_equal(&a, &b), 1);
    // A length byte is not trusted to steer the comparison.
    b.in.len = 200;
    // Neither the length byte nor the padding bytes take part in the comparison; as the next
    // checks show, port and address do.
    b.in.zero[3] = 7;
    EXPECT_EQ(aud_sockaddr_equal(&a, &b), 1);
    aud_sockaddr_set_port(&b, 8901);
    EXPECT_EQ(aud_sockaddr_equal(&a, &b), 0);
    aud_sockaddr_init_text(&b, AUD_AF_INET, "127.0.0.2", 8900);
    EXPECT_EQ(aud_sockaddr_equal(&a, &b), 0);
    EXPECT_EQ(aud_sockaddr_equal(&a, nullptr), 0);
    EXPECT_EQ(aud_sockaddr_equal(nullptr, &a), 0);
    aud_sockaddr_t unset {};
    // An unset record never compares equal, not even with itself.
    EXPECT_EQ(aud_sockaddr_equal(&unset, &unset), 0);

    aud_sockaddr_t l1 {}, l2 {};
    ASSERT_EQ(aud_sockaddr_init_local(&l1, "/tmp/weft-a"), AUD_SUCCESS);
    ASSERT_EQ(aud_sockaddr_init_local(&l2, "/tmp/weft-a"), AUD_SUCCESS);
    EXPECT_EQ(aud_sockaddr_equal(&l1, &l2), 1);
    EXPECT_EQ(aud_sockaddr_equal(&l1, &a), 0);
    ASSERT_EQ(aud_sockaddr_set_local_path(&l2, "/tmp/weft-b"), AUD_SUCCESS);
    EXPECT_EQ(aud_sockaddr_equal(&l1, &l2), 0);

    // Forged length bytes on local addresses: one that covers only the
    // common prefix "/tmp/weft-" must not make different paths equal, and
    // one past the record must neither read beyond it nor make equal paths
    // unequal.
    l1.local.len = 12;
    l2.local.len = 12;
    EXPECT_EQ(aud_sockaddr_equal(&l1, &l2), 0);
    EXPECT_EQ(aud_sockaddr_equal(&l2, &l1), 0);
    ASSERT_EQ(aud_sockaddr_set_local_path(&l2, "/tmp/weft-a"), AUD_SUCCESS);
    l1.local.len = 255;
    l2.local.len = 1;
    EXPECT_EQ(aud_sockaddr_equal(&l1, &l2), 1);
    EXPECT_EQ(aud_sockaddr_equal(&l2, &l1), 1);
}

TEST(WeftSockaddr, LocalPaths)
{
    aud_sockaddr_t a {};
    ASSERT_EQ(aud_sockaddr_init_local(&a, "/tmp/weft-sock"), AUD_SUCCESS);
    EXPECT_EQ(a.local.family, AUD_AF_LOCAL);
    // The stored length is the path length plus 3: 14 characters give 17, and the 103-character
    // path below gives 106.
    EXPECT_EQ(a.local.len, std::strlen("/tmp/weft-sock") + 3);
    EXPECT_STREQ(aud_sockaddr_get_local_path(&a), "/tmp/weft-sock");
    EXPECT_EQ(text(a), "/tmp/weft-sock");
    EXPECT_EQ(aud_sockaddr_set_port(&a, 1), AUD_ERR_AFNOSUPPORT);
    EXPECT_EQ(aud_sockaddr_get_port(&a), 0);

    // Relative to the working directory.
    char dir[] = "/tmp/weft-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    char saved[PATH_MAX];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // The path is resolved against the working directory at init time. The test therefore changes
    // into the temporary directory only around the call, and changes back before any assertion
    // could return early.
    ASSERT_EQ(chdir(dir), 0);
    const aud_error_t relative = aud_sockaddr_init_local(&a, "sock");
    ASSERT_EQ(chdir(saved), 0);
    ASSERT_EQ(relative, AUD_SUCCESS);
    EXPECT_EQ(std::string(aud_sockaddr_get_local_path(&a)), std::string(dir) + "/sock");
    rmdir(dir);

    // 103 characters fit; a longer path is refused and leaves the address unset.
    const std::string fits = "/" + std::string(102, 'p');
    EXPECT_EQ(aud_sockaddr_init_local(&a, fits.c_str()), AUD_SUCCESS);
    EXPECT_EQ(a.local.len, 106);
    const std::string tooLong = "/" + std::string(103, 'p');
    EXPECT_EQ(aud_sockaddr_init_local(&a, tooLong.c_str()), AUD_ERR_TRUNCATED);
    EXPECT_EQ(aud_sockaddr_get_family(&a), AUD_AF_UNSET);

    // No path: a new unique file in /tmp.
    ASSERT_EQ(aud_sockaddr_init_local(&a, nullptr), AUD_SUCCESS);
    const std::string made = aud_sockaddr_get_local_path(&a);
    // The generated name is "/tmp/s" followed by six more characters, twelve in all. The file
    // exists on disk afterwards, so the test unlinks it.
    EXPECT_EQ(made.rfind("/tmp/s", 0), 0u);
    EXPECT_EQ(made.size(), 12u);
    struct stat st {};
    EXPECT_EQ(stat(made.c_str(), &st), 0);
    unlink(made.c_str());

    aud_sockaddr_t inet {};
    aud_sockaddr_init_any(&inet, AUD_AF_INET, 0);
    // Setting a path on an IPv4 record is refused, and reading one back gives nullptr.
    EXPECT_EQ(aud_sockaddr_set_local_path(&inet, "/tmp/x"), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_sockaddr_get_local_path(&inet), nullptr);
}

TEST(WeftSockaddr, TempPaths)
{
    char buf[64];
    EXPECT_EQ(aud_socket_make_temp_path("", buf, sizeof buf), AUD_ERR_INVALIDPARAMETER);
    // The name needs 12 characters plus the terminator, so 12 bytes are too few and 13 are enough.
    EXPECT_EQ(aud_socket_make_temp_path("/tmp", buf, 12), AUD_ERR_NOBUFS);
    // A directory that does not exist is reported as AUD_ERR_NODATA. On success a file is left at
    // the path and must be unlinked.
    EXPECT_EQ(aud_socket_make_temp_path("/no/such/dir", buf, sizeof buf), AUD_ERR_NODATA);
    ASSERT_EQ(aud_socket_make_temp_path("/tmp", buf, 13), AUD_SUCCESS);
    EXPECT_EQ(std::string(buf).rfind("/tmp/s", 0), 0u);
    EXPECT_EQ(unlink(buf), 0);
}

TEST(WeftSockaddr, NativeConversionAndResolve)
{
    aud_sockaddr_t a {}, back {};
    aud_sockaddr_init_text(&a, AUD_AF_INET, "127.0.0.1", 8900);
    sockaddr_storage native {};
    unsigned len = 0;
    // to_native reports the length of a plain sockaddr_in. The round trip through from_native
    // rebuilds an equal record whose length field reads 16.
    ASSERT_EQ(aud_sockaddr_to_native(&a, &native, &len), AUD_SUCCESS);
    EXPECT_EQ(len, sizeof(sockaddr_in));
    EXPECT_EQ(native.ss_family, AF_INET);
    ASSERT_EQ(aud_sockaddr_from_native(&back, reinterpret_cast<sockaddr*>(&native), len), AUD_SUCCESS);
    EXPECT_EQ(aud_sockaddr_equal(&a, &back), 1);
    EXPECT_EQ(back.in.len, 16);

    aud_sockaddr_t unset {};
    EXPECT_EQ(aud_sockaddr_to_native(&unset, &native, &len), AUD_ERR_INVALIDPARAMETER);
    sockaddr_in6 six {};
    six.sin6_family = AF_INET6;
    // An IPv6 native address is refused as an unsupported family.
    EXPECT_EQ(aud_sockaddr_from_native(&back, reinterpret_cast<sockaddr*>(&six), sizeof six), AUD_ERR_AFNOSUPPORT);

    aud_sockaddr_t r {};
    ASSERT_EQ(aud_sockaddr_resolve(&r, AUD_AF_INET, "127.0.0.1", "8900"), AUD_SUCCESS);
    EXPECT_EQ(text(r), "127.0.0.1:8900 (len=16)");
    // With the family left unset, the resolver yields an IPv4 record and the service "53" becomes
    // port 53. A local family cannot be resolved, and an unknown service name gives
    // AUD_ERR_NOTFOUND.
    ASSERT_EQ(aud_sockaddr_resolve(&r, AUD_AF_UNSET, "localhost", "53"), AUD_SUCCESS);
    EXPECT_EQ(r.in.family, AUD_AF_INET);
    EXPECT_EQ(aud_sockaddr_get_port(&r), 53);
    EXPECT_EQ(aud_sockaddr_resolve(&r, AUD_AF_LOCAL, "localhost", nullptr), AUD_ERR_NOTSUPPORTED);
    EXPECT_EQ(aud_sockaddr_resolve(&r, AUD_AF_INET, "127.0.0.1", "no-such-service-name"), AUD_ERR_NOTFOUND);
    EXPECT_EQ(aud_sockaddr_resolve(nullptr, AUD_AF_INET, "127.0.0.1", nullptr), AUD_ERR_INVALIDPARAMETER);
}

} // namespace
