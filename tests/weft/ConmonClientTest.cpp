// The ConMon client over the simulated ConMon server on loopback, both
// pumped on the test's thread: each pass waits in select() for the
// client's sockets and the server's, then lets each process what came.

#include "sim/SimConMonServer.h"
#include "weft/aud_external_loop.h"
#include "weft/conmon/conmon_client.h"
#include "weft/conmon/conmon_client_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/select.h>
#include <vector>

namespace
{

using tarn::sim::SimConMonServer;
using Bytes = std::vector<uint8_t>;

// Collects what every callback gave so tests can assert after pumping. Messages copy head and body
// bytes so the record outlives the callback.
struct Recorder
{
    std::vector<uint32_t> events;
    std::vector<aud_error_t> connects;
    std::vector<std::pair<conmon_client_request_id_t, aud_error_t>> responses;
    struct Message
    {
        unsigned type;
        unsigned selector;
        Bytes head;
        Bytes body;
        std::string nameDuring;
    };
    std::vector<Message> messages;
    int nameChanges = 0;
    int interfaceChanges = 0;
};

// Callbacks take no user data, so they reach the fixture's recorder through this global. SetUp
// sets it and TearDown resets it to null.
Recorder* rec = nullptr;

void onEvent(const conmon_client_event_t* e)
{
    rec->events.push_back(conmon_client_event_get_flags(e));
}

void onConnect(conmon_client*, conmon_client_request_id_t, aud_error_t err)
{
    rec->connects.push_back(err);
}

void onResponse(conmon_client*, conmon_client_request_id_t id, aud_error_t err)
{
    rec->responses.push_back({ id, err });
}

// The source name is looked up while still inside the callback.
// SourceNameServesOnlyDuringTheCallback shows that the same lookup returns null once the callback
// has returned.
void onMessage(conmon_client* client, conmon_channel_type_t type, conmon_channel_direction_t selector,
               const conmon_message_head_t* head, const conmon_message_body_t* body)
{
    Recorder::Message m { static_cast<unsigned>(type), static_cast<unsigned>(selector), {}, {}, {} };
    m.head.assign(head->bytes, head->bytes + CONMON_MESSAGE_HEAD_SIZE);
    const auto* b = reinterpret_cast<const uint8_t*>(body);
    // The body length comes from the head, not from a fixed size, so each message copies only the
    // bytes it carries.
    m.body.assign(b, b + conmon_message_get_body_size(head));
    aud_instance_id_t id {};
    conmon_message_get_instance_id(head, &id);
    const char* name = conmon_client_get_device_name_by_instance_id(client, &id);
    // The "(null)" text lets a test compare a missing name as a plain string.
    m.nameDuring = name != nullptr ? name : "(null)";
    rec->messages.push_back(m);
}

class ConmonClientTest : public ::testing::Test
{
protected:
    // The server is a member and was constructed before SetUp runs, so its socket and port are
    // ready for makeClient.
    void SetUp() override
    {
        rec = &recorder;
        ASSERT_TRUE(server.isOpen());
        ASSERT_EQ(wapi_new(&wapi), AUD_SUCCESS);
        loop = wapi_get_external_loop(wapi);
        makeClient(server.port());
    }

    // client is null when a test deleted it itself. The client is deleted before the wapi whose
    // loop it was created on.
    void TearDown() override
    {
        if (client != nullptr)
            conmon_client_delete(client);
        wapi_delete(wapi);
        rec = nullptr;
    }

    void makeClient(uint16_t port)
    {
        conmon_client_config_t* config = conmon_client_config_new("Quorvane");
        ASSERT_NE(config, nullptr);
        aud_sockaddr_init_text(&config->server_address, AUD_AF_INET, "127.0.0.1", port);
        ASSERT_EQ(conmon_client_new_wapi(wapi, config, &client), AUD_SUCCESS);
        conmon_client_config_delete(config);
        conmon_client_set_event_callback(client, onEvent);
    }

    // One pass: wait up to 20 ms for either side, then process both.
    void pass()
    {
        aud_fdsets_t sets;
        aud_fdsets_clear(&sets);
        aud_time_t timeout {};
        // The loop fills its own sockets and its next timeout. The simulated server's socket is
        // added by hand, and nfds must cover the highest descriptor of both.
        ASSERT_EQ(aud_external_loop_fill_fdsets(loop, &sets, &timeout), AUD_SUCCESS);
        FD_SET(server.fd(), &sets.read);
        const int nfds = std::max(sets.nfds, server.fd() + 1);
        timeval tv { 0, 20000 };
        // The 20 ms wait is lowered only when the loop wants a wake-up sooner within the same
        // second. A zero timeout turns this pass into a poll.
        if (timeout.sec == 0 && timeout.usec < tv.tv_usec)
            tv.tv_usec = timeout.usec;
        const int ready = select(nfds, &sets.read, &sets.write, &sets.except, &tv);
        // On a select error nothing is processed this pass; the caller's loop simply tries again.
        if (ready < 0)
            return;
        if (FD_ISSET(server.fd(), &sets.read))
        {
            // The server's bit is cleared before the loop processes the sets, so the loop only
            // sees descriptors it filled itself.
            FD_CLR(server.fd(), &sets.read);
            server.service();
        }
        aud_external_loop_process_fdsets(loop, &sets);
    }

