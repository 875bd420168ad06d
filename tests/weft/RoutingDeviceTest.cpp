// Routing devices over the scripted DNS-SD service: resolving a device's
// address by name, the A query, the change reports, the state rules and
// closing.

#include "weft/routing/dr_devices.h"

#include "sim/dnssd/SimDnsSd.h"
#include "tests/weft/DnsSdTestSupport.h"
#include "tests/weft/WeftTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using tarn::sim::SimDnsSd;
using Mode = SimDnsSd::Mode;

using weft_test::kArc;
using weft_test::kIf;

// TXT record with both version keys, which lets a resolve finish.
std::string goodTxt()
{
    return SimDnsSd::txt({ "arcp_vers=2.7.1", "router_vers=4.1.2" });
}

// Each test runs once per DNS-SD mode; the fixture owns a manual clock, a loop env, the scripted
// service and one device set.
class Routing : public ::testing::TestWithParam<Mode>
{
protected:
    // dnssd needs the mode before the set is created over it.
    Routing() : dnssd(GetParam())
    {
        EXPECT_EQ(dr_devices_new_common(env.env, nullptr, &set), AUD_SUCCESS);
        // Index of the loopback interface; an answer on it resolves without an address query.
        lo = weft_test::loopbackIndex();
    }
    // Closes any open device and frees the set, then checks that no service references or watched
    // sockets outlive it.
    ~Routing() override
    {
        if (device != nullptr)
            dr_device_close(device);
        dr_device_config_delete(config);
        EXPECT_EQ(dr_devices_delete(set), AUD_SUCCESS);
        EXPECT_EQ(dnssd.liveReferences(), 0);
        EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
    }

    aud_error_t open(const char* name)
    {
        // Frees the previous config first, so a test may open several times in a row.
        dr_device_config_delete(config);
        config = dr_device_config_new(name);
        const aud_error_t e = dr_device_open_with_config(set, config, &device);
        if (e == AUD_SUCCESS)
        {
            dr_device_set_context(device, this);
            // Routes change reports to this fixture through the device's context pointer.
            dr_device_set_changed_callback(device, &Routing::onChanged);
        }
        return e;
    }

    static void onChanged(dr_device_t* d, int kind, uint32_t flags)
    {
        auto* self = static_cast<Routing*>(dr_device_get_context(d));
        // Every report in these tests is of kind 1; only the flags are kept.
        EXPECT_EQ(kind, 1);
        self->changes.push_back(flags);
    }

    // count goes in as the room in out and comes back as the number filled; the slots beyond it
    // stay zeroed.
    std::vector<dr_device_address_t> addresses(unsigned room, unsigned* count)
    {
        std::vector<dr_device_address_t> out(room);
        *count = room;
        EXPECT_EQ(dr_device_get_addresses(device, count, out.data()), AUD_SUCCESS);
        return out;
    }

    // Declared first, so it outlives every other member.
    weft_test::ManualClock clock;
    weft_test::LoopEnv env;
    SimDnsSd dnssd;
    dr_devices_t* set = nullptr;
    dr_device_config_t* config = nullptr;
    // Closed by the destructor if a test leaves it open.
    dr_device_t* device = nullptr;
    std::vector<uint32_t> changes;
    uint32_t lo = 0;
};

TEST_P(Routing, LoopbackAnswerGivesTheLoopbackAddressAtOnce)
{
    ASSERT_NE(lo, 0u);
    dnssd.setResolveAnswers("Rook-1", kArc, { { lo, "rook.local.", 4440, goodTxt() } });
    ASSERT_EQ(open("Rook-1"), AUD_SUCCESS);
    EXPECT_EQ(config->count, 1u);
    // Open issues exactly one resolve, on any interface (if=0), before any answer arrives.
    ASSERT_EQ(dnssd.callsOf("resolve"),
              std::vector<std::string> { "resolve flags=0x0 if=0 name=Rook-1 type=_netaudio-arc._udp. domain=local" });
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVING);
    unsigned count = 2;
    // Addresses are refused while resolving, even with a null buffer.
    EXPECT_EQ(dr_device_get_addresses(device, &count, nullptr), AUD_ERR_INVALIDSTATE);
    env.drain();
    // The answer came on the loopback index, so no address query follows.
    EXPECT_EQ(dnssd.callCount("query_record"), 0);
    ASSERT_EQ(changes, std::vector<uint32_t> { 0x900u });
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVED);
    const auto a = addresses(2, &count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(a[0].ip, htonl(0x7f000001));
    EXPECT_EQ(a[0].port, 4440);
    EXPECT_EQ(a[1].ip, 0u);
    // The TXT versions are parsed: arcp_vers 2.7.1 is held as 0x2701, and router_vers 4.1.2 gives
    // major 4.
    EXPECT_EQ(device->arcp_version, 0x2701);
    EXPECT_EQ(device->router_version.major, 4);
    // Once the device is resolved, all service references are released.
    EXPECT_EQ(dnssd.liveReferences(), 0);
    EXPECT_EQ(dnssd.blockedCalls(), 0);
}

