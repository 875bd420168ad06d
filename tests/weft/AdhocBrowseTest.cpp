// The browse object and its ad-hoc DNS-SD browse over the scripted DNS-SD
// service, in both of its modes: a service with a shared connection, and
// one that behaves like Avahi's compatibility library.

#include "weft/browse/db_adhoc_browse.h"
#include "weft/browse/db_browse.h"

#include "sim/dnssd/SimDnsSd.h"
#include "tests/weft/DnsSdTestSupport.h"
#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace
{

using tarn::sim::SimDnsSd;
using Mode = SimDnsSd::Mode;

using weft_test::kArc;
// The control service type. The answer helpers and the expected browse strings use it alongside
// kArc.
const char* const kCmc = "_netaudio-cmc._udp.";
using weft_test::kIf;

// The identifier built from the text "Tarn". make uses it as the vendor filter, and the tests
// compare a found device's vendor id against it.
aud_id64_t makerId()
{
    aud_id64_t id {};
    aud_id64_from_text(&id, "Tarn");
    return id;
}

struct Seen
{
    std::string name;
    int value;
};

// Each test runs once per SimDnsSd mode. The destructor deletes the browse and then requires that
// no DNS-SD references and no loop sockets remain, so every test has to leave nothing open.
class Browse : public ::testing::TestWithParam<Mode>
{
protected:
    Browse() : dnssd(GetParam()) {}
    ~Browse() override
    {
        db_browse_delete(browse);
        EXPECT_EQ(dnssd.liveReferences(), 0);
        EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
    }

    // By default this uses the type mask 0x05 with the maker filter on. The context is set to this
    // fixture so the static onChanged can reach it. A failed db_browse_new returns its error and
    // leaves browse untouched.
    aud_error_t make(db_browse_types_t types = 0x05, bool filter = true)
    {
        const aud_error_t e = db_browse_new(env.env, types, &browse);
        if (e != AUD_SUCCESS)
            return e;
        db_browse_set_context(browse, this);
        db_browse_set_changed_callback(browse, &Browse::onChanged);
        if (filter)
        {
            const aud_id64_t id = makerId();
            db_browse_set_vendor_id_filter(browse, &id);
        }
        return AUD_SUCCESS;
    }

    // Records the device name and the change value for each report. When stopInCallback is set, it
    // also tries db_browse_stop from inside the callback and keeps the result for the test to
    // check.
    static void onChanged(db_browse_t* b, const db_browse_change_t* change, int value)
    {
        auto* self = static_cast<Browse*>(db_browse_get_context(b));
        self->seen.push_back({ change->device->name, value });
        if (self->stopInCallback)
            self->stopResult = db_browse_stop(b);
    }

    // Scripts the resolve reply for a control announcement: the host is "host-NAME.local.", the
    // port is 4455, and the TXT carries id, process, vid and cmcp_vers. hold is passed through,
    // and the tests pair a true value with releaseHeld.
    void answerControl(const std::string& name, uint32_t ifindex, const std::string& vid = "Tarn", uint16_t port = 4455,
                       bool hold = false)
    {
        dnssd.setResolveAnswers(name, kCmc,
                                { { ifindex, "host-" + name + ".local.", port,
                                    SimDnsSd::txt({ "id=0011223344556677", "process=3", "vid=" + vid, "cmcp_vers=1.2.3" }) } },
                                hold);
    }
    // Scripts the media resolve reply: port 4440 and a TXT with arcp, router version and router
    // info.
    void answerMedia(const std::string& name, uint32_t ifindex, uint16_t port = 4440, bool hold = false)
    {
        dnssd.setResolveAnswers(name, kArc,
                                { { ifindex, "host-" + name + ".local.", port,
                                    SimDnsSd::txt({ "arcp_vers=2.8.9", "router_vers=4.1.0", "router_info=Rook" }) } },
                                hold);
    }

    // A linear search of the browse tree by exact name. Returns nullptr when no device has that
    // name.
    db_browse_device_t* find(const std::string& name) const
    {
        for (uint32_t i = 0; i < db_browse_tree_get_count(&browse->tree); ++i)
            if (name == browse->tree.devices[i]->name)
                return browse->tree.devices[i];
        return nullptr;
    }
    // Lists names in the order the resolve calls were recorded. For example, "resolve ...
    // name=Unit-3 ..." yields "Unit-3". The tests use this to check resolve order.
    std::vector<std::string> resolvedNames() const
    {
        std::vector<std::string> out;
        for (const auto& l : dnssd.callsOf("resolve"))
        {
            // 5 is the length of "name=". If no space follows, find gives npos and substr keeps
            // the rest of the line.
            const auto a = l.find("name=") + 5;
            out.push_back(l.substr(a, l.find(' ', a) - a));
        }
        return out;
    }
    // These read the counts of the ad-hoc browse's running and queued resolves. They are only
    // valid after a successful start has created adhoc.
    uint32_t activeResolves() const { return browse->adhoc->active.count; }
    uint32_t pendingResolves() const { return browse->adhoc->pending_resolves.count; }

    weft_test::ManualClock clock;
    weft_test::LoopEnv env;
    SimDnsSd dnssd;
    db_browse_t* browse = nullptr;
    std::vector<Seen> seen;
    bool stopInCallback = false;
    aud_error_t stopResult = AUD_SUCCESS;
};

TEST_P(Browse, TypesAndBrowseStrings)
{
    db_browse_t* b = nullptr;
    // Masks 0 and 0x100 are refused, and b stays null.
    EXPECT_EQ(db_browse_new(env.env, 0, &b), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(db_browse_new(env.env, 0x100, &b), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(b, nullptr);

    // Media channels alone: no ad-hoc browse; starts and browses nothing.
    ASSERT_EQ(db_browse_new(env.env, 0x02, &b), AUD_SUCCESS);
    EXPECT_EQ(db_browse_start(b), AUD_SUCCESS);
    EXPECT_EQ(dnssd.callCount("browse"), 0);
    db_browse_delete(b);

    ASSERT_EQ(make(0x05, true), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    // Starting a second time while started is refused, not repeated.
    EXPECT_EQ(db_browse_start(browse), AUD_ERR_INVALIDSTATE);
    const auto calls = dnssd.callsOf("browse");
    ASSERT_EQ(calls.size(), 2u);
    if (GetParam() == Mode::Shared)
    {
        EXPECT_EQ(calls[0], "browse flags=0x4000 if=0 type=_netaudio-arc._udp.,Tarn domain=local");
        EXPECT_EQ(calls[1], "browse flags=0x4000 if=0 type=_netaudio-cmc._udp.,Tarn domain=local");
    }
    else
    {
        // No shared connection and no plain subtypes: plain types, flags 0.
        EXPECT_EQ(calls[0], "browse flags=0x0 if=0 type=_netaudio-arc._udp. domain=local");
        EXPECT_EQ(calls[1], "browse flags=0x0 if=0 type=_netaudio-cmc._udp. domain=local");
        // With no shared connection, each of the two browses has its own socket on the loop.
        EXPECT_EQ(dnssd.watchedSockets(env.loop()), 2);
    }
    EXPECT_EQ(db_browse_stop(browse), AUD_SUCCESS);
    dnssd.clearCalls();
    // Without the filter, and with types that have no handler mixed in.
    db_browse_set_vendor_id_filter(browse, nullptr);
    db_browse_delete(browse);
    browse = nullptr;
    // 0x3F still produces only the two browses, the same as 0x05.
    ASSERT_EQ(make(0x3F, false), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    const auto plain = dnssd.callsOf("browse");
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_NE(plain[0].find("type=_netaudio-arc._udp. "), std::string::npos);
    EXPECT_NE(plain[1].find("type=_netaudio-cmc._udp. "), std::string::npos);
}

TEST_P(Browse, SocketBudget)
{
    struct Case
    {
        db_browse_types_t types;
        uint32_t count;
        aud_error_t result;
        uint32_t resolves;
    };
    // Worked from the table: with 0x05, the number of resolves is count − 2 (20 → 18, 3 → 1). With
    // 0x45, it is count − 3 (4 → 1). A refused count leaves the default 16.
    const Case cases[] = {
        { 0x05, 2, AUD_ERR_INVALIDPARAMETER, 16 }, { 0x05, 3, AUD_SUCCESS, 1 }, { 0x05, 20, AUD_SUCCESS, 18 },
        { 0x45, 0, AUD_ERR_INVALIDPARAMETER, 16 }, { 0x45, 3, AUD_ERR_INVALIDPARAMETER, 16 },
        { 0x45, 4, AUD_SUCCESS, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        ASSERT_EQ(make(c.types), AUD_SUCCESS);
        EXPECT_EQ(db_browse_set_max_sockets(browse, c.count), c.result);
        ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
        EXPECT_EQ(db_adhoc_browse_get_max_resolves(browse->adhoc), c.resolves);
        // Once started, neither the socket budget nor a config can be changed.
        EXPECT_EQ(db_browse_set_max_sockets(browse, 20), AUD_ERR_INVALIDSTATE);
        db_browse_config_t cfg;
        db_browse_config_init(&cfg);
        EXPECT_EQ(db_browse_start_config(browse, &cfg), AUD_ERR_INVALIDSTATE);
        db_browse_delete(browse);
        browse = nullptr;
    }
    // Network counts outside 1..2.
    ASSERT_EQ(make(), AUD_SUCCESS);
    db_browse_config_t cfg;
    db_browse_config_init(&cfg);
    cfg.network_count = 3;
    EXPECT_EQ(db_browse_start_config(browse, &cfg), AUD_ERR_INVALIDPARAMETER);
    cfg.network_count = 0;
    EXPECT_EQ(db_browse_start_config(browse, &cfg), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(dnssd.liveReferences(), 0);
}

TEST_P(Browse, StartFailuresLeaveNothingOpen)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    if (GetParam() == Mode::Shared)
    {
        dnssd.failNext("create_connection", DT_DNSSD_ERR_UNKNOWN);
        EXPECT_EQ(db_browse_start(browse), AUD_ERR_DNSSDFAIL);
        EXPECT_EQ(dnssd.liveReferences(), 0);
        EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
    }
    // The second browse fails after the first was made.
    dnssd.clearCalls();
    ASSERT_EQ(dnssd.callCount("browse"), 0);
    dnssd.failNext("browse", DT_DNSSD_ERR_UNKNOWN);
    EXPECT_EQ(db_browse_start(browse), AUD_ERR_DNSSDFAIL);
    EXPECT_EQ(dnssd.liveReferences(), 0);
    EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
    // After the failure, the browse is back in its unstarted state, which is what allows the retry
    // below.
    EXPECT_EQ(browse->started, 0u);
    EXPECT_EQ(browse->adhoc->state, DB_ADHOC_STATE_IDLE);
    // And it can start afterwards.
    EXPECT_EQ(db_browse_start(browse), AUD_SUCCESS);
    EXPECT_GT(dnssd.liveReferences(), 0);
}

TEST_P(Browse, FindsMakerDevicesWithTheirValues)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 20), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    answerControl("Rook-1", kIf);
    answerMedia("Rook-1", kIf);
    // Media record first: on a service without subtypes it waits for the
    // control record to show the maker.
    dnssd.announce(kIf, kArc, "Rook-1");
    env.drain();
    // Without subtypes, the media record alone is not enough to add the device.
    if (GetParam() == Mode::AvahiLike)
        EXPECT_EQ(find("Rook-1"), nullptr);
    dnssd.announce(kIf, kCmc, "Rook-1");
    env.drain();
    db_browse_device_t* d = find("Rook-1");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->types_seen, 0x05u);
    // The target name is the resolved host without ".local.": "host-Rook-1.local." becomes
    // "host-Rook-1".
    EXPECT_STREQ(db_browse_device_get_target_name(d), "host-Rook-1");
    EXPECT_EQ(d->media.port, 4440);
    EXPECT_EQ(d->media.router_version.major, 4);
    EXPECT_STREQ(d->media.router_info, "Rook");
    EXPECT_EQ(d->conmon.port, 4455);
    ASSERT_NE(db_browse_device_get_vendor_id(d), nullptr);
    const aud_id64_t maker = makerId();
    EXPECT_TRUE(aud_id64_equal(db_browse_device_get_vendor_id(d), &maker));
    // These come from the control TXT: process=3, and the last byte of id=0011223344556677.
    EXPECT_EQ(db_browse_device_get_instance_id(d)->process_id, 3);
    EXPECT_EQ(db_browse_device_get_instance_id(d)->device_id.data[7], 0x77);
    // The interface of the first announcement is adopted as network 0.
    EXPECT_EQ(browse->adhoc->config.interface_indexes[0], kIf);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().value, DB_BROWSE_CHANGE_ADDED);
    EXPECT_EQ(dnssd.blockedCalls(), 0);

    if (GetParam() == Mode::AvahiLike)
    {
        // Another maker's device and one without a vid stay out.
        answerControl("Other", kIf, "Othr");
        answerMedia("Other", kIf);
        dnssd.announce(kIf, kCmc, "Other");
        dnssd.announce(kIf, kArc, "Other");
        dnssd.setResolveAnswers("NoVid", kCmc, { { kIf, "h.local.", 4455, SimDnsSd::txt({ "process=1" }) } });
        dnssd.announce(kIf, kCmc, "NoVid");
        env.drain();
        EXPECT_EQ(find("Other"), nullptr);
        EXPECT_EQ(find("NoVid"), nullptr);
    }

    // Port 0, a too long name and a control device without a TXT record
    // (null strings) are not added; a media device without one is, with zeros.
    dnssd.setResolveAnswers("Zero", kCmc, { { kIf, "z.local.", 0, SimDnsSd::txt({ "vid=Tarn" }) } });
    dnssd.announce(kIf, kCmc, "Zero");
    // Neither a 32-character name nor an empty name produces a device.
    dnssd.announce(kIf, kCmc, std::string(32, 'L'));
    dnssd.announce(kIf, kCmc, "");
    SimDnsSd::ResolveAnswer bare { kIf, "", 4460, "", 0, true };
    dnssd.setResolveAnswers("Bare", kCmc, { bare });
    dnssd.announce(kIf, kCmc, "Bare");
    env.drain();
    EXPECT_EQ(find("Zero"), nullptr);
    EXPECT_EQ(find("Bare"), nullptr);
    // Only Rook-1 is left. In AvahiLike mode, Other and NoVid were kept out as well.
    EXPECT_EQ(db_browse_tree_get_count(&browse->tree), 1u);
    if (GetParam() == Mode::Shared)
    {
        // In Shared mode, a media record without TXT is still added. Its port is taken, and its
        // versions stay zero.
        dnssd.setResolveAnswers("Bare", kArc, { bare });
        dnssd.announce(kIf, kArc, "Bare");
        env.drain();
        ASSERT_NE(find("Bare"), nullptr);
        EXPECT_EQ(find("Bare")->media.port, 4460);
        EXPECT_EQ(find("Bare")->media.arcp_version.major, 0);
    }
}

TEST_P(Browse, WithoutSubtypesTheControlRecordNamesTheMaker)
{
    if (GetParam() == Mode::Shared)
        GTEST_SKIP() << "the service's subtype browse is the filter there";
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 20), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    struct Case
    {
        const char* name;
        std::vector<std::string> txt;
        const char* host;
        bool kept;
    };
    // The maker's modules that announce no vendor id are known by their
    // host; a vendor id, when there is one, decides.
    const Case cases[] = {
        { "Maker", { "process=1", "vid=Tarn" }, "Other-Host.local.", true },
        { "NoVidDnt", { "process=2" }, "Tarn-DNT-0042.local.", true },
        { "ZeroVidDnt", { "process=3", "vid=" }, "Tarn-DNT-0043.local.", true },
        { "NoVidBare", { "process=4" }, "Tarn-DNT.local.", true },
        { "NoVidSeven", { "process=5" }, "Tarn-DNx-0044.local.", false },
        { "NoVidLower", { "process=6" }, "tarn-dnt-0045.local.", false },
        { "NoVidOther", { "process=7" }, "Weft-0046.local.", false },
        { "OtherVidDnt", { "process=8", "vid=Othr" }, "Tarn-DNT-0047.local.", false },
    };
    for (const Case& c : cases)
    {
        dnssd.setResolveAnswers(c.name, kCmc, { { kIf, c.host, 4455, SimDnsSd::txt(c.txt) } });
        dnssd.setResolveAnswers(c.name, kArc, { { kIf, c.host, 4440, SimDnsSd::txt({ "arcp_vers=2.8.9" }) } });
        // The media record first: it waits for the control record.
        dnssd.announce(kIf, kArc, c.name);
        dnssd.announce(kIf, kCmc, c.name);
    }
    env.drain();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const db_browse_device_t* d = find(c.name);
        EXPECT_EQ(d != nullptr, c.kept);
        if (d != nullptr)
            EXPECT_EQ(d->types_seen, 0x05u);
    }
    const db_browse_device_t* dnt = find("NoVidDnt");
    ASSERT_NE(dnt, nullptr);
    // ".local." is stripped from the host, as for the other devices.
    EXPECT_STREQ(db_browse_device_get_target_name(dnt), "Tarn-DNT-0042");
    // No vendor id was announced, so none is reported even though the device was kept.
    EXPECT_EQ(db_browse_device_get_vendor_id(dnt), nullptr);
    EXPECT_EQ(db_browse_device_get_instance_id(dnt)->process_id, 2);
}

