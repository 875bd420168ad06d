// DDP packets, the transport's send and receive checks, demultiplexing to
// a component, and the lookup clients' cancels.

#include "weft/ddp_lookup.h"
#include "weft/wapi_core.h"
#include "weft/wapi_ddp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// One packet as the send callback received it, copied into its own vector so later checks do not
// read the transport buffer it was built in.
struct Sent
{
    std::vector<uint8_t> bytes;
};

// Stands in for the transport's send callback. It keeps every packet it is handed, in order, and
// answers with result, so a test can set an error and see it come back from the caller.
struct SendLog
{
    std::vector<Sent> packets;
    aud_error_t result = AUD_SUCCESS;

    // ctx is the SendLog registered with wapi_ddp_transport_set_send. The bytes are copied at once
    // because the packet pointer may point into the transport's one shared buffer.
    static aud_error_t send(void* ctx, const uint8_t* packet, size_t length)
    {
        auto* self = static_cast<SendLog*>(ctx);
        self->packets.push_back({ std::vector<uint8_t>(packet, packet + length) });
        return self->result;
    }
};

// One delivered message, with the payload copied into a string so the checks run after the receive
// call has returned.
struct Received
{
    uint16_t opcode;
    uint16_t request_id;
    uint16_t flags;
    std::string payload;
};

// Receive callback for a component. It records each message in arrival order and returns result,
// so a test can make it fail and stop the packet. It can also delete its own component on the
// first message.
struct ReceiveLog
{
    std::vector<Received> messages;
    aud_error_t result = AUD_SUCCESS;
    // When set, this is the component to delete from inside the first receive call. It is cleared
    // before the delete, so the deletion happens only once even if more messages arrive.
    wapi_core_component* deleteOnFirst = nullptr;

    static aud_error_t receive(void* ctx, wapi_ddp_component*, const wapi_ddp_message_t* m)
    {
        auto* self = static_cast<ReceiveLog*>(ctx);
        self->messages.push_back({ m->opcode, m->request_id, m->flags,
                                   std::string(reinterpret_cast<const char*>(m->payload), m->payload_length) });
        if (self->deleteOnFirst != nullptr)
        {
            wapi_core_component* c = self->deleteOnFirst;
            self->deleteOnFirst = nullptr;
            wapi_core_component_delete(c);
        }
        return self->result;
    }
};

// Builds a well-formed packet with one message per payload, opcodes counting up from 0x100,
// request id 7 and no flags. For example, {"one", "two"} gives opcodes 0x100 and 0x101 and 8 + 11
// + 11 = 30 bytes.
std::vector<uint8_t> packetOf(uint16_t source, uint16_t target, std::initializer_list<std::string> payloads)
{
    std::vector<uint8_t> buf(256);
    wapi_ddp_packet_t p {};
    EXPECT_EQ(wapi_ddp_packet_init(&p, buf.data(), buf.size(), source, target), AUD_SUCCESS);
    uint16_t opcode = 0x100;
    for (const std::string& payload : payloads)
        EXPECT_EQ(wapi_ddp_packet_add_message(&p, opcode++, 7, 0, payload.data(), payload.size()), AUD_SUCCESS);
    // The vector is trimmed to the packet's own length because the transport compares the bytes it
    // is given with the length field. One spare byte would make the packet invalid.
    buf.resize(p.length);
    return buf;
}

// The core and transport as the top-level object wires them: the core's
// transport callback gives the transport, whose find callback looks the
// component up in the core.
class WapiDdpTest : public ::testing::Test
{
protected:
    // Every test fixture sends into sent through SendLog and builds packets in buffer. The order
    // matters: the transport is configured before the core that reaches it is initialised.
    void SetUp() override
    {
        ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
        transport = wapi_ddp_transport_new();
        ASSERT_NE(transport, nullptr);
        ASSERT_EQ(wapi_ddp_transport_set_buffer(transport, buffer, sizeof buffer), AUD_SUCCESS);
        wapi_ddp_transport_set_send(transport, &SendLog::send, &sent);
        // The find callback maps a DDP target id to the core's component and then to that
        // component's DDP channel. It is how receive picks the component a packet names.
        wapi_ddp_transport_set_find(
            transport,
            [](void* ctx, uint16_t id) {
                return wapi_core_component_get_ddp_component(
                    wapi_core_find_component(static_cast<wapi_core_t*>(ctx), id));
            },
            &core, nullptr);
        wapi_core_callbacks_t cb {};
        cb.user_data = transport;
        // The core reaches the transport only through this callback, which returns the user_data
        // it was given.
        cb.transport = [](void* ctx) { return static_cast<wapi_ddp_transport_t*>(ctx); };
        ASSERT_EQ(wapi_core_init(&core, env, &cb), AUD_SUCCESS);
        // With this range the first component a test creates gets id 2, the target the receive
        // cases address.
        wapi_core_set_id_range(&core, 1, 0);
    }

