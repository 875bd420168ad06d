// The top-level object with its real domain handler, login object and TLS
// client: what it makes, what it leaves behind, and how it fails.

#include "weft/aud_env.h"
#include "weft/aud_external_loop.h"
#include "weft/aud_socket.h"
#include "weft/tls/TlsTcpClient.h"
#include "weft/wapi.h"
#include "weft/weft_domain_handler.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace
{

// One datagram socket found in /proc/self/fd, with its bound address and port turned into host
// order. Port 0 means the socket is not bound.
struct UdpSocket
{
    int fd;
    uint32_t addr; // host order
    uint16_t port;
};

// Every AF_INET datagram socket the process holds, with its bound address.
std::vector<UdpSocket> udpSockets()
{
    std::vector<UdpSocket> out;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return out;
    // opendir holds a descriptor of its own, which the directory also lists. It is skipped so only
    // the process's other descriptors are checked.
    const int own = dirfd(d);
    while (dirent* e = readdir(d))
    {
        const int fd = std::atoi(e->d_name);
        // The names "." and ".." are skipped by their first character. atoi would turn them into
        // 0.
        if (e->d_name[0] == '.' || fd == own)
            continue;
        int domain = 0;
        int type = 0;
        socklen_t len = sizeof domain;
        // getsockopt fails on descriptors that are not sockets, so files and pipes drop out here.
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0 || domain != AF_INET)
            continue;
        len = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_DGRAM)
            continue;
        sockaddr_in sin {};
        len = sizeof sin;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
        out.push_back({ fd, ntohl(sin.sin_addr.s_addr), ntohs(sin.sin_port) });
    }
    closedir(d);
    return out;
}

// Each entry under /proc/self/task is one thread of this process.
int threadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++n;
        closedir(d);
    }
    return n;
}

// A snapshot taken before and after, so a test can show that creating and deleting leaves no
// socket, descriptor or thread behind.
struct Footprint
{
    size_t udp;
    int fds;
    int threads;
};

Footprint footprint()
{
    return { udpSockets().size(), weft_test::countOpenFds(), threadCount() };
}

// Restores the built-in certificate authority even when a test fails.
struct CaOverride
{
    explicit CaOverride(const char* pem) { weft_domain_handler_set_ca_override(pem); }
    // Passing nullptr goes back to the built-in authority, so a test that stops early does not
    // leave its override for later tests.
    ~CaOverride() { weft_domain_handler_set_ca_override(nullptr); }
};

TEST(WapiObjectTest, NewAndDeleteTwiceLeaveNothingAndStartNoThread)
{
    const Footprint before = footprint();
    const unsigned curlBefore = weft_login_global_init_count();
    // Two rounds show that a create after a delete starts from the same footprint, with nothing
    // added up across rounds.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        wapi_t* w = nullptr;
        ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
        ASSERT_NE(w, nullptr);
        // This is checked right after wapi_new, so creation itself starts no thread.
        EXPECT_EQ(threadCount(), before.threads);

        // Exactly the event queue's two: the receive socket on 127.0.0.1
        // with a port of the system's choosing, and the unbound sender.
        std::vector<UdpSocket> now = udpSockets();
        ASSERT_EQ(now.size(), before.udp + 2);
        // Only the receive socket is bound to loopback with a port. The sender reports port 0.
        int loopbackBound = 0;
        for (const UdpSocket& s : now)
            if (s.addr == INADDR_LOOPBACK && s.port != 0)
                ++loopbackBound;
        EXPECT_EQ(loopbackBound, 1);

        // None is watched, and the never-armed keepalive timer does not
        // shorten the wait.
        aud_fdsets_t sets;
        aud_fdsets_clear(&sets);
        // -1 marks the timeout as unset, so the 60 s checked below is what the loop itself fills
        // in.
        aud_time_t timeout { -1, -1 };
        ASSERT_EQ(aud_external_loop_fill_fdsets(wapi_get_external_loop(w), &sets, &timeout), AUD_SUCCESS);
        EXPECT_EQ(sets.nfds, 0);
        EXPECT_EQ(timeout.sec, 60);
        EXPECT_EQ(timeout.usec, 0);
        ASSERT_NE(w->handler->keepalive_timer, nullptr);
        EXPECT_FALSE(aud_timer_is_armed(w->handler->keepalive_timer));
        // The event queue's sockets are made but not yet in the read set.
        for (const UdpSocket& s : now)
            EXPECT_FALSE(FD_ISSET(s.fd, &sets.read));

        wapi_delete(w);
        const Footprint after = footprint();
        EXPECT_EQ(after.udp, before.udp);
        EXPECT_EQ(after.fds, before.fds);
        EXPECT_EQ(after.threads, before.threads);
    }
    // Each wapi_new adds one to the login global init count, so two rounds add 2.
    EXPECT_EQ(weft_login_global_init_count(), curlBefore + 2);
}