TEST_P(Browse, AdoptionAndTheLoopbackSlot)
{
    const uint32_t lo = weft_test::loopbackIndex();
    ASSERT_NE(lo, 0u) << "the host lists no loopback interface";
    ASSERT_EQ(make(0x04), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    // The loopback is never adopted as network 0: it goes to its slot.
    answerControl("Local", lo);
    dnssd.announce(lo, kCmc, "Local");
    env.drain();
    EXPECT_EQ(browse->adhoc->config.interface_indexes[0], 0u);
    ASSERT_NE(find("Local"), nullptr);
    EXPECT_EQ(find("Local")->types_seen_loopback, 0x04u);
    // The first other interface is adopted; a third is ignored.
    answerControl("First", kIf);
    dnssd.announce(kIf, kCmc, "First");
    answerControl("Foreign", kIf + 1);
    dnssd.announce(kIf + 1, kCmc, "Foreign");
    env.drain();
    EXPECT_EQ(browse->adhoc->config.interface_indexes[0], kIf);
    ASSERT_NE(find("First"), nullptr);
    EXPECT_EQ(find("First")->types_seen_per_network[0], 0x04u);
    EXPECT_EQ(find("Foreign"), nullptr);
    // Only Local and First were resolved; Foreign, on a third interface, never reached a resolve.
    EXPECT_EQ(dnssd.callCount("resolve"), 2);

    // Two networks: an exact match of network 1 is not taken by network 0's adoption.
    db_browse_stop(browse);
    db_browse_config_t cfg;
    db_browse_config_init(&cfg);
    cfg.network_count = 2;
    // Network 1 is fixed at interface 9, while network 0 is left to adoption.
    cfg.interface_indexes[1] = 9;
    ASSERT_EQ(db_browse_start_config(browse, &cfg), AUD_SUCCESS);
    answerControl("Second", 9);
    dnssd.announce(9, kCmc, "Second");
    env.drain();
    ASSERT_NE(find("Second"), nullptr);
    EXPECT_EQ(find("Second")->types_seen_per_network[1], 0x04u);
    // Interface 9 matched network 1, so network 0 stays unadopted.
    EXPECT_EQ(browse->adhoc->config.interface_indexes[0], 0u);
}

TEST_P(Browse, ResolvesWithinTheBudgetInOrder)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 20), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i)
    {
        names.push_back("Unit-" + std::to_string(i));
        answerControl(names.back(), kIf, "Tarn", 4455, true);
        dnssd.announce(kIf, kCmc, names.back());
    }
    env.drain();
    // With a budget of 20 there are 18 resolves. The 20 held announcements leave 18 running and 2
    // queued, and resolving started in announcement order.
    EXPECT_EQ(activeResolves(), 18u);
    EXPECT_EQ(pendingResolves(), 2u);
    EXPECT_EQ(resolvedNames(), std::vector<std::string>(names.begin(), names.begin() + 18));
    // Releasing the first 18 lets the 2 queued resolves start, so all 20 names appear in order.
    // The second release completes those 2.
    dnssd.releaseHeld();
    env.drain();
    EXPECT_EQ(resolvedNames(), names);
    dnssd.releaseHeld();
    env.drain();
    EXPECT_EQ(db_browse_tree_get_count(&browse->tree), 20u);
    EXPECT_EQ(activeResolves(), 0u);
    EXPECT_EQ(pendingResolves(), 0u);

    // Budget 3: one resolve at a time.
    db_browse_delete(browse);
    browse = nullptr;
    dnssd.clearCalls();
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_set_max_sockets(browse, 3), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    for (int i = 0; i < 3; ++i)
        dnssd.announce(kIf, kCmc, names[static_cast<size_t>(i)]);
    env.drain();
    // A budget of 3 gives 3 − 2 = 1 resolve, so two of the three announcements wait.
    EXPECT_EQ(activeResolves(), 1u);
    EXPECT_EQ(pendingResolves(), 2u);
}