    // Teardown runs in reverse: the core is finalised while the transport and env it was set up
    // with still exist, and the env is deleted last.
    void TearDown() override
    {
        EXPECT_EQ(wapi_core_fini(&core), AUD_SUCCESS);
        wapi_ddp_transport_free(transport);
        aud_env_delete(env);
    }

    aud_env_t* env = nullptr;
    wapi_core_t core {};
    wapi_ddp_transport_t* transport = nullptr;
    // The transport's only packet buffer. begin_request and begin_response build into it, as the
    // channel test checks with p.buffer == buffer.
    uint8_t buffer[WAPI_DDP_BUFFER_SIZE];
    SendLog sent;
};

TEST(WapiDdpPacket, LayoutIsBigEndianWithLengths)
{
    uint8_t buf[32];
    wapi_ddp_packet_t p {};
    ASSERT_EQ(wapi_ddp_packet_init(&p, buf, sizeof buf, 0x0203, 0x0405), AUD_SUCCESS);
    ASSERT_EQ(wapi_ddp_packet_add_message(&p, 0x200A, 0x0102, WAPI_DDP_MESSAGE_FLAG_RESPONSE, "xy", 2), AUD_SUCCESS);
    // There is an 8-byte packet header: a version field the transport checks, total length 18,
    // source, then target. Then comes an 8-byte message header: message length 10 = 8 + 2, opcode,
    // request id, and flags with the response bit. Then the payload. Every field is big-endian.
    const uint8_t expected[] = { 0x00, 0x01, 0x00, 0x12, 0x02, 0x03, 0x04, 0x05, // packet header, length 18
                                 0x00, 0x0a, 0x20, 0x0a, 0x01, 0x02, 0x00, 0x01, 'x', 'y' };
    ASSERT_EQ(p.length, sizeof expected);
    EXPECT_EQ(std::memcmp(buf, expected, sizeof expected), 0);
    EXPECT_EQ(wapi_ddp_packet_get_source(buf), 0x0203);
    EXPECT_EQ(wapi_ddp_packet_get_target(buf), 0x0405);

    // A message that does not fit leaves the packet as it was.
    EXPECT_EQ(wapi_ddp_packet_add_message(&p, 1, 1, 0, "0123456789", 10), AUD_ERR_NOMEMORY);
    // The rejected message needed 8 + 10 = 18 more bytes on top of 18 already used in a 32-byte
    // buffer. Both p.length and the length byte buf[3] still read 18.
    EXPECT_EQ(p.length, sizeof expected);
    EXPECT_EQ(buf[3], 0x12);
    // A packet header takes 8 bytes, so a 7-byte buffer is refused as too small.
    EXPECT_EQ(wapi_ddp_packet_init(&p, buf, 7, 0, 0), AUD_ERR_NOMEMORY);
    EXPECT_EQ(wapi_ddp_packet_init(&p, nullptr, 32, 0, 0), AUD_ERR_INVALIDPARAMETER);
}

