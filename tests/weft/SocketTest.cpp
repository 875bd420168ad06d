#include "weft/aud_socket.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{

using weft_test::countOpenFds;

// Port 0 lets a later bind take any free port. The init result is not checked because the text is
// a fixed valid address.
aud_sockaddr_t loopback(uint16_t port)
{
    aud_sockaddr_t a {};
    aud_sockaddr_init_text(&a, AUD_AF_INET, "127.0.0.1", port);
    return a;
}

// A bound loopback socket and its address.
struct Bound
{
    // A failure here is recorded but does not stop the test, so callers assert fd >= 0 before
    // relying on it.
    Bound()
    {
        const aud_sockaddr_t any = loopback(0);
        EXPECT_EQ(aud_socket_open_bound(&fd, &any), AUD_SUCCESS);
        EXPECT_EQ(aud_socket_get_local_address(fd, &address), AUD_SUCCESS);
    }
    // aud_socket_close resets fd and returns success for -1, so a Bound whose open failed still
    // tears down cleanly.
    ~Bound() { aud_socket_close(&fd); }
    int fd = -1;
    aud_sockaddr_t address {};
};

bool isOpen(int fd)
{
    // F_GETFD fails on a descriptor that is not open, so this tells whether a close really
    // released it.
    return fcntl(fd, F_GETFD) != -1;
}

TEST(WeftSocket, SocketsAreCloseOnExec)
{
    // The self-update starts a child process; it must inherit no socket.
    Bound bound;
    ASSERT_GE(bound.fd, 0);
    EXPECT_NE(fcntl(bound.fd, F_GETFD) & FD_CLOEXEC, 0);
    int fd = -1;
    ASSERT_EQ(aud_socket_open(&fd, AUD_AF_INET), AUD_SUCCESS);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    aud_socket_close(&fd);
}

TEST(WeftSocket, SlotRules)
{
    // dup(0) gives a real open descriptor to put in the slot. Each open must refuse a slot that is
    // not -1, and must neither overwrite it nor close it.
    const int held = dup(0);
    ASSERT_GE(held, 0);
    int slot = held;
    const aud_sockaddr_t any = loopback(0);
    EXPECT_EQ(aud_socket_open(&slot, AUD_AF_INET), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_open_bound(&slot, &any), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_open_connected(&slot, &any), AUD_ERR_INVALIDPARAMETER);
    // The caller's descriptor is left alone.
    EXPECT_EQ(slot, held);
    EXPECT_TRUE(isOpen(held));
    close(held);

    EXPECT_EQ(aud_socket_open(nullptr, AUD_AF_INET), AUD_ERR_INVALIDPARAMETER);
    int none = -1;
    // An unknown family fails before any descriptor is made, so the slot stays -1. Closing a -1
    // slot is a no-op success, while a null slot pointer is an error.
    EXPECT_EQ(aud_socket_open(&none, 30), AUD_ERR_AFNOSUPPORT);
    EXPECT_EQ(none, -1);
    EXPECT_EQ(aud_socket_close(&none), AUD_SUCCESS);
    EXPECT_EQ(aud_socket_close(nullptr), AUD_ERR_INVALIDPARAMETER);

    ASSERT_EQ(aud_socket_open(&none, AUD_AF_INET), AUD_SUCCESS);
    EXPECT_TRUE(aud_socket_is_valid(none));
    const int opened = none;
    EXPECT_EQ(aud_socket_close(&none), AUD_SUCCESS);
    EXPECT_EQ(none, -1);
    EXPECT_FALSE(isOpen(opened));
    EXPECT_FALSE(aud_socket_is_valid(-1));
}

