// The browse and the routing devices against a real Avahi daemon through
// the system's DNS-SD library. scripts/weft-netns --avahi runs this program
// in a network namespace of its own with a private system bus and an
// avahi-daemon limited to lo; the devices are published with avahi-publish,
// started and stopped by the test.

#include "weft/browse/db_adhoc_browse.h"
#include "weft/browse/db_browse.h"
#include "weft/routing/dr_devices.h"

#include "base/Clock.h"
#include "tests/weft/AvahiPublisher.h"
#include "tests/weft/DnsSdTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace
{

const char* const kArc = "_netaudio-arc._udp";
const char* const kCmc = "_netaudio-cmc._udp";

using weft_test::insideNamespace;
using weft_test::Publisher;

class Avahi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(insideNamespace()) << "run this program through scripts/weft-netns --avahi -- <program>: it needs "
                                          "a network namespace with its own avahi-daemon";
    }

    bool pumpUntil(const std::function<bool()>& done, int64_t ms = 8000)
    {
        const int64_t end = tarn::nowMs() + ms;
        while (!done() && tarn::nowMs() < end)
            env.pass(50);
        return done();
    }

    weft_test::LoopEnv env;
};

db_browse_device_t* find(db_browse_t* b, const std::string& name)
{
    for (uint32_t i = 0; i < db_browse_tree_get_count(&b->tree); ++i)
        if (name == db_browse_tree_get_device(&b->tree, i)->name)
            return db_browse_tree_get_device(&b->tree, i);
    return nullptr;
}