TEST(WapiDdpTransport, SetupChecks)
{
    wapi_ddp_transport_t* t = wapi_ddp_transport_new();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->send, nullptr);
    EXPECT_EQ(t->buffer, nullptr);
    uint8_t buf[16];
    EXPECT_EQ(wapi_ddp_transport_set_buffer(t, nullptr, 16), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_ddp_transport_set_buffer(t, buf, 0), AUD_ERR_INVALIDPARAMETER);
    wapi_ddp_packet_t p {};
    // Without a send callback or a buffer, building and sending are refused as not initialised,
    // before any packet check.
    EXPECT_EQ(wapi_ddp_transport_begin_packet(t, &p, 2, 0), AUD_ERR_NOTINITIALISED);
    std::vector<uint8_t> packet = packetOf(2, 0, {});
    EXPECT_EQ(wapi_ddp_transport_send(t, 2, packet.data(), packet.size()), AUD_ERR_NOTINITIALISED);
    wapi_ddp_transport_set_domain_present(t, 7);
    // Any non-zero argument is stored as 1.
    EXPECT_EQ(t->domain_present, 1);
    wapi_ddp_transport_free(t);
    wapi_ddp_transport_free(nullptr);
}

TEST_F(WapiDdpTest, SendChecksTheSourceId)
{
    // Each case sends with sender id 5. sentSource is the source the callback must see when the
    // send succeeds.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
        size_t length; // 0: the packet's own
        aud_error_t result;
        uint16_t sentSource;
    };
    std::vector<uint8_t> badVersion = packetOf(0, 0, { "a" });
    // Byte 1 is the low byte of the header's version field.
    badVersion[1] = 9;
    std::vector<uint8_t> longer = packetOf(0, 0, { "a" });
    // One byte past the packet's own 17 (8 + 9 for "a"), so the length given no longer matches the
    // length field.
    longer.push_back(0);
    const Case cases[] = {
        { "missing source filled in", packetOf(0, 0, { "a" }), 0, AUD_SUCCESS, 5 },
        { "own source kept", packetOf(5, 0, { "a" }), 0, AUD_SUCCESS, 5 },
        { "other source", packetOf(6, 0, { "a" }), 0, AUD_ERR_INVALIDDATA, 0 },
        { "too short", packetOf(0, 0, {}), 7, AUD_ERR_INVALIDDATA, 0 },
        { "bytes beyond the packet", longer, 0, AUD_ERR_INVALIDDATA, 0 },
        { "unknown version", badVersion, 0, AUD_ERR_INVALIDDATA, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        sent.packets.clear();
        std::vector<uint8_t> bytes = c.packet;
        // The "too short" case passes 7, one byte below a packet header. In the first case the
        // transport writes the sender's id into the empty source field before sending.
        EXPECT_EQ(wapi_ddp_transport_send(transport, 5, bytes.data(), c.length != 0 ? c.length : bytes.size()),
                  c.result);
        // A rejected packet must never reach the send callback. Only accepted ones are sent,
        // exactly once.
        if (c.result == AUD_SUCCESS)
        {
            ASSERT_EQ(sent.packets.size(), 1u);
            EXPECT_EQ(wapi_ddp_packet_get_source(sent.packets[0].bytes.data()), c.sentSource);
        }
        else
            EXPECT_TRUE(sent.packets.empty());
    }
    // Once the checks pass, the send callback's own error is what wapi_ddp_transport_send returns.
    sent.result = AUD_ERR_INVALIDSTATE;
    std::vector<uint8_t> p = packetOf(0, 0, { "a" });
    EXPECT_EQ(wapi_ddp_transport_send(transport, 5, p.data(), p.size()), AUD_ERR_INVALIDSTATE);
}