TEST(WapiObjectTest, ComponentsOnTheObjectAreInTheAdhocDomain)
{
    wapi_t* w = nullptr;
    ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
    aud_env_t* env = wapi_get_env(w);
    ASSERT_NE(env, nullptr);
    EXPECT_NE(aud_env_get_event_loop(env), nullptr);
    EXPECT_NE(aud_env_get_log(env), nullptr);
    wapi_core_t* core = wapi_env_get_core(env);
    ASSERT_EQ(core, &w->core);

    std::vector<wapi_core_component*> made;
    // Ids go up by one from 2 in creation order.
    for (uint16_t expected = 2; expected <= 4; ++expected)
    {
        wapi_core_component* c = wapi_core_component_create(core, nullptr, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        made.push_back(c);
        EXPECT_EQ(wapi_core_component_get_id(c), expected);
        EXPECT_TRUE(wapi_domain_id_is_adhoc(wapi_core_component_get_domain_id(c)));
        // Each new component reports the same fixed flags, capabilities, state and mode for the
        // adhoc domain. These checks pin those values.
        EXPECT_EQ(wapi_core_component_get_domain_flags(c), 5u);
        EXPECT_EQ(wapi_core_component_get_domain_capabilities(c), 0x1FFFFFFFu);
        EXPECT_EQ(wapi_core_component_get_domain_state(c), 1u);
        EXPECT_EQ(wapi_core_component_get_domain_mode(c), 2);
        aud_sockaddr_t address {};
        // An unconnected handler has no domain address to give.
        EXPECT_EQ(wapi_core_component_get_domain_address(c, 0, &address), AUD_ERR_NOTCONN);
    }

    // Packets cannot leave: the handler is not connected.
    wapi_ddp_component* channel = wapi_core_component_get_ddp_component(made[0]);
    wapi_ddp_packet_t p {};
    // Building needs only the transport buffer, so it succeeds while the send below does not.
    ASSERT_EQ(channel->begin_request(&p, WAPI_DDP_ID_MANAGER, 0x2001, 1), AUD_SUCCESS);
    EXPECT_EQ(p.buffer, w->transport_buffer);
    EXPECT_EQ(wapi_ddp_component_send(channel, p.buffer, p.length), AUD_ERR_INVALIDSTATE);

    // A packet from the handler reaches the component it names.
    struct Rx
    {
        int count = 0;
        static aud_error_t receive(void* ctx, wapi_ddp_component*, const wapi_ddp_message_t*)
        {
            static_cast<Rx*>(ctx)->count++;
            return AUD_SUCCESS;
        }
    } rx;
    // Created after the three above, so it gets id 5.
    wapi_core_component* listener = wapi_core_component_create(core, &rx, nullptr, &Rx::receive);
    ASSERT_EQ(wapi_core_component_get_id(listener), 5);
    uint8_t buf[32];
    // Source 0, target 5, and one message with an empty payload, so the packet is 16 bytes.
    ASSERT_EQ(wapi_ddp_packet_init(&p, buf, sizeof buf, 0, 5), AUD_SUCCESS);
    ASSERT_EQ(wapi_ddp_packet_add_message(&p, 1, 1, 0, nullptr, 0), AUD_SUCCESS);
    // This calls the handler's own DDP packet callback with its user_data, the path an incoming
    // packet takes, and the transport delivers the packet to id 5.
    EXPECT_EQ(w->handler->callbacks.ddp_packet(w->handler->user_data, buf, p.length), AUD_SUCCESS);
    EXPECT_EQ(rx.count, 1);

    // Components are deleted before the object so none is left alive at wapi_delete.
    wapi_core_component_delete(listener);
    for (wapi_core_component* c : made)
        wapi_core_component_delete(c);
    wapi_delete(w);
}

TEST(WapiObjectTest, HandlerStaysIdleInTheAdhocDomain)
{
    const unsigned interval = 30;
    // The config's interval pointer sets the keepalive interval. Without a config it is 120 s, as
    // checked at the end.
    const wapi_config_t config { &interval };
    wapi_t* w = nullptr;
    ASSERT_EQ(wapi_new_with_config(&config, &w), AUD_SUCCESS);
    const weft_domain_handler_t* h = w->handler;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->keepalive_interval, 30u);
    EXPECT_EQ(h->connection_state, 0);
    EXPECT_EQ(h->change_flags, WEFT_DOMAIN_CHANGE_CURRENT);
    EXPECT_TRUE(wapi_domain_id_is_adhoc(&weft_domain_handler_get_current_domain(h)->id));
    // There is one domain, the adhoc one, with room for four.
    EXPECT_EQ(h->domain_count, 1u);
    EXPECT_EQ(h->domain_capacity, 4u);
    EXPECT_EQ(h->login->request_state, WEFT_LOGIN_STATE_IDLE);
    EXPECT_EQ(h->login->handler, h);
    EXPECT_EQ(tls_tcp_client_get_state(h->tls), TLS_TCP_CLIENT_STATE_READY);
    // With no connection, sending through the handler is refused as invalid state.
    EXPECT_EQ(weft_domain_handler_send_ddp(w->handler, w->transport_buffer, 8), AUD_ERR_INVALIDSTATE);
    EXPECT_EQ(w->core.first_id, 1);
    // The object's core hands out component ids from 1 to 0x7fff.
    EXPECT_EQ(w->core.last_id, 0x7fff);
    EXPECT_EQ(w->transport->domain_present, 1);
    wapi_delete(w);

    ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
    EXPECT_EQ(w->handler->keepalive_interval, 120u);
    wapi_delete(w);
}