    // Passes until done() holds (at most about two seconds).
    bool pumpUntil(const std::function<bool()>& done)
    {
        // 100 passes of at most 20 ms each is about two seconds. done() is checked before every
        // pass and once more after the last one.
        for (int i = 0; i < 100; ++i)
        {
            if (done())
                return true;
            pass();
        }
        return done();
    }

    // A few quiet passes: whatever was in flight is through.
    void settle()
    {
        // There is no condition here, so settle() suits steps that must show nothing happened as
        // well as steps that wait for a reply.
        for (int i = 0; i < 5; ++i)
            pass();
    }

    void connect()
    {
        // Sends the connect request, pumps until onConnect fires and requires success. A test that
        // reuses it must clear recorder.connects first, because the wait looks only for a
        // non-empty list.
        ASSERT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_SUCCESS);
        ASSERT_TRUE(pumpUntil([&] { return !recorder.connects.empty(); }));
        ASSERT_EQ(recorder.connects.back(), AUD_SUCCESS);
    }

    int state() const { return conmon_client_local_get_state(conmon_client_get_local(client)); }

    // Sends a datagram from the server and lets the client read it.
    void deliver(const Bytes& bytes)
    {
        // sendRaw puts a datagram on the wire as given, so tests can feed both hand-built and
        // malformed bytes to the client.
        ASSERT_TRUE(server.sendRaw(bytes));
        settle();
    }

    Recorder recorder;
    SimConMonServer server;
    wapi_t* wapi = nullptr;
    aud_external_loop_t* loop = nullptr;
    conmon_client* client = nullptr;
};

const uint8_t weftlabs[8] = { 'W', 'e', 'f', 't', 'l', 'a', 'b', 's' };
const uint8_t devB[8] = { 0x00, 0x1d, 0xc1, 0xff, 0xfe, 0xbb, 0xbb, 0xbb };

// A 40-character name is stored as its first 31 characters. The checks after it cover the defaults
// a new config carries, and a null name yields an empty string rather than a null field.
TEST(ConmonConfig, NameIsCutAndDefaultsHold)
{
    conmon_client_config_t* c = conmon_client_config_new("0123456789012345678901234567890123456789");
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->name, "0123456789012345678901234567890");
    EXPECT_EQ(c->ipc_version, 0x1503);
    EXPECT_EQ(c->channel_mask, 0x15Du);
    EXPECT_EQ(aud_sockaddr_get_port(&c->server_address), 8900);
    conmon_client_config_delete(c);
    c = conmon_client_config_new(nullptr);
    EXPECT_STREQ(c->name, "");
    conmon_client_config_delete(c);
}

// Before connecting there is no local instance id. After it, exactly one event is recorded with
// these flags, and a refused second connect adds none.
TEST_F(ConmonClientTest, ConnectRaisesTheConnectionAndReadinessOnce)
{
    EXPECT_EQ(conmon_client_get_local_instance_id(client), nullptr);
    connect();
    EXPECT_EQ(recorder.events, (std::vector<uint32_t> { 0x38 }));
    EXPECT_TRUE(conmon_client_is_remote_ready(client));
    EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_CONNECTED);
    EXPECT_STREQ(conmon_client_get_local_name(client), "QuorvaneHost");
    EXPECT_EQ(conmon_client_get_interface_count(client), 1);
    // The connect request went out with sequence number 1, in the 44-byte form.
    const auto connects = server.receivedWithOpcode(0x0100);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].seq, 1);
    EXPECT_EQ(connects[0].bytes.size(), 44u);
    // A second connect while connected is refused.
    EXPECT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_ERR_INVALIDSTATE);
    settle();
    EXPECT_EQ(recorder.events.size(), 1u);
}

TEST_F(ConmonClientTest, DowngradeResendsInTheOldLayout)
{
    // The server rejects the first connect and names 0x1300. The client resends in the older
    // layout, adopts that ipc_version, and onConnect fires once with success; the rejected attempt
    // is never reported.
    server.queueConnectError(4, 0x1300);
    ASSERT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.connects.empty(); }));
    EXPECT_EQ(recorder.connects, (std::vector<aud_error_t> { AUD_SUCCESS }));
    const auto connects = server.receivedWithOpcode(0x0100);
    ASSERT_EQ(connects.size(), 2u);
    // The resend ends with the config name "Quorvane" and its terminating NUL.
    const Bytes resend = { 0x00, 0x13, 0x13, 0x00, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00,
                           'Q',  'u',  'o',  'r',  'v',  'a',  'n',  'e',  0x00 };
    EXPECT_EQ(connects[1].bytes, resend);
    EXPECT_EQ(conmon_client_get_config(client)->ipc_version, 0x1300);
    EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_CONNECTED);
}