TEST_P(Routing, OtherInterfacesQueryTheHostsAddress)
{
    struct Case
    {
        std::string rdata;
        bool resolves;
    };
    // The four-byte record resolves; the same bytes with a fifth byte added do not, and the device
    // keeps resolving.
    for (const Case& c : { Case { std::string("\x0a\x00\x00\x07", 4), true }, Case { std::string("\x0a\x00\x00\x07\x01", 5), false } })
    {
        SCOPED_TRACE(c.rdata.size());
        changes.clear();
        // Each case checks only its own calls and reports.
        dnssd.clearCalls();
        // A second answer, and one on a foreign interface, are ignored.
        dnssd.setResolveAnswers("Rook-2", kArc,
                                { { kIf, "rook2.local.", 4441, goodTxt() },
                                  { kIf + 1, "other.local.", 9, goodTxt() },
                                  { kIf, "again.local.", 9, goodTxt() } });
        // Answers the A query for the host name given by the first resolve answer.
        dnssd.setQueryAnswers("rook2.local.", { { kIf, c.rdata } });
        ASSERT_EQ(open("Rook-2"), AUD_SUCCESS);
        env.drain();
        const auto queries = dnssd.callsOf("query_record");
        // Only the first answer on the device's interface leads to a query.
        ASSERT_EQ(queries.size(), 1u);
        // The two modes issue the query with different flags.
        EXPECT_EQ(queries[0], GetParam() == Mode::Shared ? "query_record flags=0x500 if=0 name=rook2.local. type=1 class=1"
                                                         : "query_record flags=0x0 if=0 name=rook2.local. type=1 class=1");
        if (c.resolves)
        {
            ASSERT_EQ(changes, std::vector<uint32_t> { 0x900u });
            unsigned count = 0;
            const auto a = addresses(1, &count);
            EXPECT_EQ(a[0].ip, htonl(0x0a000007));
            EXPECT_EQ(a[0].port, 4441);
        }
        else
        {
            EXPECT_TRUE(changes.empty());
            EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVING);
        }
        // Closed and drained before the next case, so its device and references are gone.
        dr_device_close(device);
        device = nullptr;
        env.drain();
    }
}

TEST_P(Routing, TxtRules)
{
    ASSERT_NE(lo, 0u);
    // "safe" resolves without versions.
    dnssd.setResolveAnswers("Safe", kArc, { { lo, "s.local.", 4440, SimDnsSd::txt({ "safe" }) } });
    ASSERT_EQ(open("Safe"), AUD_SUCCESS);
    env.drain();
    EXPECT_EQ(changes, std::vector<uint32_t> { 0x900u });
    // A bare "safe" key puts the device in safe mode.
    EXPECT_TRUE(dr_device_is_safe_mode(device));
    dr_device_close(device);
    device = nullptr;

    // Missing arcp_vers, a router major of 0, or versions and "safe" holding
    // a NUL: stays resolving, even on the loopback.
    for (const std::string& txt :
         { SimDnsSd::txt({ "router_vers=4.1.2" }), SimDnsSd::txt({ "arcp_vers=2", "router_vers=0.1" }),
           SimDnsSd::txt({ std::string("arcp_vers=2\0x", 13), "router_vers=4.1.2" }),
           SimDnsSd::txt({ "arcp_vers=2", std::string("router_vers=4\0", 14) }), SimDnsSd::txt({ std::string("safe\0", 5) }) })
    {
        // Each TXT variant opens a fresh device named Bad.
        changes.clear();
        dnssd.setResolveAnswers("Bad", kArc, { { lo, "b.local.", 4440, txt } });
        ASSERT_EQ(open("Bad"), AUD_SUCCESS);
        env.drain();
        EXPECT_TRUE(changes.empty());
        EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVING);
        // The refused answer still releases its service references.
        EXPECT_EQ(dnssd.liveReferences(), 0);
        dr_device_close(device);
        device = nullptr;
    }
}