TEST(WapiObjectTest, NullArguments)
{
    // Each entry point checks for null. Creators and setters return INVALIDPARAMETER, getters
    // return nullptr, and deleters do nothing.
    EXPECT_EQ(wapi_new(nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_new_with_config(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    wapi_delete(nullptr);
    EXPECT_EQ(wapi_get_env(nullptr), nullptr);
    EXPECT_EQ(wapi_get_external_loop(nullptr), nullptr);
    weft_domain_handler_delete(nullptr);
    EXPECT_EQ(weft_domain_handler_new(nullptr, nullptr, nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    tls_tcp_client_delete(nullptr);
    EXPECT_EQ(tls_tcp_client_set_user_data(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(weft_login_set_handler(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(weft_login_set_state_callback(nullptr, nullptr), AUD_ERR_INVALIDPARAMETER);
    weft_login_delete(nullptr);
}

TEST(WapiObjectTest, InvalidCertificateAuthorityFailsCreationAndLeaksNothing)
{
    const std::string builtin = weft_domain_handler_builtin_ca();
    std::string corrupted = builtin;
    // One character is flipped and 50 are removed, so the text still looks like the built-in PEM
    // but is no longer a valid certificate.
    corrupted[100] = corrupted[100] == 'A' ? 'B' : 'A';
    corrupted.erase(200, 50);
    const char* invalid[] = { "", "not a certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n",
                              corrupted.c_str() };
    const Footprint before = footprint();
    for (const char* pem : invalid)
    {
        SCOPED_TRACE(pem);
        CaOverride ca(pem);
        weft_test::StreamCapture out(stdout);
        // The pointer is set to non-null first, so the check below shows that wapi_new writes
        // nullptr on failure.
        wapi_t* w = reinterpret_cast<wapi_t*>(0x1);
        EXPECT_EQ(wapi_new(&w), AUD_ERR_FAULT);
        EXPECT_EQ(w, nullptr);
        // The failure goes to the library's log (silent here), not stdout.
        EXPECT_EQ(out.finish(), "");
        // A failed creation gives back every socket, descriptor and thread it took.
        const Footprint after = footprint();
        EXPECT_EQ(after.udp, before.udp);
        EXPECT_EQ(after.fds, before.fds);
        EXPECT_EQ(after.threads, before.threads);
    }
    // The override is what was used: the same text as the built-in works.
    CaOverride ca(builtin.c_str());
    // The same text as the built-in, passed as an override, succeeds, so the failures above came
    // from the override.
    wapi_t* w = nullptr;
    ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
    wapi_delete(w);
}

TEST(WapiObjectTest, DeleteWithALiveComponentDetachesIt)
{
    wapi_t* w = nullptr;
    ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
    wapi_core_component* c = wapi_core_component_create(&w->core, nullptr, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    weft_test::LogRecorder rec;
    rec.attach(aud_env_get_log(wapi_get_env(w)));
    weft_test::StreamCapture err(stderr);
    // Deleting with a live component logs one warning through the env's log, nothing on stderr,
    // and detaches the component instead of freeing it.
    wapi_delete(w);
    EXPECT_EQ(err.finish(), "");
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].level, AUD_LOG_WARNING);
    EXPECT_EQ(rec.records[0].text, "wapi_delete: 1 component(s) still alive, detached\n");

    // The survivor no longer reaches the freed core or transport.
    aud_sockaddr_t address {};
    // After detaching, domain queries answer not connected and sends answer not initialised.
    EXPECT_EQ(wapi_core_component_get_domain_address(c, 0, &address), AUD_ERR_NOTCONN);
    uint8_t buf[16];
    wapi_ddp_packet_t p {};
    ASSERT_EQ(wapi_ddp_packet_init(&p, buf, sizeof buf, 0, 0), AUD_SUCCESS);
    EXPECT_EQ(wapi_ddp_component_send(wapi_core_component_get_ddp_component(c), buf, p.length),
              AUD_ERR_NOTINITIALISED);
    // Setting the domain still works, and the caller stays responsible for deleting the component.
    EXPECT_EQ(wapi_core_component_set_domain(c, wapi_domain_id_adhoc()), AUD_SUCCESS);
    wapi_core_component_delete(c);
}

TEST(WapiObjectTest, HandlerGoesOnWithoutAKeepaliveTimer)
{
    // An env without an event loop: the timer cannot be made.
    wapi_t w {};
    // The env is made with only the log option, and the wapi_t is otherwise zeroed.
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &w.env), AUD_SUCCESS);
    weft_domain_handler_t* h = nullptr;
    weft_test::LogRecorder rec;
    rec.attach(aud_env_get_log(w.env));
    weft_test::StreamCapture err(stderr);
    // Creation still succeeds when the timer cannot be made. The one failure is logged as an
    // error, not printed.
    EXPECT_EQ(weft_domain_handler_new(&w, nullptr, nullptr, &h), AUD_SUCCESS);
    EXPECT_EQ(err.finish(), "");
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].level, AUD_LOG_ERROR);
    EXPECT_EQ(rec.records[0].text, "weft_domain_handler_new: Failed to allocate keepalive timer\n");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->keepalive_timer, nullptr);
    // The TLS client is set up anyway, so only keepalive is missing.
    EXPECT_EQ(tls_tcp_client_get_state(h->tls), TLS_TCP_CLIENT_STATE_READY);
    weft_domain_handler_delete(h);
    aud_env_delete(w.env);
}

// TLS client.

TEST(WapiTlsTest, ContextVerifiesPeersFromTls12UnderTheBuiltInAuthority)
{
    weft::TlsTcpClient client;
    // A new client has no TLS context until an authority is set.
    EXPECT_EQ(client.state(), weft::TlsTcpClient::New);
    EXPECT_EQ(client.nativeTlsContext(), nullptr);
    client.setCertificateAuthority(weft_domain_handler_builtin_ca());
    EXPECT_EQ(client.state(), weft::TlsTcpClient::Ready);
    auto* ctx = static_cast<SSL_CTX*>(client.nativeTlsContext());
    ASSERT_NE(ctx, nullptr);
    // Protocols below TLS 1.2 are refused, and a peer must present a certificate that verifies.
    EXPECT_EQ(SSL_CTX_get_min_proto_version(ctx), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_verify_mode(ctx), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);

    // The store holds exactly the built-in certificate.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx));
    // The store holds exactly one object, so no system authorities are loaded.
    ASSERT_EQ(sk_X509_OBJECT_num(objects), 1);
    X509* stored = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, 0));
    ASSERT_NE(stored, nullptr);
    char subject[256];
    X509_NAME_oneline(X509_get_subject_name(stored), subject, sizeof subject);
    EXPECT_STREQ(subject, "/O=TarnFirmware/CN=TarnFirmware Weft Domain CA");
    // The event queue is made during the same set-up.
    ASSERT_NE(client.eventQueue(), nullptr);
}

TEST(WapiTlsTest, OpenSslErrorsAreNotSystemErrors)
{
    weft::TlsTcpClient client;
    try
    {
        client.setCertificateAuthority("junk");
        FAIL() << "no exception";
    }
    catch (const std::system_error& e)
    {
        // The error codes come from a category of their own, so they are not read as errno values.
        EXPECT_NE(e.code().category(), std::system_category());
        EXPECT_NE(e.code().category(), std::generic_category());
    }
    // A failed set-up leaves the client as it was.
    EXPECT_EQ(client.state(), weft::TlsTcpClient::New);
    EXPECT_EQ(client.nativeTlsContext(), nullptr);
    EXPECT_EQ(client.eventQueue(), nullptr);
}

// A TLS client whose failures go to a log of its own, recorded.
struct LoggedTlsClient
{
    // log is a member initialised before this body runs. The recorder is attached before the
    // client is given the log, so no record is missed.
    LoggedTlsClient()
    {
        EXPECT_EQ(tls_tcp_client_new(&client), AUD_SUCCESS);
        rec.attach(log);
        tls_tcp_client_set_log(client, log);
    }
    // tls_tcp_client_delete takes the pointer's address and sets it to null, as a later test
    // checks.
    ~LoggedTlsClient()
    {
        tls_tcp_client_delete(&client);
        aud_log_free(log);
    }
    // A copy would delete the same client and free the same log a second time.
    LoggedTlsClient(const LoggedTlsClient&) = delete;
    LoggedTlsClient& operator=(const LoggedTlsClient&) = delete;

    tls_tcp_client_t* client = nullptr;
    aud_log_t* log = aud_log_new();
    weft_test::LogRecorder rec;
};

TEST(WapiTlsTest, InvalidAuthorityIsLoggedOnTheClientsLogOnly)
{
    LoggedTlsClient logged;
    tls_tcp_client_t*& client = logged.client;
    weft_test::LogRecorder& rec = logged.rec;
    // Both standard streams are captured to show that the failure goes only to the client's log.
    weft_test::StreamCapture out(stdout);
    weft_test::StreamCapture err(stderr);
    EXPECT_EQ(tls_tcp_client_set_certificate_authority(client, "not a certificate"), AUD_ERR_FAULT);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(err.finish(), "");
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].level, AUD_LOG_ERROR);
    // rfind at position 0 checks the prefix only. The rest of the text varies with the TLS
    // library's error.
    EXPECT_EQ(rec.records[0].text.rfind("Failed to initialise tls_tcp_client: add_certificate_authority", 0), 0u)
        << rec.records[0].text;
    tls_tcp_client_delete(&client);
}