TEST_P(Browse, WrongInterfaceTimesOutAndReconfirms)
{
    ASSERT_EQ(make(0x04), AUD_SUCCESS);
    db_browse_config_t cfg;
    db_browse_config_init(&cfg);
    cfg.interface_indexes[0] = kIf;
    ASSERT_EQ(db_browse_start_config(browse, &cfg), AUD_SUCCESS);
    answerControl("Late", kIf + 1);
    dnssd.announce(kIf, kCmc, "Late");
    env.drain();
    EXPECT_EQ(find("Late"), nullptr);
    EXPECT_EQ(activeResolves(), 1u);
    // The resolve is still running at 29 s and gone at 30.001 s, so its timeout falls between the
    // two.
    clock.advanceMs(29000);
    env.drain();
    EXPECT_EQ(activeResolves(), 1u);
    clock.advanceMs(1001);
    env.drain();
    EXPECT_EQ(activeResolves(), 0u);
    const auto reconfirms = dnssd.callsOf("reconfirm_record");
    // Only the Shared service issues a reconfirm for the timed-out record; the AvahiLike one
    // issues none.
    if (GetParam() == Mode::Shared)
    {
        ASSERT_EQ(reconfirms.size(), 1u);
        // The PTR record is named after the type; its data is the instance.
        EXPECT_EQ(reconfirms[0], "reconfirm_record flags=0x0 if=5 name=_netaudio-cmc._udp.local. type=12 class=1 rdlen=31");
    }
    else
    {
        EXPECT_TRUE(reconfirms.empty());
    }
    // A new announcement starts a new resolve.
    answerControl("Late", kIf);
    // The withdraw followed by a fresh announce is what counts as a new announcement here.
    dnssd.withdraw(kIf, kCmc, "Late");
    dnssd.announce(kIf, kCmc, "Late");
    env.drain();
    EXPECT_NE(find("Late"), nullptr);
}