TEST_F(ConmonClientTest, ErrorWithoutDowngradeStaysConnecting)
{
    // The same rejection naming 0x1400 gets no resend. One connect datagram goes out, INVALIDDATA
    // is reported and the client stays CONNECTING without remote readiness.
    server.queueConnectError(4, 0x1400);
    ASSERT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.connects.empty(); }));
    EXPECT_EQ(recorder.connects, (std::vector<aud_error_t> { AUD_ERR_INVALIDDATA }));
    EXPECT_EQ(server.receivedWithOpcode(0x0100).size(), 1u);
    EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_CONNECTING);
    EXPECT_FALSE(conmon_client_is_remote_ready(client));
}

TEST_F(ConmonClientTest, RefusedConnectionEndsInNoConnectionAndReconnectWorks)
{
    conmon_client_delete(client);
    client = nullptr;
    uint16_t closedPort = 0;
    {
        SimConMonServer gone;
        closedPort = gone.port();
    }
    makeClient(closedPort);
    ASSERT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.connects.empty(); }));
    // A refusal is reported through onConnect, not as the connect call's own result. The client
    // ends in NO_CONNECTION with its socket closed (-1).
    EXPECT_EQ(recorder.connects, (std::vector<aud_error_t> { AUD_ERR_CONNREFUSED }));
    EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_NO_CONNECTION);
    EXPECT_EQ(conmon_client_local_get_socket(conmon_client_get_local(client)), -1);
    // Pointed at the live server, the same client connects.
    aud_sockaddr_set_port(&conmon_client_get_config(client)->server_address, server.port());
    recorder.connects.clear();
    connect();
}

TEST_F(ConmonClientTest, StatusZeroAndUnmatchedResponsesCompleteNothing)
{
    // In Silent mode the server never answers the connect, so the client stays CONNECTING, and a
    // second connect is refused even though no connection exists yet.
    server.setConnectMode(SimConMonServer::ConnectMode::Silent);
    ASSERT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_SUCCESS);
    settle();
    EXPECT_EQ(conmon_client_connect(client, onConnect, nullptr), AUD_ERR_INVALIDSTATE);
    // A status-0 datagram echoing the connect's sequence number, and a
    // response with a sequence number nobody waits for.
    // It has the shape of a connect request, so it passes validation.
    Bytes zero = server.headerOnly(0x1503, 1, 0x0100, 0);
    // Bytes 2-3 hold the datagram length, low byte first (as in hdr below). Setting byte 2 to 44
    // keeps the header in step with the resized buffer.
    zero.resize(44, 0);
    zero[2] = 44;
    zero[10] = 'x';
    ASSERT_EQ(conmon_ipc_validate(zero.data(), zero.size()), 0);
    deliver(zero);
    server.setConnectMode(SimConMonServer::ConnectMode::Normal);
    // Sequence 7 matches no pending request, so even a success status completes nothing.
    Bytes unmatched = server.headerOnly(0x1503, 7, 0x0100, 1);
    deliver(unmatched);
    EXPECT_TRUE(recorder.connects.empty());
    EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_CONNECTING);
    EXPECT_EQ(conmon_client_get_local_instance_id(client), nullptr);
}

TEST_F(ConmonClientTest, ControlMessageSizeRules)
{
    // Sizes are worked out from the two that are sent: 84 - 8 = 76 and 83 - 7 = 76, so a control
    // datagram is 76 fixed bytes plus the body. With this vendor id a 7-byte body is refused as
    // too small, another vendor id accepts 7, and 1449 bytes is refused as too large.
    const aud_id64_t wl = CONMON_VENDOR_ID_WEFTLABS;
    const aud_id64_t other = { { 'T', 'a', 'r', 'n', 0, 0, 0, 0 } };
    uint8_t body[1449] = {};
    // Disconnected: NOTCONN.
    EXPECT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &wl, body, 8, 2, 0),
              AUD_ERR_NOTCONN);
    connect();
    server.clearReceived();
    EXPECT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &wl, body, 8, 2, 0),
              AUD_SUCCESS);
    EXPECT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &wl, body, 7, 2, 0),
              AUD_ERR_MSGSIZE);
    EXPECT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &other, body, 7, 2, 0),
              AUD_SUCCESS);
    EXPECT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &other, body, 1449, 2, 0),
              AUD_ERR_TRUNCATED);
    settle();
    const auto sent = server.receivedWithOpcode(0x0400);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes.size(), 84u);
    EXPECT_EQ(sent[1].bytes.size(), 83u);
    // No response awaited and server flags bit 0: status 0xF000.
    EXPECT_EQ(sent[0].status, 0xF000);
}