TEST_F(Avahi, BrowsesMakerDevicesOnly)
{
    const std::vector<std::string> makerCmc = { "id=0011223344556677", "process=4", "vid=Tarn", "cmcp_vers=1.3.0" };
    const std::vector<std::string> media = { "arcp_vers=2.8.9", "arcp_min=2.0", "router_vers=4.2.1", "router_info=Rook" };
    Publisher makerCmcPub("Tarn Rook A", kCmc, 4455, makerCmc);
    Publisher makerArcPub("Tarn Rook A", kArc, 4440, media);
    Publisher otherCmc("Other Unit", kCmc, 4455, { "id=1111111111111111", "process=1", "vid=Othr" });
    Publisher otherArc("Other Unit", kArc, 4440, media);
    Publisher noVid("Plain Unit", kCmc, 4455, { "process=2" });
    Publisher leaving("Tarn Rook B", kCmc, 4456, { "id=0011223344556688", "process=5", "vid=Tarn" });
    // A maker's module that announces no vid is known by its host; on
    // that host a record naming another vendor is still another vendor's.
    const std::string dntHost = "Tarn-DNT-0042.local";
    Publisher dntAddress(Publisher::address(dntHost, "127.0.0.1"));
    Publisher dntCmc("Tarn Module D", kCmc, 4457, { "id=0011223344556699", "process=6" }, dntHost);
    Publisher dntArc("Tarn Module D", kArc, 4441, media, dntHost);
    Publisher otherOnDnt("Other On Dnt", kCmc, 4458, { "process=9", "vid=Othr" }, dntHost);
    ASSERT_TRUE(makerCmcPub.running() && leaving.running() && dntCmc.running());

    db_browse_t* browse = nullptr;
    ASSERT_EQ(db_browse_new(env.env, 0x05, &browse), AUD_SUCCESS);
    aud_id64_t maker {};
    ASSERT_EQ(aud_id64_from_text(&maker, "Tarn"), 1);
    db_browse_set_vendor_id_filter(browse, &maker);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 20), AUD_SUCCESS);
    db_browse_config_t cfg;
    db_browse_config_init(&cfg);
    ASSERT_EQ(db_browse_start_config(browse, &cfg), AUD_SUCCESS);
    // Avahi's library: one socket per reference, no shared connection.
    EXPECT_EQ(browse->adhoc->per_reference, 1u);
    EXPECT_EQ(browse->adhoc->txt_vendor_filter, 1u);

    ASSERT_TRUE(pumpUntil([&] {
        db_browse_device_t* a = find(browse, "Tarn Rook A");
        db_browse_device_t* d = find(browse, "Tarn Module D");
        return a != nullptr && a->types_seen == 0x05 && find(browse, "Tarn Rook B") != nullptr && d != nullptr &&
               d->types_seen == 0x05;
    })) << "maker devices not found";
    // Give the others time to arrive too, then check they were kept out.
    pumpUntil([] { return false; }, 1500);
    EXPECT_EQ(find(browse, "Other Unit"), nullptr);
    EXPECT_EQ(find(browse, "Plain Unit"), nullptr);
    EXPECT_EQ(find(browse, "Other On Dnt"), nullptr);
    EXPECT_EQ(db_browse_tree_get_count(&browse->tree), 3u);
    db_browse_device_t* dnt = find(browse, "Tarn Module D");
    ASSERT_NE(dnt, nullptr);
    EXPECT_STREQ(db_browse_device_get_target_name(dnt), "Tarn-DNT-0042");
    EXPECT_EQ(db_browse_device_get_vendor_id(dnt), nullptr);
    EXPECT_EQ(dnt->conmon.port, 4457);
    EXPECT_EQ(dnt->media.port, 4441);

    db_browse_device_t* a = find(browse, "Tarn Rook A");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(db_browse_device_get_target_name(a), "weft-netns");
    EXPECT_EQ(a->types_seen_loopback, 0x05u);
    EXPECT_EQ(a->conmon.port, 4455);
    EXPECT_EQ(a->media.port, 4440);
    EXPECT_EQ(a->media.router_version.major, 4);
    EXPECT_EQ(a->media.router_version.minor, 2);
    EXPECT_EQ(a->media.arcp_min_version.major, 2);
    EXPECT_STREQ(a->media.router_info, "Rook");
    ASSERT_NE(db_browse_device_get_vendor_id(a), nullptr);
    EXPECT_TRUE(aud_id64_equal(db_browse_device_get_vendor_id(a), &maker));
    ASSERT_NE(db_browse_device_get_instance_id(a), nullptr);
    EXPECT_EQ(db_browse_device_get_instance_id(a)->process_id, 4);
    EXPECT_EQ(db_browse_device_get_instance_id(a)->device_id.data[7], 0x77);

    // A withdrawn device leaves the tree; it had one node however many
    // protocols announced it.
    leaving.stop();
    ASSERT_TRUE(pumpUntil([&] { return find(browse, "Tarn Rook B") == nullptr; })) << "withdrawn device still listed";
    EXPECT_NE(find(browse, "Tarn Rook A"), nullptr);

    // Start and stop cycles on the system library leave nothing behind
    // (the leak checker of the sanitizer tree watches this too).
    for (int cycle = 0; cycle < 3; ++cycle)
    {
        ASSERT_EQ(db_browse_stop(browse), AUD_SUCCESS);
        ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
        pumpUntil([&] { return find(browse, "Tarn Rook A") != nullptr; }, 4000);
    }
    EXPECT_NE(find(browse, "Tarn Rook A"), nullptr);
    db_browse_delete(browse);
    env.drain();
}