TEST(WapiTlsTest, EventQueueFailureIsReportedOnTheClientsLog)
{
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer runtime probes memory through a pipe, which fails too
    // when no descriptor is left, and then reports errors that are not.
    GTEST_SKIP() << "needs every descriptor taken, which the sanitizer runtime cannot bear";
#endif
    LoggedTlsClient logged;
    tls_tcp_client_t*& client = logged.client;
    weft_test::LogRecorder& rec = logged.rec;
    // No descriptor left for the event queue's sockets.
    rlimit saved {};
    // The current limits are saved so they can be put back.
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    weft_test::StreamCapture out(stdout); // its own descriptors are taken first
    // This probes descriptors upward until fcntl fails, which gives the lowest free one, assuming
    // every lower one is in use.
    int lowestFree = 0;
    while (fcntl(lowestFree, F_GETFD) != -1)
        ++lowestFree;
    // A soft limit equal to that descriptor means no new one can be opened.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const aud_error_t err = tls_tcp_client_set_certificate_authority(client, weft_domain_handler_builtin_ca());
    // The limit is restored before any check, so assertions and later tests can open descriptors
    // again.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(err, AUD_ERR_FAULT);
    ASSERT_EQ(rec.records.size(), 1u);
    const std::string text = rec.records[0].text;
    EXPECT_EQ(rec.records[0].level, AUD_LOG_ERROR);
    EXPECT_EQ(text.rfind("Failed to initialise tls_tcp_client: ", 0), 0u) << text;
    // The logged reason must name the MFILE error.
    EXPECT_NE(text.find("0x0020=MFILE"), std::string::npos) << text;
    // The client stays NEW after failing, just as after a bad authority.
    EXPECT_EQ(tls_tcp_client_get_state(client), TLS_TCP_CLIENT_STATE_NEW);
    tls_tcp_client_delete(&client);
    // Deleting through the address sets the caller's pointer to null.
    EXPECT_EQ(client, nullptr);
}