TEST_F(ConmonClientTest, NoResponseFlagsOnlyWhenTheServerAsksForThem)
{
    // With server flags 0, neither the fire-and-forget control message nor the subscribe with a
    // response callback gets the no-response status bits; both go out with status 0.
    server.setServerFlags(0);
    connect();
    server.clearReceived();
    uint8_t query[8];
    conmon_vendor_body_init_query(query, 0xC1, 1000000);
    ASSERT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &CONMON_VENDOR_ID_WEFTLABS,
                                                 query, 8, 2, 0),
              AUD_SUCCESS);
    // With a response callback the flags stay clear whatever the server says.
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, nullptr, 2), AUD_SUCCESS);
    settle();
    ASSERT_EQ(server.receivedWithOpcode(0x0400).size(), 1u);
    EXPECT_EQ(server.receivedWithOpcode(0x0400)[0].status, 0x0000);
    EXPECT_EQ(server.receivedWithOpcode(0x0310)[0].status, 0x0000);
}

// Ten pending requests fill every slot, so the eleventh fails with NOBUFS and leaves its id null.
// With answers switched off, all ten stay pending.
TEST_F(ConmonClientTest, EleventhRequestGivesNobufsAndSlotsRotate)
{
    connect();
    server.setAnswerRequests(false);
    conmon_client_request_id_t ids[11] = {};
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, &ids[i], 2), AUD_SUCCESS) << i;
    EXPECT_EQ(conmon_client_subscribe_global(client, onResponse, &ids[10], 2), AUD_ERR_NOBUFS);
    EXPECT_EQ(ids[10], nullptr);
    settle();
    // Answer the fourth: its slot is freed, and the next request takes the
    // slot after the last one taken (the tenth wraps to the first free).
    const auto subs = server.receivedWithOpcode(0x0310);
    ASSERT_EQ(subs.size(), 10u);
    // The answer echoes the fourth request's sequence number, opcode and a success status, so it
    // completes ids[3] and frees that slot.
    deliver(server.headerOnly(0x1503, subs[3].seq, 0x0310, 1));
    ASSERT_EQ(recorder.responses.size(), 1u);
    EXPECT_EQ(recorder.responses[0].first, ids[3]);
    EXPECT_EQ(recorder.responses[0].second, AUD_SUCCESS);
    conmon_client_request_id_t next = nullptr;
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, &next, 2), AUD_SUCCESS);
    EXPECT_EQ(next, ids[3]);
    // A response whose opcode does not match completes with INVALIDDATA.
    deliver(server.headerOnly(0x1503, subs[5].seq, 0x0300, 1));
    ASSERT_EQ(recorder.responses.size(), 2u);
    EXPECT_EQ(recorder.responses[1].first, ids[5]);
    EXPECT_EQ(recorder.responses[1].second, AUD_ERR_INVALIDDATA);
    // An error status maps to its library error.
    deliver(server.headerOnly(0x1503, subs[6].seq, 0x0310, 13));
    EXPECT_EQ(recorder.responses.back().second, AUD_ERR_NOTFOUND);
    // Slots in use: 10, minus 1 for the fourth answer, plus 1 for next, minus the fifth and the
    // sixth, makes 8.
    EXPECT_EQ(conmon_client_requests_in_use(client), 8u);
}

// Before connecting, type 9 and the pair (2, 2) are rejected as bad parameters, while the valid
// pair (1, 1) fails only because the client is not initialised.
TEST_F(ConmonClientTest, RegistrationRules)
{
    conmon_client_request_id_t id = nullptr;
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, onResponse, &id, 9, 1, onMessage),
              AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, onResponse, &id, 2, 2, onMessage),
              AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(conmon_client_register_monitoring_messages(client, onResponse, &id, 1, 1, onMessage),
              AUD_ERR_NOTINITIALISED);
    connect();
    server.clearReceived();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, onResponse, &id, 2, 1, onMessage), AUD_SUCCESS);
    // The same registration with a null message callback goes out as opcode 0x0301 instead of
    // 0x0300, so each opcode is sent once.
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, onResponse, &id, 2, 1, nullptr), AUD_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return recorder.responses.size() == 2; }));
    const auto regs = server.receivedWithOpcode(0x0300);
    ASSERT_EQ(regs.size(), 1u);
    // Bytes 4-5 are the register request's sequence number, low byte first, taken from what the
    // server logged.
    const Bytes want = { 0x03, 0x15, 0x10, 0x00, static_cast<uint8_t>(regs[0].seq), static_cast<uint8_t>(regs[0].seq >> 8),
                         0x00, 0x03, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00 };
    EXPECT_EQ(regs[0].bytes, want);
    EXPECT_EQ(server.receivedWithOpcode(0x0301).size(), 1u);
    EXPECT_EQ(recorder.responses[0].second, AUD_SUCCESS);
}