TEST_P(Browse, RemovalsCountAnnouncementsAndCancelOnlyTheirType)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    answerControl("Dual", kIf);
    // Two announcements of the same record lead to one resolve. They also take two withdrawals
    // before the device is removed.
    dnssd.announce(kIf, kCmc, "Dual", 2); // once per IP protocol
    env.drain();
    EXPECT_EQ(dnssd.callCount("resolve"), 1);
    ASSERT_NE(find("Dual"), nullptr);
    dnssd.withdraw(kIf, kCmc, "Dual");
    env.drain();
    EXPECT_NE(find("Dual"), nullptr);
    dnssd.withdraw(kIf, kCmc, "Dual");
    env.drain();
    EXPECT_EQ(find("Dual"), nullptr);
    EXPECT_EQ(seen.back().value, DB_BROWSE_CHANGE_REMOVED);

    // A removal of the media record cancels its own resolve, not the control one.
    const int refsBefore = dnssd.liveReferences();
    answerControl("Pair", kIf, "Tarn", 4455, true);
    answerMedia("Pair", kIf, 4440, true);
    dnssd.announce(kIf, kCmc, "Pair");
    dnssd.announce(kIf, kArc, "Pair");
    env.drain();
    EXPECT_EQ(activeResolves(), 2u);
    dnssd.withdraw(kIf, kArc, "Pair");
    env.drain();
    ASSERT_EQ(activeResolves(), 1u);
    // The remaining resolve is the control record's.
    EXPECT_EQ(static_cast<db_resolve_t*>(browse->adhoc->active.first->owner)->type_index, 2u);
    // The one extra reference is the held control resolve.
    EXPECT_EQ(dnssd.liveReferences(), refsBefore + 1);
    dnssd.releaseHeld();
    env.drain();
    ASSERT_NE(find("Pair"), nullptr);
    // The media resolve was cancelled, so only the control type is recorded for Pair.
    EXPECT_EQ(find("Pair")->types_seen, 0x04u);
}