// Why the browse reads the maker from the TXT under Avahi: the daemon takes
// no subtype without a leading '_', so no service carries the maker's
// subtype "Tarn", and a browse of it is accepted but hears nothing.
TEST_F(Avahi, TheMakersSubtypeCannotBeCarriedOrBrowsed)
{
    // avahi-publish ends when the daemon refuses what it adds; with a
    // subtype it takes it stays.
    Publisher withSubtype({ "avahi-publish", "-s", "--subtype=Tarn._sub._netaudio-cmc._udp", "Tarn Sub", kCmc, "4459",
                            "vid=Tarn" });
    Publisher underscored({ "avahi-publish", "-s", "--subtype=_Tarn._sub._netaudio-cmc._udp", "Tarn Under", kCmc,
                            "4461", "vid=Tarn" });
    EXPECT_GE(withSubtype.exitStatus(5000), 0) << "the daemon took the subtype Tarn";
    EXPECT_EQ(underscored.exitStatus(200), -1) << "the daemon refused the subtype _Tarn";
    Publisher plain("Tarn Plain", kCmc, 4460, { "vid=Tarn" });

    const dt_dnssd_ops_t* ops = dt_dnssd_system_ops();
    struct Heard
    {
        std::vector<std::string> names;
    } all, sub;
    auto reply = [](dt_dnssd_ref_t, uint32_t flags, uint32_t, dt_dnssd_error_t e, const char* name, const char*,
                    const char*, void* ctx) {
        if (e == DT_DNSSD_NOERROR && (flags & DT_DNSSD_FLAG_ADD) != 0 && name != nullptr)
            static_cast<Heard*>(ctx)->names.push_back(name);
    };
    dt_dnssd_ref_t allRef = nullptr;
    dt_dnssd_ref_t subRef = nullptr;
    ASSERT_EQ(ops->browse(&allRef, 0, 0, "_netaudio-cmc._udp", "local", reply, &all), DT_DNSSD_NOERROR);
    ASSERT_EQ(ops->browse(&subRef, 0, 0, "_netaudio-cmc._udp,Tarn", "local", reply, &sub), DT_DNSSD_NOERROR);
    const auto pump = [&](int64_t ms, const std::function<bool()>& done) {
        const int64_t end = tarn::nowMs() + ms;
        while (!done() && tarn::nowMs() < end)
        {
            pollfd p[2] = { { ops->ref_sock_fd(allRef), POLLIN, 0 }, { ops->ref_sock_fd(subRef), POLLIN, 0 } };
            if (poll(p, 2, 50) <= 0)
                continue;
            if (p[0].revents != 0)
                ASSERT_EQ(ops->process_result(allRef), DT_DNSSD_NOERROR);
            if (p[1].revents != 0)
                ASSERT_EQ(ops->process_result(subRef), DT_DNSSD_NOERROR);
        }
    };
    const auto heardPlain = [&] {
        return std::find(all.names.begin(), all.names.end(), "Tarn Plain") != all.names.end();
    };
    pump(8000, heardPlain);
    EXPECT_TRUE(heardPlain()) << "the plain browse heard nothing";
    pump(1000, [] { return false; });
    EXPECT_TRUE(sub.names.empty()) << sub.names.front();
    ops->ref_deallocate(allRef);
    ops->ref_deallocate(subRef);
}

TEST_F(Avahi, RoutingDeviceOnLoopbackResolvesToItsAddressAndPort)
{
    Publisher device("Tarn Rook R", kArc, 4471, { "arcp_vers=2.8.9", "router_vers=4.2.1" });
    dr_devices_t* set = nullptr;
    ASSERT_EQ(dr_devices_new_common(env.env, nullptr, &set), AUD_SUCCESS);
    dr_device_config_t* config = dr_device_config_new("Tarn Rook R");
    dr_device_t* d = nullptr;
    // The daemon may not know the service yet: open again until it resolves.
    uint32_t flags = 0;
    const int64_t end = tarn::nowMs() + 10000;
    while (flags == 0 && tarn::nowMs() < end)
    {
        config->count = 0;
        ASSERT_EQ(dr_device_open_with_config(set, config, &d), AUD_SUCCESS);
        dr_device_set_context(d, &flags);
        dr_device_set_changed_callback(d, [](dr_device_t* dev, int, uint32_t f) {
            *static_cast<uint32_t*>(dr_device_get_context(dev)) |= f;
        });
        pumpUntil([&] { return flags != 0; }, 2000);
        if (flags == 0)
        {
            dr_device_close(d);
            d = nullptr;
        }
    }
    ASSERT_NE(d, nullptr) << "device never resolved";
    EXPECT_EQ(flags, 0x900u);
    EXPECT_EQ(dr_device_get_state(d), DR_DEVICE_STATE_RESOLVED);
    unsigned count = 2;
    dr_device_address_t addr[2] {};
    ASSERT_EQ(dr_device_get_addresses(d, &count, addr), AUD_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(addr[0].ip, htonl(0x7f000001));
    EXPECT_EQ(addr[0].port, 4471);
    dr_device_close(d);
    dr_device_config_delete(config);
    env.drain();
    EXPECT_EQ(dr_devices_delete(set), AUD_SUCCESS);
}

} // namespace