// Repeating a subscribe and a register is still sent and answered: all four responses succeed and
// no slot stays in use.
TEST_F(ConmonClientTest, DuplicateSubscribesAndRegistersAreAnswered)
{
    connect();
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, nullptr, 2), AUD_SUCCESS);
        ASSERT_EQ(conmon_client_register_monitoring_messages(client, onResponse, nullptr, 2, 1, onMessage), AUD_SUCCESS);
    }
    ASSERT_TRUE(pumpUntil([&] { return recorder.responses.size() == 4; }));
    for (const auto& r : recorder.responses)
        EXPECT_EQ(r.second, AUD_SUCCESS);
    EXPECT_TRUE(conmon_client_is_subscribed_globally(client, 2));
    EXPECT_EQ(conmon_client_requests_in_use(client), 0u);
}

TEST_F(ConmonClientTest, SequenceNumbersWrapPastZero)
{
    connect();
    // The next sequence number is forced to 0xFFFF. The two subscribes get 0xFFFF and then 1, so 0
    // is skipped when the counter wraps.
    conmon_client_local_set_next_seq(conmon_client_get_local(client), 0xFFFF);
    server.clearReceived();
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, nullptr, 2), AUD_SUCCESS);
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, nullptr, 2), AUD_SUCCESS);
    settle();
    const auto subs = server.receivedWithOpcode(0x0310);
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs[0].seq, 0xFFFF);
    EXPECT_EQ(subs[1].seq, 1);
    EXPECT_EQ(recorder.responses.size(), 2u);
}

TEST_F(ConmonClientTest, SourceNameServesOnlyDuringTheCallback)
{
    connect();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, 2, 1, onMessage), AUD_SUCCESS);
    // The default versions body the simulator builds is 96 bytes long, which the recorded body
    // size confirms.
    const Bytes body = server.versionsBody(0x60, SimConMonServer::Versions {});
    deliver(server.monitoringEvent(true, 2, 1, 0, "DevB", devB, 9, body, weftlabs));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].nameDuring, "DevB");
    EXPECT_EQ(recorder.messages[0].body.size(), 96u);
    aud_instance_id_t id {};
    std::memcpy(id.device_id.data, devB, 8);
    id.process_id = 9;
    // Once the callback has returned, the same instance id no longer resolves to a name.
    EXPECT_EQ(conmon_client_get_device_name_by_instance_id(client, &id), nullptr);
    // A zeroed id is not the local one while disconnected.
    aud_instance_id_t zero {};
    conmon_client_local_disconnect(conmon_client_get_local(client));
    EXPECT_EQ(conmon_client_get_device_name_by_instance_id(client, &zero), nullptr);
}

// The simulator answers a version query sent as a control message with a versions event. Its
// source name is the control target "DevA", and its fields come from the simulator's default
// Versions.
TEST_F(ConmonClientTest, VersionQueryIsAnsweredWithAVersionsEvent)
{
    connect();
    ASSERT_EQ(conmon_client_subscribe_global(client, nullptr, nullptr, 2), AUD_SUCCESS);
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, 2, 1, onMessage), AUD_SUCCESS);
    uint8_t query[8];
    conmon_vendor_body_init_query(query, 0x61, 1000000);
    EXPECT_EQ(Bytes(query, query + 8), (Bytes { 0x07, 0x34, 0x00, 0x61, 0x00, 0x0F, 0x42, 0x40 }));
    ASSERT_EQ(conmon_client_send_control_message(client, nullptr, nullptr, "DevA", 0xFFFF, &CONMON_VENDOR_ID_WEFTLABS,
                                                 query, conmon_vendor_body_get_query_size(), 2, 0),
              AUD_SUCCESS);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.messages.empty(); }));
    const Recorder::Message& m = recorder.messages[0];
    EXPECT_EQ(m.nameDuring, "DevA");
    const auto* body = reinterpret_cast<const conmon_message_body_t*>(m.body.data());
    const uint16_t size = static_cast<uint16_t>(m.body.size());
    EXPECT_EQ(conmon_vendor_body_get_type(body, size), 0x60);
    conmon_version_t v {};
    uint32_t build = 0;
    conmon_versions_body_get_firmware_version(body, size, &v, &build);
    EXPECT_EQ(v.major, 4);
    EXPECT_EQ(v.minor, 3);
    EXPECT_EQ(build, 6u);
    char model[32];
    ASSERT_NE(conmon_versions_body_get_model(body, size, model), nullptr);
    EXPECT_STREQ(model, "Selvedge-3");
}