TEST_F(WapiDdpTest, ReceiveReachesTheAddressedComponent)
{
    ReceiveLog rx;
    wapi_core_component* c = wapi_core_component_create(&core, &rx, nullptr, &ReceiveLog::receive);
    ASSERT_NE(c, nullptr);
    // Target 2 in the cases below addresses this component. Target 3 has no component.
    ASSERT_EQ(wapi_core_component_get_id(c), 2);

    struct Case
    {
        const char* name;
        std::vector<uint8_t> packet;
        aud_error_t result;
        size_t delivered;
    };
    std::vector<uint8_t> badMessage = packetOf(9, 2, { "abc" });
    // Byte 9 is the low byte of the first message's length. 0x40 claims 64 bytes where the packet
    // holds only 8 + 11.
    badMessage[9] = 0x40; // message longer than the packet
    std::vector<uint8_t> shortMessage = packetOf(9, 2, { "" });
    // A message length of 4 is below the 8-byte message header.
    shortMessage[9] = 4; // shorter than a message header
    // A length field above the bytes received: the packet cut short in
    // transit, and a whole packet whose length field claims more.
    std::vector<uint8_t> cutShort = packetOf(9, 2, { "one", "two" });
    // The packet is cut from 30 to 28 bytes while its length field still says 30.
    cutShort.resize(cutShort.size() - 2);
    std::vector<uint8_t> longClaim = packetOf(9, 2, { "one" });
    // The length field goes from 19 to 29 while only 19 bytes are passed.
    longClaim[3] = static_cast<uint8_t>(longClaim[3] + 10);
    // Target 1 is accepted but delivered to nobody, while an id with no component gives NOTFOUND.
    // Ids 0 and 0xffff are invalid targets. A 5-byte buffer ends before the target field at bytes
    // 6 and 7.
    const Case cases[] = {
        { "two messages in order", packetOf(9, 2, { "one", "two" }), AUD_SUCCESS, 2 },
        { "no messages", packetOf(9, 2, {}), AUD_SUCCESS, 0 },
        { "too short for a target", std::vector<uint8_t>(5, 0), AUD_ERR_INVALIDDATA, 0 },
        { "target 0", packetOf(9, 0, { "x" }), AUD_ERR_INVALIDDATA, 0 },
        { "target 0xffff", packetOf(9, 0xffff, { "x" }), AUD_ERR_INVALIDDATA, 0 },
        { "reserved target ignored", packetOf(9, 1, { "x" }), AUD_SUCCESS, 0 },
        { "unknown target", packetOf(9, 3, { "x" }), AUD_ERR_NOTFOUND, 0 },
        { "message overruns the packet", badMessage, AUD_ERR_INVALIDDATA, 0 },
        { "message shorter than its header", shortMessage, AUD_ERR_INVALIDDATA, 0 },
        { "length field beyond the bytes received (cut short)", cutShort, AUD_ERR_INVALIDDATA, 0 },
        { "length field beyond the bytes received (claims more)", longClaim, AUD_ERR_INVALIDDATA, 0 },
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        rx.messages.clear();
        // delivered counts messages that reached the callback. Every rejected packet delivers
        // none, so checks run before any message goes out.
        EXPECT_EQ(wapi_ddp_transport_receive(transport, tc.packet.data(), tc.packet.size()), tc.result);
        EXPECT_EQ(rx.messages.size(), tc.delivered);
    }
    rx.messages.clear();
    // The opcodes and request id checked below are the ones packetOf writes.
    std::vector<uint8_t> p = packetOf(9, 2, { "one", "two" });
    ASSERT_EQ(wapi_ddp_transport_receive(transport, p.data(), p.size()), AUD_SUCCESS);
    EXPECT_EQ(rx.messages[0].opcode, 0x100);
    EXPECT_EQ(rx.messages[0].request_id, 7);
    EXPECT_EQ(rx.messages[0].payload, "one");
    EXPECT_EQ(rx.messages[1].opcode, 0x101);
    EXPECT_EQ(rx.messages[1].payload, "two");

    // A receive error ends the packet.
    rx.messages.clear();
    // The callback's error on "one" stops the transport before "two" and is returned from receive.
    rx.result = AUD_ERR_INVALIDDATA;
    EXPECT_EQ(wapi_ddp_transport_receive(transport, p.data(), p.size()), AUD_ERR_INVALIDDATA);
    EXPECT_EQ(rx.messages.size(), 1u);
    wapi_core_component_delete(c);
}

TEST_F(WapiDdpTest, ComponentDeletedByItsReceiveCallbackGetsNoMoreMessages)
{
    ReceiveLog rx;
    wapi_core_component* c = wapi_core_component_create(&core, &rx, nullptr, &ReceiveLog::receive);
    ASSERT_NE(c, nullptr);
    // The first message deletes the component from inside its own receive call.
    rx.deleteOnFirst = c;
    std::vector<uint8_t> p = packetOf(9, 2, { "one", "two", "three" });
    // Receive still succeeds, but "two" and "three" are dropped once the component is gone, and
    // the core holds no components afterwards.
    EXPECT_EQ(wapi_ddp_transport_receive(transport, p.data(), p.size()), AUD_SUCCESS);
    EXPECT_EQ(rx.messages.size(), 1u);
    EXPECT_EQ(core.components.count, 0u);
}