TEST_P(Routing, OpenRules)
{
    dr_device_t* d = nullptr;
    // Three addresses would overrun the two-slot table; a cut name would name another device.
    config = dr_device_config_new(nullptr);
    // The addresses flag says the config carries its own addresses, so no resolve is needed.
    config->flags = DR_DEVICE_CONFIG_FLAG_ADDRESSES;
    config->count = 3;
    EXPECT_EQ(dr_device_open_with_config(set, config, &d), AUD_ERR_INVALIDPARAMETER);
    const std::string longName(40, 'n');
    dr_device_config_t* named = dr_device_config_new(longName.c_str());
    // The 40-character name is too long to keep whole, so open refuses it.
    EXPECT_EQ(dr_device_open_with_config(set, named, &d), AUD_ERR_INVALIDPARAMETER);
    dr_device_config_delete(named);
    // Neither refused open reached the service.
    EXPECT_EQ(dnssd.callCount("resolve"), 0);

    // Explicit addresses: resolved at once, without a report; port 0 means 4440.
    config->count = 2;
    config->addresses[1].address = htonl(0x0a000009);
    ASSERT_EQ(dr_device_open_with_config(set, config, &device), AUD_SUCCESS);
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVED);
    unsigned count = 0;
    const auto a = addresses(2, &count);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(a[0].ip, 0u);
    EXPECT_EQ(a[1].port, 4440);
    // A set with an open device cannot be deleted.
    EXPECT_EQ(dr_devices_delete(set), AUD_ERR_INVALIDSTATE);
    dr_device_close(device);
    device = nullptr;

    dnssd.failNext("resolve", DT_DNSSD_ERR_UNKNOWN);
    // A failing resolve call makes open fail with NOTFOUND and leaves device null.
    EXPECT_EQ(open("Failing"), AUD_ERR_NOTFOUND);
    EXPECT_EQ(device, nullptr);
    dr_devices_t* other = nullptr;
    // A null first argument is rejected.
    EXPECT_EQ(dr_devices_new_wapi(nullptr, &other), AUD_ERR_INVALIDPARAMETER);
}

TEST_P(Routing, SetStateTableAndTexts)
{
    ASSERT_EQ(open("States"), AUD_SUCCESS);
    // Resolving: back to resolving is the same state; ERROR is taken with
    // its cut action; nothing leaves ERROR.
    dr_device_set_state(device, DR_STATE_CLOSED, 0, nullptr);
    // CLOSED is not taken from RESOLVING.
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVING);
    dr_device_set_state(device, DR_STATE_RESOLVED, 0, nullptr);
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVED);
    dr_device_set_state(device, DR_STATE_RESOLVING, 0, nullptr);
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_RESOLVED);
    // The 200-character action is cut to 127 characters.
    dr_device_set_state(device, DR_STATE_ERROR, DR_ERR_LABEL_EXISTS, std::string(200, 'a').c_str());
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ERROR);
    EXPECT_EQ(dr_device_get_error_code(device), DR_ERR_LABEL_EXISTS);
    EXPECT_EQ(std::string(dr_device_get_error_action(device)), std::string(127, 'a'));
    dr_device_set_state(device, DR_STATE_ACTIVE, 0, nullptr);
    EXPECT_EQ(dr_device_get_state(device), DR_DEVICE_STATE_ERROR);
    // One report for each state actually taken: RESOLVED and ERROR.
    EXPECT_EQ(changes, (std::vector<uint32_t> { 0x100u, 0x100u }));

    // A null device reads as ERROR.
    EXPECT_EQ(dr_device_get_state(nullptr), DR_DEVICE_STATE_ERROR);
    EXPECT_STREQ(dr_device_state_to_string(0), "UNKNOWN");
    // Out-of-range values 0 and 6 both print UNKNOWN.
    EXPECT_STREQ(dr_device_state_to_string(6), "UNKNOWN");
    EXPECT_STREQ(dr_device_state_to_string(3), "RESOLVED");
    char buf[DR_ERROR_MESSAGE_SIZE];
    EXPECT_STREQ(dr_error_message(0x151, buf), "label error: the name is the canonical name of another channel");
    char lib[AUD_ERROR_TEXT_SIZE];
    // A code that is not a routing code gets the library's own error text.
    EXPECT_STREQ(dr_error_message(3, buf), aud_error_format(3, lib));
}

TEST_P(Routing, CloseThenDeleteWithoutPumping)
{
    dnssd.setResolveAnswers("Gone", kArc, { { kIf, "g.local.", 4440, goodTxt() } });
    ASSERT_EQ(open("Gone"), AUD_SUCCESS);
    // The pending resolve holds one service reference, which close releases by itself without the
    // loop being pumped.
    EXPECT_EQ(dnssd.liveReferences(), 1);
    dr_device_close(device);
    device = nullptr;
    EXPECT_EQ(dnssd.liveReferences(), 0);
    // The destructor deletes the set with the device still waiting to be freed.
}

// Runs every Routing test under both modes, naming them Shared and AvahiLike.
INSTANTIATE_TEST_SUITE_P(BothServices, Routing, ::testing::Values(Mode::Shared, Mode::AvahiLike),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return i.param == Mode::Shared ? std::string("Shared") : std::string("AvahiLike");
                         });

} // namespace