// Whether a build number, a secondary version or a model is present depends on the format field.
// With 0x0700 all three read as absent (0 or null), while 0x070C carries all three.
TEST(ConmonVersionsBody, FormatsAndShortBodies)
{
    SimConMonServer s;
    SimConMonServer::Versions v;
    v.format = 0x0700;
    Bytes b = s.versionsBody(0x60, v);
    const auto* body = reinterpret_cast<const conmon_message_body_t*>(b.data());
    conmon_version_t ver {};
    uint32_t build = 99, second = 99;
    conmon_versions_body_get_firmware_version(body, 96, &ver, &build);
    conmon_versions_body_get_secondary_version(body, 96, &ver, &second);
    EXPECT_EQ(build, 0u);
    EXPECT_EQ(second, 0u);
    EXPECT_EQ(ver.major, 1);
    char model[32];
    EXPECT_EQ(conmon_versions_body_get_model(body, 96, model), nullptr);
    v.format = 0x070C;
    b = s.versionsBody(0x60, v);
    body = reinterpret_cast<const conmon_message_body_t*>(b.data());
    conmon_versions_body_get_secondary_version(body, 96, &ver, &second);
    EXPECT_EQ(second, 4u);
    EXPECT_STREQ(conmon_versions_body_get_model(body, 96, model), "Selvedge-3");
    // A model without a NUL is cut at 31.
    std::memset(b.data() + 64, 'M', 32);
    EXPECT_EQ(std::strlen(conmon_versions_body_get_model(body, 96, model)), 31u);
    // An 8-byte body: zeros and nulls, nothing read past it.
    conmon_versions_body_get_firmware_version(body, 8, &ver, &build);
    EXPECT_EQ(ver.major, 0);
    EXPECT_EQ(build, 0u);
    EXPECT_EQ(conmon_versions_body_get_id64(body, 8), nullptr);
    EXPECT_EQ(conmon_versions_body_get_model(body, 95, model), nullptr);
}

// With registration (0, 0), an event with scope 0x0200 reaches onMessage and one with 0x0300 is
// dropped. The body bytes tell them apart (all 1 against all 2).
TEST_F(ConmonClientTest, ControlScopeTwoIsDeliveredAndThreeIsNot)
{
    connect();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, 0, 0, onMessage), AUD_SUCCESS);
    deliver(server.monitoringEvent(false, 0, 0, 0x0200, "", devB, 1, Bytes(8, 1), weftlabs));
    deliver(server.monitoringEvent(false, 0, 0, 0x0300, "", devB, 1, Bytes(8, 2), weftlabs));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].type, 0u);
    EXPECT_EQ(recorder.messages[0].body, Bytes(8, 1));
}

TEST_F(ConmonClientTest, RemoteTablesFillTo96AndKindZeroWaitsFor0320)
{
    connect();
    // 97 new entries (in two lists: one datagram holds at most 96).
    std::vector<SimConMonServer::Subscription> entries(97);
    for (size_t i = 0; i < entries.size(); ++i)
        entries[i].name = "Dev" + std::to_string(i);
    const std::vector<SimConMonServer::Subscription> first(entries.begin(), entries.begin() + 60);
    const std::vector<SimConMonServer::Subscription> rest(entries.begin() + 60, entries.end());
    deliver(server.subscriptionList(0x0521, 2, 0, 1, first));
    deliver(server.subscriptionList(0x0521, 2, 0, 1, rest));
    const conmon_client_remote_table_t* t = conmon_client_get_remote_table(client, 0);
    unsigned used = 0;
    for (unsigned i = 0; i < t->capacity; ++i)
        used += t->entries[i].flags != 0 ? 1 : 0;
    EXPECT_EQ(used, 96u);
    EXPECT_EQ(t->entries[0].flags, 0x27u);
    // An entry with addresses: the valid pair becomes a socket address.
    Bytes one(88, 0);
    // Bytes 2-3 give the 88-byte length, matching the buffer. The entry starts at offset 16 and
    // its address block at offset 68.
    const uint8_t oneHead[] = { 0x03, 0x15, 0x58, 0x00, 0x00, 0x00, 0x21, 0x05, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00 };
    std::memcpy(one.data(), oneHead, sizeof oneHead);
    const uint8_t entry[] = { 0x02, 0x00, 0x02, 0x00, 'D', 'e', 'v', '0' };
    std::memcpy(one.data() + 16, entry, sizeof entry);
    const uint8_t addresses[] = { 0x01, 0x00, 0x01, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x16, 0x2D };
    std::memcpy(one.data() + 68, addresses, sizeof addresses);
    deliver(one);
    EXPECT_NE(t->entries[0].flags & CONMON_REMOTE_FLAG_ADDRESSES, 0u);
    // The port bytes 0x16, 0x2D are read high byte first, giving 0x162D.
    EXPECT_EQ(aud_sockaddr_get_port(&t->entries[0].sockaddrs[0]), 0x162D);
    // The same names again (in another case) find their entries: no overflow.
    std::vector<SimConMonServer::Subscription> again(first);
    for (auto& e : again)
        e.name = "DEV" + e.name.substr(3);
    // Four rounds of the first 60 names in upper case reuse their entries, so the count stays at
    // 96. Entry 95 keeps its first spelling.
    for (int round = 0; round < 4; ++round)
        deliver(server.subscriptionList(0x0521, 2, 0, 1, again));
    used = 0;
    for (unsigned i = 0; i < t->capacity; ++i)
        used += t->entries[i].flags != 0 ? 1 : 0;
    EXPECT_EQ(used, 96u);
    EXPECT_STREQ(t->entries[95].name, "Dev95");

    // Kind 0 goes to the second table, only once a 0x0320 succeeded.
    std::vector<SimConMonServer::Subscription> two(2);
    two[0].name = "A";
    two[1].name = "B";
    deliver(server.subscriptionList(0x0521, 2, 0, 0, two));
    EXPECT_EQ(conmon_client_get_remote_table(client, 1)->entries[0].flags, 0u);
    // A request slot is taken directly and stamped with a sequence number and the 0x0320 opcode to
    // fake a pending request. The header-only success then completes it, and after that kind-0
    // lists fill the second table.
    conmon_client_request_t* slot = conmon_client_take_request_slot(client);
    ASSERT_NE(slot, nullptr);
    slot->seq = 0x4242;
    slot->opcode = 0x0320;
    deliver(server.headerOnly(0x1503, 0x4242, 0x0320, 1));
    deliver(server.subscriptionList(0x0521, 2, 0, 0, two));
    EXPECT_STREQ(conmon_client_get_remote_table(client, 1)->entries[1].name, "B");
}