TEST_P(Browse, ErrorsTearDownAndNullArgumentsAreChecked)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    // An error reply with null strings is logged and dropped.
    dnssd.browseError(DT_DNSSD_ERR_UNKNOWN);
    env.drain();
    // A browse error does not stop browsing.
    EXPECT_EQ(browse->adhoc->state, DB_ADHOC_STATE_BROWSING);
    SimDnsSd::ResolveAnswer failed { kIf, "", 0, "", DT_DNSSD_ERR_UNKNOWN, true };
    dnssd.setResolveAnswers("Err", kCmc, { failed });
    dnssd.announce(kIf, kCmc, "Err");
    env.drain();
    // A failed resolve ends its resolve and adds no device.
    EXPECT_EQ(activeResolves(), 0u);
    EXPECT_EQ(find("Err"), nullptr);

    // A failing ProcessResult leaves nothing watched and nothing spinning.
    answerControl("Any", kIf);
    dnssd.announce(kIf, kCmc, "Any");
    dnssd.failNext("process_result", DT_DNSSD_ERR_UNKNOWN);
    env.drain();
    // A failed process_result tears the whole ad-hoc browse down to idle. Nothing is left watched
    // or queued, so a loop pass finds nothing to run.
    EXPECT_EQ(browse->adhoc->state, DB_ADHOC_STATE_IDLE);
    EXPECT_EQ(dnssd.liveReferences(), 0);
    EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
    EXPECT_EQ(env.pass(), 0);
    EXPECT_EQ(dnssd.blockedCalls(), 0);
}

