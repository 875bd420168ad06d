// The discovery sequence of the Weft transport on the library's top-level
// object, over the scripted Avahi-like DNS-SD service: browse, routing
// device set, the device found, its address, and the teardown order.

#include "weft/browse/db_browse.h"
#include "weft/routing/dr_devices.h"
#include "weft/wapi.h"

#include "sim/dnssd/SimDnsSd.h"
#include "tests/weft/DnsSdTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

namespace
{

using tarn::sim::SimDnsSd;

// Each pass collects the adapter's descriptors, polls them with select and a zero timeout so it
// never blocks, and hands the result back; when nothing is ready or select fails, null is passed
// instead of the sets, so the adapter is still called on every one of the passes.
void pump(aud_external_loop_t* adapter, int passes = 50)
{
    for (int i = 0; i < passes; ++i)
    {
        aud_fdsets_t sets;
        aud_fdsets_clear(&sets);
        aud_external_loop_fill_fdsets(adapter, &sets, nullptr);
        timeval tv { 0, 0 };
        const int ready = select(sets.nfds, &sets.read, &sets.write, &sets.except, &tv);
        aud_external_loop_process_fdsets(adapter, ready > 0 ? &sets : nullptr);
    }
}

// The last device the browse callback reported as added or changed, and whether that device then
// carried a vendor id.
struct Found
{
    std::string name;
    bool withVendor = false;
};

TEST(BrowseOnWapi, FindsADeviceAndItsAddress)
{
    SimDnsSd dnssd(SimDnsSd::Mode::AvahiLike);
    const uint32_t lo = weft_test::loopbackIndex();
    ASSERT_NE(lo, 0u);
    wapi_t* w = nullptr;
    ASSERT_EQ(wapi_new(&w), AUD_SUCCESS);
    aud_env_t* env = wapi_get_env(w);

    db_browse_t* browse = nullptr;
    ASSERT_EQ(db_browse_new(env, 0x05, &browse), AUD_SUCCESS);
    EXPECT_EQ(wapi_core_component_get_id(browse->component), 2);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 20), AUD_SUCCESS);
    Found found;
    // The callback reaches Found through this pointer, so found must outlive the browse, which is
    // deleted near the end of the test.
    db_browse_set_context(browse, &found);
    db_browse_set_changed_callback(browse, [](db_browse_t* b, const db_browse_change_t* c, int value) {
        // Added or changed: the control record may come after the media one.
        if (value != DB_BROWSE_CHANGE_ADDED && value != DB_BROWSE_CHANGE_CHANGED)
            return;
        auto* f = static_cast<Found*>(db_browse_get_context(b));
        f->name = db_browse_device_get_name(c->device);
        f->withVendor = db_browse_device_get_vendor_id(c->device) != nullptr;
    });
    aud_id64_t maker {};
    aud_id64_from_text(&maker, "Tarn");
    db_browse_set_vendor_id_filter(browse, &maker);
    dr_devices_t* set = nullptr;
    ASSERT_EQ(dr_devices_new_wapi(w, &set), AUD_SUCCESS);
    EXPECT_EQ(wapi_core_component_get_id(set->component), 3);
    db_browse_config_t cfg;
    db_browse_config_init(&cfg);
    ASSERT_EQ(db_browse_start_config(browse, &cfg), AUD_SUCCESS);

    // Resolve answers for both service types are registered before either announcement, so the
    // resolves that follow the announcements have something to return.
    dnssd.setResolveAnswers("Rook-7", "_netaudio-cmc._udp.",
                            { { lo, "rook7.local.", 4455, SimDnsSd::txt({ "vid=Tarn", "id=0011223344556677", "process=1" }) } });
    const std::string arcTxt = SimDnsSd::txt({ "arcp_vers=2.8.9", "router_vers=4.0.0" });
    dnssd.setResolveAnswers("Rook-7", "_netaudio-arc._udp.", { { lo, "rook7.local.", 4440, arcTxt } });
    dnssd.announce(lo, "_netaudio-arc._udp.", "Rook-7");
    dnssd.announce(lo, "_netaudio-cmc._udp.", "Rook-7");
    pump(wapi_get_external_loop(w));
    ASSERT_EQ(found.name, "Rook-7");
    EXPECT_TRUE(found.withVendor);

    dr_device_config_t* config = dr_device_config_new(found.name.c_str());
    dr_device_t* d = nullptr;
    ASSERT_EQ(dr_device_open_with_config(set, config, &d), AUD_SUCCESS);
    pump(wapi_get_external_loop(w));
    ASSERT_EQ(dr_device_get_state(d), DR_DEVICE_STATE_RESOLVED);
    // count goes in as the capacity of a and comes back as the number of addresses written; only
    // the first is checked.
    unsigned count = 2;
    dr_device_address_t a[2] {};
    ASSERT_EQ(dr_device_get_addresses(d, &count, a), AUD_SUCCESS);
    EXPECT_EQ(a[0].ip, htonl(0x7f000001));
    // 4440 is the port of the _netaudio-arc answer, not the 4455 of the control record, so the
    // routing device resolved the media service.
    EXPECT_EQ(a[0].port, 4440);
    dr_device_close(d);
    dr_device_config_delete(config);

    // The device set goes first, then the browse, then the top-level object; a live reference
    // count of zero means every DNS-SD reference they opened was released.
    EXPECT_EQ(dr_devices_delete(set), AUD_SUCCESS);
    db_browse_delete(browse);
    wapi_delete(w);
    EXPECT_EQ(dnssd.liveReferences(), 0);
}

} // namespace