TEST_F(ConmonClientTest, EventsFromLiteralBytes)
{
    connect();
    // The lambdas capture nothing, so they convert to plain function pointers and reach the
    // counters through rec.
    conmon_client_set_name_changed_callback(client, [](conmon_client*) { rec->nameChanges++; });
    conmon_client_set_interfaces_changed_callback(client, [](conmon_client*) { rec->interfaceChanges++; });
    Bytes name(42, 0);
    const uint8_t nameHead[] = { 0x03, 0x15, 0x2A, 0x00, 0x00, 0x00, 0x01, 0x05, 0x02, 0x00, 'D', 'e', 'v', 'N' };
    std::memcpy(name.data(), nameHead, sizeof nameHead);
    deliver(name);
    // The same name delivered twice changes the stored name once, so the name callback fires once.
    deliver(name);
    EXPECT_STREQ(conmon_client_get_local_name(client), "DevN");
    EXPECT_EQ(recorder.nameChanges, 1);
    // 266 - 10 header bytes leaves 256 bytes of text with no NUL, which is stored as 255
    // characters.
    Bytes text(266, 'T');
    const uint8_t textHead[] = { 0x03, 0x15, 0x0A, 0x01, 0x00, 0x00, 0x02, 0x05, 0x02, 0x00 };
    std::memcpy(text.data(), textHead, sizeof textHead);
    deliver(text);
    EXPECT_EQ(std::strlen(conmon_client_get_local_text(client)), 255u);
    Bytes ifs(52, 0);
    const uint8_t ifsHead[] = { 0x03, 0x15, 0x34, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x00,
                                0x01, 0x00, 0x24, 0x00, 0x10, 0x00, 0x01, 0x00, 0x00, 0x00 };
    std::memcpy(ifs.data(), ifsHead, sizeof ifsHead);
    deliver(ifs);
    EXPECT_EQ(recorder.interfaceChanges, 1);
    EXPECT_EQ(conmon_client_get_interface(client, 0)->index, 1u);
}