TEST_P(Browse, StopReportsAndCallbackRules)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    for (const char* n : { "A", "B" })
    {
        answerControl(n, kIf);
        dnssd.announce(kIf, kCmc, n);
    }
    env.drain();
    ASSERT_EQ(db_browse_tree_get_count(&browse->tree), 2u);
    // Stop from the changed callback is refused.
    stopInCallback = true;
    answerControl("C", kIf);
    dnssd.announce(kIf, kCmc, "C");
    env.drain();
    // Stopping from inside the changed callback is refused. The stop attempted while C is added
    // returns an invalid-state error.
    EXPECT_EQ(stopResult, AUD_ERR_INVALIDSTATE);
    stopInCallback = false;

    // The ad-hoc browse's own stop may report; the browse's never does.
    seen.clear();
    // The second argument asks for reports, giving one per device: A, B and C make 3.
    db_adhoc_browse_stop(browse->adhoc, 1);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(dnssd.liveReferences(), 0);
    seen.clear();
    // The browse's own stop reports nothing, and a second stop in a row also succeeds.
    ASSERT_EQ(db_browse_stop(browse), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    dnssd.announce(kIf, kCmc, "A");
    env.drain();
    seen.clear();
    EXPECT_EQ(db_browse_stop(browse), AUD_SUCCESS);
    EXPECT_EQ(db_browse_stop(browse), AUD_SUCCESS);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(db_browse_tree_get_count(&browse->tree), 0u);
    EXPECT_EQ(dnssd.liveReferences(), 0);
    EXPECT_EQ(dnssd.watchedSockets(env.loop()), 0);
}