TEST_F(WapiDdpTest, ChannelBuildsRequestsAndResponsesInTheTransportBuffer)
{
    wapi_core_component* c = wapi_core_component_create(&core, nullptr, nullptr, nullptr);
    wapi_ddp_component* channel = wapi_core_component_get_ddp_component(c);
    wapi_ddp_packet_t p {};
    // begin_request builds in the transport's buffer and fills in the component's id 2 as the
    // source. It leaves length 16: an 8-byte packet header plus an 8-byte message header, with the
    // payload still to come.
    ASSERT_EQ(channel->begin_request(&p, WAPI_DDP_ID_MANAGER, 0x1234, 42), AUD_SUCCESS);
    EXPECT_EQ(p.buffer, buffer);
    EXPECT_EQ(wapi_ddp_packet_get_source(p.buffer), 2);
    EXPECT_EQ(p.length, 16u);
    // Bit 0 of byte 15, the low byte of the message flags, is the response flag. It is clear for a
    // request and set by begin_response.
    EXPECT_EQ(p.buffer[15] & 1, 0);
    EXPECT_EQ(channel->send(p.buffer, p.length), AUD_SUCCESS);
    // begin_response rebuilds in the same buffer and sends nothing, so the one packet sent is the
    // request.
    ASSERT_EQ(channel->begin_response(&p, 3, 0x1234, 42), AUD_SUCCESS);
    EXPECT_EQ(p.buffer[15] & 1, 1);
    EXPECT_EQ(wapi_ddp_packet_get_target(p.buffer), 3);
    EXPECT_EQ(sent.packets.size(), 1u);
    wapi_core_component_delete(c);
}

// A channel that implements demultiplex but is not a demux component.
// wapi_ddp_component_demultiplex refuses it, as it refuses null.
class PlainChannel : public wapi_ddp_component_common
{
public:
    using wapi_ddp_component_common::wapi_ddp_component_common;
    aud_error_t demultiplex(const uint8_t*, size_t) override { return AUD_SUCCESS; }
};