TEST(WapiTlsTest, EventQueueWakesTheLoopAndRunsPostedWork)
{
    weft::EventQueue queue;
    const aud_sockaddr_t& dest = queue.destination();
    aud_sockaddr_t bound {};
    ASSERT_EQ(aud_socket_get_local_address(queue.receiveSocket(), &bound), AUD_SUCCESS);
    EXPECT_TRUE(aud_sockaddr_equal(&dest, &bound));

    // select with a zero timeout polls the receive socket without waiting.
    auto readable = [&] {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(queue.receiveSocket(), &set);
        timeval zero {};
        return select(queue.receiveSocket() + 1, &set, nullptr, nullptr, &zero) == 1;
    };
    EXPECT_FALSE(readable());
    // With nothing posted it runs nothing and does not wait for a datagram.
    EXPECT_EQ(queue.runPending(), 0u); // non-blocking: returns at once
    int ran = 0;
    // Each post queues the work and makes the receive socket readable.
    queue.post([&] { ran += 1; });
    queue.post([&] { ran += 10; });
    EXPECT_TRUE(readable());
    // Both posted items run in one call, and the wake-up is drained so the socket is no longer
    // readable.
    EXPECT_EQ(queue.runPending(), 2u);
    EXPECT_EQ(ran, 11);
    EXPECT_FALSE(readable());
}

} // namespace