TEST_P(Browse, StartStopCyclesLeaveNothingBehind)
{
    const int fds = weft_test::countOpenFds();
    for (int cycle = 0; cycle < 5; ++cycle)
    {
        ASSERT_EQ(make(), AUD_SUCCESS);
        ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
        // Even cycles hold the control resolve, so stop and delete run both with and without a
        // resolve in flight. The file descriptor count has to come back to where it started.
        answerControl("Cycle", kIf, "Tarn", 4455, cycle % 2 == 0);
        dnssd.announce(kIf, kCmc, "Cycle");
        dnssd.announce(kIf, kArc, "Cycle");
        env.drain();
        db_browse_stop(browse);
        ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
        db_browse_delete(browse);
        browse = nullptr;
        EXPECT_EQ(dnssd.liveReferences(), 0);
    }
    env.drain();
    EXPECT_EQ(weft_test::countOpenFds(), fds);
}

// Drives the loop by hand: copy the read set, poll it with a zero timeout, dispatch, and finish.
// Three announcements on ready sockets must queue a single deferred pass; drain then finishes the
// work.
TEST_P(Browse, ReadySocketsQueueOneDeferredPass)
{
    ASSERT_EQ(make(), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    answerControl("One", kIf);
    answerMedia("Two", kIf);
    dnssd.announce(kIf, kCmc, "One");
    dnssd.announce(kIf, kArc, "Two");
    dnssd.announce(kIf, kCmc, "Three");
    fd_set set;
    FD_ZERO(&set);
    int nfds = 0;
    ASSERT_EQ(aud_event_loop_copy_set(env.loop(), AUD_WATCH_READ, &nfds, &set), AUD_SUCCESS);
    timeval tv { 0, 0 };
    ASSERT_GE(select(nfds, &set, nullptr, nullptr, &tv), 1);
    ASSERT_EQ(aud_event_loop_dispatch_set(env.loop(), AUD_WATCH_READ, nfds, &set), AUD_SUCCESS);
    ASSERT_EQ(aud_event_loop_finish_dispatch(env.loop()), AUD_SUCCESS);
    unsigned count = 0;
    ASSERT_EQ(aud_deferred_queue_run(aud_event_loop_get_deferred_queue(env.loop()), env.loop(),
                                     AUD_DEFERRED_REASON_RUN, &count),
              AUD_SUCCESS);
    EXPECT_EQ(count, 1u);
    env.drain();
    EXPECT_NE(find("One"), nullptr);
    EXPECT_EQ(dnssd.blockedCalls(), 0);
}

TEST_P(Browse, NamesFromTheNetworkCannotForgeLogLines)
{
    weft_test::LogRecorder recorder;
    recorder.attach(aud_env_get_log(env.env), AUD_LOG_DEBUG);
    ASSERT_EQ(make(0x04), AUD_SUCCESS);
    ASSERT_EQ(db_browse_start(browse), AUD_SUCCESS);
    dnssd.announce(kIf, kCmc, "Evil\nERROR: forged");
    env.drain();
    bool seenName = false;
    for (const auto& r : recorder.records)
    {
        EXPECT_EQ(r.text.find("\nERROR: forged"), std::string::npos) << r.text;
        // The newline in the name reaches the log escaped as \x0a, so it cannot start a separate
        // log line.
        seenName |= r.text.find("Evil\\x0aERROR: forged") != std::string::npos;
    }
    EXPECT_TRUE(seenName);
    // The browse is deleted while the recorder is still attached. The callback is detached before
    // the recorder goes out of scope.
    db_browse_delete(browse);
    browse = nullptr;
    aud_log_set_callback(aud_env_get_log(env.env), nullptr, nullptr);
}

// The two modes give the test names the suffixes Shared and AvahiLike.
INSTANTIATE_TEST_SUITE_P(BothServices, Browse, ::testing::Values(Mode::Shared, Mode::AvahiLike),
                         [](const ::testing::TestParamInfo<Mode>& i) {
                             return i.param == Mode::Shared ? std::string("Shared") : std::string("AvahiLike");
                         });

} // namespace