TEST(WapiDdpDemux, OnlyDemultiplexingChannelsAreAccepted)
{
    PlainChannel plain(nullptr, 2);
    std::vector<uint8_t> p = packetOf(9, 2, { "x" });
    EXPECT_EQ(wapi_ddp_component_demultiplex(&plain, p.data(), p.size()), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(wapi_ddp_component_demultiplex(nullptr, p.data(), p.size()), AUD_ERR_INVALIDPARAMETER);

    // A channel made on its own (no shared owner) demultiplexes too.
    wapi_ddp_demux_component* demux = wapi_ddp_demux_component_create(nullptr, 2);
    ReceiveLog rx;
    // This demux component has no owner, so demultiplex still delivers to the callback while send
    // has no transport to use.
    demux->set_receive_callback(&ReceiveLog::receive, &rx);
    EXPECT_EQ(wapi_ddp_component_demultiplex(demux, p.data(), p.size()), AUD_SUCCESS);
    EXPECT_EQ(rx.messages.size(), 1u);
    EXPECT_EQ(wapi_ddp_component_send(demux, p.data(), p.size()), AUD_ERR_NOTINITIALISED);
    wapi_ddp_demux_component_delete(demux);
}

// Lookup clients.

struct Results
{
    // Each lookup callback call as (status, user), in call order.
    std::vector<std::pair<int, void*>> calls;
    static void callback(void* ctx, int status, void* user)
    {
        static_cast<Results*>(ctx)->calls.push_back({ status, user });
    }
};

// The first message's opcode sits at bytes 10 and 11, big-endian, after the 8-byte packet header
// and the 2-byte message length.
uint16_t opcodeOf(const Sent& s)
{
    return static_cast<uint16_t>((s.bytes[10] << 8) | s.bytes[11]);
}

TEST_F(WapiDdpTest, CancelSendsItsMessageAndReportsCancelled)
{
    wapi_core_component* c = wapi_core_component_create(&core, nullptr, nullptr, nullptr);
    ddp_device_lookup_client_t* client = nullptr;
    ASSERT_EQ(ddp_device_lookup_client_new(env, c, &client), AUD_SUCCESS);
    // No lookup is pending yet, so any key is unknown.
    EXPECT_EQ(ddp_device_lookup_cancel(client, 1), AUD_ERR_NOTFOUND);

    Results results;
    int userA = 0;
    int userB = 0;
    uint32_t keyA = 0;
    uint32_t keyB = 0;
    // Each pending lookup gets its own key, written through the last argument.
    ASSERT_EQ(ddp_lookup_client_add_pending(&client->common, &Results::callback, &results, &userA, &keyA), AUD_SUCCESS);
    ASSERT_EQ(ddp_lookup_client_add_pending(&client->common, &Results::callback, &results, &userB, &keyB), AUD_SUCCESS);
    EXPECT_NE(keyA, keyB);

    sent.result = AUD_ERR_INVALIDSTATE; // the send's result is the cancel's
    // The pending entry is removed and its callback told CANCELLED even though the cancel packet's
    // send failed.
    EXPECT_EQ(ddp_device_lookup_cancel(client, keyB), AUD_ERR_INVALIDSTATE);
    ASSERT_EQ(results.calls.size(), 1u);
    EXPECT_EQ(results.calls[0].first, DDP_LOOKUP_STATUS_CANCELLED);
    EXPECT_EQ(results.calls[0].second, &userB);
    ASSERT_EQ(sent.packets.size(), 1u);
    EXPECT_EQ(opcodeOf(sent.packets[0]), DDP_OPCODE_DEVICE_LOOKUP_CANCEL);
    EXPECT_EQ(wapi_ddp_packet_get_source(sent.packets[0].bytes.data()), 2);
    // The cancel goes from the client's component (id 2) to the manager.
    EXPECT_EQ(wapi_ddp_packet_get_target(sent.packets[0].bytes.data()), WAPI_DDP_ID_MANAGER);
    EXPECT_EQ(ddp_lookup_client_pending_count(&client->common), 1u);
    // keyB was removed by the first cancel, so a second cancel finds nothing.
    EXPECT_EQ(ddp_device_lookup_cancel(client, keyB), AUD_ERR_NOTFOUND);

    // Deleting cancels the rest without reporting.
    sent.packets.clear();
    // One cancel packet goes out for keyA, and the callback count stays at 1.
    ddp_device_lookup_client_delete(client);
    ASSERT_EQ(sent.packets.size(), 1u);
    EXPECT_EQ(opcodeOf(sent.packets[0]), DDP_OPCODE_DEVICE_LOOKUP_CANCEL);
    EXPECT_EQ(results.calls.size(), 1u);
    // The component is deleted only after the client that sends through it.
    wapi_core_component_delete(c);
}

TEST_F(WapiDdpTest, SdpClientDeleteCancelsEachPendingLookup)
{
    wapi_core_component* c = wapi_core_component_create(&core, nullptr, nullptr, nullptr);
    ddp_sdp_lookup_client_t* client = nullptr;
    // A null out-pointer is refused before anything is made.
    EXPECT_EQ(ddp_sdp_lookup_client_new(env, c, nullptr), AUD_ERR_INVALIDPARAMETER);
    ASSERT_EQ(ddp_sdp_lookup_client_new(env, c, &client), AUD_SUCCESS);
    // Null callback, user and key pointers are all accepted for a pending lookup.
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(ddp_lookup_client_add_pending(&client->common, nullptr, nullptr, nullptr, nullptr), AUD_SUCCESS);
    // Deleting sends one cancel packet per pending lookup.
    ddp_sdp_lookup_client_delete(client);
    ASSERT_EQ(sent.packets.size(), 2u);
    for (const Sent& s : sent.packets)
        EXPECT_EQ(opcodeOf(s), DDP_OPCODE_SDP_LOOKUP_CANCEL);
    // Deleting a null client of either kind does nothing.
    ddp_sdp_lookup_client_delete(nullptr);
    ddp_device_lookup_client_delete(nullptr);
    wapi_core_component_delete(c);
}

} // namespace