TEST(WeftSocket, BindAndLocalAddress)
{
    Bound b;
    ASSERT_GE(b.fd, 0);
    EXPECT_EQ(b.address.in.family, AUD_AF_INET);
    EXPECT_EQ(b.address.in.addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(aud_sockaddr_get_port(&b.address), 0);

    int other = -1;
    ASSERT_EQ(aud_socket_open(&other, AUD_AF_INET), AUD_SUCCESS);
    // The second socket cannot take the first one's port. The failed bind leaves it usable for a
    // bind to port 0.
    EXPECT_EQ(aud_socket_bind(other, &b.address), AUD_ERR_ADDRINUSE);
    const aud_sockaddr_t any = loopback(0);
    EXPECT_EQ(aud_socket_bind(other, &any), AUD_SUCCESS);
    aud_socket_close(&other);
    EXPECT_EQ(aud_socket_bind(-1, &any), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftSocket, ConnectedSendAndReceive)
{
    Bound server;
    int client = -1;
    ASSERT_EQ(aud_socket_open_connected(&client, &server.address), AUD_SUCCESS);
    // size is in and out: going in it holds the byte count to send or the buffer capacity; coming
    // out it holds the count sent or received.
    size_t size = 5;
    ASSERT_EQ(aud_socket_send(client, "hello", &size), AUD_SUCCESS);
    EXPECT_EQ(size, 5u);

    char buf[64];
    size = sizeof buf;
    aud_sockaddr_t from {};
    ASSERT_EQ(aud_socket_recvfrom(server.fd, buf, &size, &from), AUD_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "hello");
    aud_sockaddr_t clientAddress {};
    ASSERT_EQ(aud_socket_get_local_address(client, &clientAddress), AUD_SUCCESS);
    // The source seen by the server equals the client's local address, which the client got
    // implicitly when it was connected.
    EXPECT_EQ(aud_sockaddr_equal(&from, &clientAddress), 1);

    // And back, through sendto and recv.
    size = 3;
    ASSERT_EQ(aud_socket_sendto(server.fd, "ack", &size, &from), AUD_SUCCESS);
    size = sizeof buf;
    ASSERT_EQ(aud_socket_recv(client, buf, &size), AUD_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "ack");
    aud_socket_close(&client);

    size = sizeof buf;
    // A null buffer, a null size, a -1 descriptor and a null destination are each refused as
    // invalid parameters.
    EXPECT_EQ(aud_socket_recv(server.fd, nullptr, &size), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_recv(server.fd, buf, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_send(-1, "x", &size), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_sendto(server.fd, "x", &size, nullptr), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftSocket, NonBlockingReceiveWithNothingQueuedTimesOut)
{
    Bound b;
    const int before = fcntl(b.fd, F_GETFL);
    ASSERT_EQ(aud_socket_set_blocking(b.fd, 0), AUD_SUCCESS);
    // set_blocking toggles only O_NONBLOCK and restores the earlier flags exactly. While it is set
    // and nothing is queued, recv returns AUD_ERR_TIMEDOUT rather than blocking.
    EXPECT_EQ(fcntl(b.fd, F_GETFL), before | O_NONBLOCK);
    char buf[16];
    size_t size = sizeof buf;
    EXPECT_EQ(aud_socket_recv(b.fd, buf, &size), AUD_ERR_TIMEDOUT);
    ASSERT_EQ(aud_socket_set_blocking(b.fd, 1), AUD_SUCCESS);
    EXPECT_EQ(fcntl(b.fd, F_GETFL), before);
    EXPECT_EQ(aud_socket_set_blocking(-1, 1), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftSocket, ConnectedSendToAClosedPortThenReceiveIsRefused)
{
    aud_sockaddr_t dead {};
    {
        Bound gone;
        // The inner scope closes the socket, so the copied address names a port with nothing bound
        // to it.
        dead = gone.address;
    }
    int client = -1;
    ASSERT_EQ(aud_socket_open_connected(&client, &dead), AUD_SUCCESS);
    // Guard against waiting for ever should the refusal not come.
    timeval tv { 2, 0 };
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    size_t size = 4;
    // The send itself succeeds; the refusal shows up only on the following recv, as
    // AUD_ERR_CONNREFUSED.
    ASSERT_EQ(aud_socket_send(client, "ping", &size), AUD_SUCCESS);
    char buf[16];
    size = sizeof buf;
    EXPECT_EQ(aud_socket_recv(client, buf, &size), AUD_ERR_CONNREFUSED);
    aud_socket_close(&client);
}

TEST(WeftSocket, DatagramLargerThanTheBufferIsReportedCut)
{
    Bound server;
    int client = -1;
    ASSERT_EQ(aud_socket_open_connected(&client, &server.address), AUD_SUCCESS);
    const std::string message(100, 'm');
    size_t size = message.size();
    ASSERT_EQ(aud_socket_send(client, message.data(), &size), AUD_SUCCESS);
    char buf[10];
    size = sizeof buf;
    // A 100-byte datagram read into 10 bytes reports AUD_ERR_TRUNCATED. Even so, size is set to 10
    // and the first 10 bytes are delivered.
    EXPECT_EQ(aud_socket_recv(server.fd, buf, &size), AUD_ERR_TRUNCATED);
    EXPECT_EQ(size, sizeof buf);
    EXPECT_EQ(std::string(buf, size), message.substr(0, 10));
    aud_socket_close(&client);
}

TEST(WeftSocket, FailedOpensLeakNoDescriptor)
{
    Bound taken;
    // The count is taken once taken is open, so each row must close any socket it made on the way
    // to failing and leave the slot at -1.
    const int before = countOpenFds();
    const aud_sockaddr_t unset {};
    aud_sockaddr_t foreign {};
    // An address no interface of this host holds: the bind fails, nothing is sent.
    aud_sockaddr_init_text(&foreign, AUD_AF_INET, "192.0.2.1", 1);
    const struct
    {
        const aud_sockaddr_t* address;
        bool bind;
        aud_error_t result;
    } rows[] = {
        { &taken.address, true, AUD_ERR_ADDRINUSE },
        { &foreign, true, AUD_ERR_ADDRNOTAVAIL },
        { &unset, true, AUD_ERR_AFNOSUPPORT },
        { &unset, false, AUD_ERR_AFNOSUPPORT },
    };
    // An address already bound, one no interface holds and an unset one each fail. The unset row
    // is tried both with bind and with connect.
    for (const auto& row : rows)
    {
        int slot = -1;
        const aud_error_t err =
            row.bind ? aud_socket_open_bound(&slot, row.address) : aud_socket_open_connected(&slot, row.address);
        EXPECT_EQ(err, row.result);
        EXPECT_EQ(slot, -1);
        EXPECT_EQ(countOpenFds(), before);
    }
}

TEST(WeftSocket, MessageReceiveGivesDestinationInterfaceAndTtl)
{
    Bound server;
    // Enabled before the send, so the datagram arrives with the destination and interface data
    // asked for below.
    ASSERT_EQ(aud_socket_enable_packet_info(server.fd, 1), AUD_SUCCESS);
    int client = -1;
    ASSERT_EQ(aud_socket_open_connected(&client, &server.address), AUD_SUCCESS);
    size_t size = 2;
    ASSERT_EQ(aud_socket_send(client, "hi", &size), AUD_SUCCESS);

    char name[IF_NAMESIZE] {};
    aud_recv_info_t info {};
    // info.flags goes in as the set of items wanted and comes back as the set delivered. The
    // interface name is written into the caller's buffer of interface_name_size bytes.
    info.flags = AUD_RECV_INFO_SOURCE | AUD_RECV_INFO_DESTINATION | AUD_RECV_INFO_INTERFACE_NAME |
                 AUD_RECV_INFO_INTERFACE_INDEX | AUD_RECV_INFO_TTL;
    info.interface_name = name;
    info.interface_name_size = sizeof name;
    char buf[16];
    size = sizeof buf;
    ASSERT_EQ(aud_socket_recvmsg(server.fd, buf, &size, &info), AUD_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "hi");
    EXPECT_EQ(info.flags, AUD_RECV_INFO_SOURCE | AUD_RECV_INFO_DESTINATION | AUD_RECV_INFO_INTERFACE_NAME |
                              AUD_RECV_INFO_INTERFACE_INDEX | AUD_RECV_INFO_TTL);
    aud_sockaddr_t clientAddress {};
    aud_socket_get_local_address(client, &clientAddress);
    EXPECT_EQ(aud_sockaddr_equal(&info.source, &clientAddress), 1);
    EXPECT_EQ(info.destination.in.addr, htonl(INADDR_LOOPBACK));
    // Loopback traffic arrives on "lo", and its index must match the one the system reports for
    // that name.
    EXPECT_STREQ(name, "lo");
    EXPECT_EQ(info.interface_index, if_nametoindex("lo"));
    EXPECT_GT(info.ttl, 0);

    // Only what is asked for is given.
    size = 2;
    aud_socket_send(client, "hi", &size);
    aud_recv_info_t some {};
    some.flags = AUD_RECV_INFO_TTL;
    size = sizeof buf;
    ASSERT_EQ(aud_socket_recvmsg(server.fd, buf, &size, &some), AUD_SUCCESS);
    EXPECT_EQ(some.flags, AUD_RECV_INFO_TTL);
    aud_socket_close(&client);
    EXPECT_EQ(aud_socket_recvmsg(server.fd, buf, &size, nullptr), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftSocket, SocketOptions)
{
    Bound b;
    EXPECT_EQ(aud_socket_set_reuse_address(b.fd, 1), AUD_SUCCESS);
    EXPECT_EQ(aud_socket_set_reuse_port(b.fd, 1), AUD_SUCCESS);
    EXPECT_EQ(aud_socket_set_multicast_loopback(b.fd, 0), AUD_SUCCESS);
    EXPECT_EQ(aud_socket_set_multicast_interface(b.fd, nullptr), AUD_SUCCESS);
    // A group address that is not multicast is refused before any join is attempted.
    EXPECT_EQ(aud_socket_join_multicast_group(b.fd, htonl(0x7f000001), nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_join_multicast_group(b.fd, htonl(0xf0000000), nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_socket_set_reuse_address(-1, 1), AUD_ERR_INVALIDPARAMETER);
}

class WeftLocalSocket : public testing::Test
{
protected:
    // mkdtemp fills the XXXXXX in dir in place, so every test gets a fresh directory. TearDown
    // removes the socket file first, because rmdir only removes an empty directory.
    void SetUp() override { ASSERT_NE(mkdtemp(dir), nullptr); }
    void TearDown() override
    {
        unlink(path().c_str());
        rmdir(dir);
    }
    std::string path() const { return std::string(dir) + "/sock"; }

    char dir[32] = "/tmp/weft-local-XXXXXX";
};

TEST_F(WeftLocalSocket, OnlySocketFilesAreRemoved)
{
    aud_sockaddr_t a {};
    ASSERT_EQ(aud_sockaddr_init_local(&a, path().c_str()), AUD_SUCCESS);

    // A plain file at the path is somebody's data: it stays and the bind fails.
    FILE* f = std::fopen(path().c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
    // The count is taken after the file is written, so only descriptors opened by the failing bind
    // could change it.
    const int before = countOpenFds();
    int slot = -1;
    EXPECT_EQ(aud_socket_open_bound(&slot, &a), AUD_ERR_ADDRINUSE);
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(countOpenFds(), before);
    struct stat st {};
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    unlink(path().c_str());

    // A stale socket file is replaced, and closing removes it.
    ASSERT_EQ(aud_socket_open_bound(&slot, &a), AUD_SUCCESS);
    int stale = slot;
    slot = -1;
    // A raw close leaves the socket file behind, giving the stale socket that the next open_bound
    // must replace.
    close(stale);
    ASSERT_EQ(stat(path().c_str(), &st), 0);
    ASSERT_TRUE(S_ISSOCK(st.st_mode));
    ASSERT_EQ(aud_socket_open_bound(&slot, &a), AUD_SUCCESS);

    int client = -1;
    ASSERT_EQ(aud_socket_open_connected(&client, &a), AUD_SUCCESS);
    size_t size = 5;
    ASSERT_EQ(aud_socket_send(client, "local", &size), AUD_SUCCESS);
    char buf[16];
    size = sizeof buf;
    ASSERT_EQ(aud_socket_recv(slot, buf, &size), AUD_SUCCESS);
    EXPECT_EQ(std::string(buf, size), "local");
    aud_socket_close(&client);

    ASSERT_EQ(aud_socket_close(&slot), AUD_SUCCESS);
    // aud_socket_close removes the socket file it bound, so stat now fails.
    EXPECT_NE(stat(path().c_str(), &st), 0);
}

} // namespace