TEST_F(ConmonClientTest, MalformedDatagramsAreDroppedAndTheClientGoesOn)
{
    connect();
    ASSERT_EQ(conmon_client_register_monitoring_messages(client, nullptr, nullptr, 2, 1, onMessage), AUD_SUCCESS);
    server.setAnswerRequests(false);
    conmon_client_request_id_t pending = nullptr;
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, &pending, 2), AUD_SUCCESS);
    settle();
    const uint16_t pendingSeq = server.receivedWithOpcode(0x0310).back().seq;
    const std::string before = conmon_client_get_local_name(client);

    // Builds a header-only datagram, pads it to len, and writes len into bytes 2-3 low byte first
    // so the header length matches the buffer unless a case overwrites it.
    auto hdr = [&](size_t len, uint16_t seq, uint16_t op, uint16_t status) {
        Bytes b = server.headerOnly(0x1503, seq, op, status);
        b.resize(len, 0);
        b[2] = static_cast<uint8_t>(len);
        b[3] = static_cast<uint8_t>(len >> 8);
        return b;
    };
    Bytes badVersion = hdr(10, 0, 0x0000, 1);
    badVersion[1] = 0x25;
    // Byte 2 is overwritten with 30 on a 20-byte datagram, so the stated and actual lengths
    // differ.
    Bytes mismatch = hdr(20, 0, 0x0501, 2);
    mismatch[2] = 30;
    // Bytes 10-11 set to 0xFFFF claim a count far larger than the 16-byte datagram can hold.
    Bytes wrapping = hdr(16, 0, 0x0521, 2);
    wrapping[10] = 0xFF;
    wrapping[11] = 0xFF;
    Bytes headShort = server.monitoringEvent(true, 2, 1, 0, "DevB", devB, 1, Bytes(40, 0), weftlabs);
    headShort[50] = 0x00;
    headShort[51] = 0x08; // head length 8
    Bytes unterminated = hdr(42, 0, 0x0501, 2);
    // 32 'U' bytes with no NUL after them, kept for the separate check after the loop.
    std::memset(unterminated.data() + 10, 'U', 32);
    // Status 0 with the shape of a subscribe request: valid, and matching
    // the pending request's sequence number and opcode.
    Bytes statusZero = hdr(25, pendingSeq, 0x0310, 0);
    statusZero[10] = 2;
    EXPECT_EQ(conmon_ipc_validate(statusZero.data(), statusZero.size()), 0);
    Bytes ifsWrap = hdr(16, 0, 0x0500, 2);
    ifsWrap[10] = 0xFF;
    ifsWrap[11] = 0xFF;

    const struct
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        { "short", Bytes { 0x03, 0x15, 0x05 } },
        { "bad version", badVersion },
        { "length mismatch", mismatch },
        { "unknown opcode", hdr(10, 0, 0x0600, 2) },
        { "wrapping count", wrapping },
        { "wrapping interface count", ifsWrap },
        { "head under 24", headShort },
        { "status 0 on a pending seq", statusZero },
        { "wrong opcode on a pending seq", hdr(10, pendingSeq, 0x0311, 1) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        deliver(c.bytes);
        // Every case must leave the connection up and deliver no monitoring message, so the client
        // drops each datagram and carries on.
        EXPECT_EQ(state(), CONMON_CLIENT_LOCAL_CONNECTED);
        EXPECT_TRUE(recorder.messages.empty());
    }
    // The wrong opcode completed the pending request with INVALIDDATA; the
    // status-0 datagram completed nothing.
    ASSERT_EQ(recorder.responses.size(), 1u);
    EXPECT_EQ(recorder.responses[0].first, pending);
    EXPECT_EQ(recorder.responses[0].second, AUD_ERR_INVALIDDATA);
    EXPECT_EQ(conmon_client_get_local_name(client), before);
    // An unterminated name is taken cut and terminated.
    deliver(unterminated);
    EXPECT_EQ(std::strlen(conmon_client_get_local_name(client)), 31u);

    // And the client still works.
    server.setAnswerRequests(true);
    ASSERT_EQ(conmon_client_subscribe_global(client, onResponse, nullptr, 2), AUD_SUCCESS);
    // With answers switched back on, a fresh subscribe completes with success, and a well-formed
    // event is again delivered to onMessage.
    ASSERT_TRUE(pumpUntil([&] { return recorder.responses.size() == 2; }));
    EXPECT_EQ(recorder.responses[1].second, AUD_SUCCESS);
    deliver(server.monitoringEvent(true, 2, 1, 0, "DevB", devB, 1, Bytes(8, 0), weftlabs));
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST_F(ConmonClientTest, DisconnectClearsReadinessAndDeleteSendsOneDisconnect)
{
    // A local disconnect clears both readiness flags, raises one event with these flags, and sends
    // one 0x0101 datagram.
    connect();
    ASSERT_TRUE(conmon_client_is_remote_ready(client));
    recorder.events.clear();
    conmon_client_local_disconnect(conmon_client_get_local(client));
    EXPECT_FALSE(conmon_client_is_remote_ready(client));
    EXPECT_FALSE(conmon_client_is_local_ready(client));
    EXPECT_EQ(recorder.events, (std::vector<uint32_t> { 0x30 }));
    settle();
    EXPECT_EQ(server.receivedWithOpcode(0x0101).size(), 1u);

    // Delete on a connected client: exactly one more disconnect datagram.
    recorder.connects.clear();
    connect();
    server.clearReceived();
    // Deleting a connected client sends exactly one 10-byte disconnect datagram and nothing else,
    // since the log was cleared just before.
    conmon_client_delete(client);
    client = nullptr;
    settle();
    const auto bye = server.receivedWithOpcode(0x0101);
    ASSERT_EQ(bye.size(), 1u);
    EXPECT_EQ(bye[0].bytes.size(), 10u);
    EXPECT_EQ(server.received().size(), 1u);
}

} // namespace
