/*
 * Tests the interface list against a fake link provider. Each test fills the fake's links, IPv4
 * entries and system indexes, and aud_interface_list_with_env turns them into records. The tests
 * check each record's kind, speed, link state, index, address and MAC. The same fake backs the
 * lookups by index and by loopback, request resolution and the visibility check. The fixture
 * installs one fake for a whole test, while the table test installs a new one per row; one test
 * runs against the real host and checks only the loopback record.
 */
#include "weft/aud_env.h"
#include "weft/aud_interface.h"
#include "weft/aud_log.h"

#include "platform/net/FakeLinkProvider.h"
#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <string>
#include <vector>

namespace
{

using tarn::net::FakeLinkProvider;
using tarn::net::LinkEntry;
using tarn::net::MediumType;
namespace subtype = tarn::net::subtype;

// Flags of a healthy broadcast link; link() defaults to them, and tests give them to non-candidate
// links so that only the type decides.
constexpr uint32_t upRunning = IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST;

// Lists through the env-taking entry point and copies the records out before freeing the array, so
// callers never hold library memory; `expected` lets failure cases reuse the same checks.
std::vector<aud_interface_t> listAll(aud_env_t* env = nullptr, aud_error_t expected = AUD_SUCCESS)
{
    // Non-null, non-zero starting values prove that the call overwrites both outputs, including on
    // failure and on an empty list.
    aud_interface_t* list = reinterpret_cast<aud_interface_t*>(1);
    unsigned count = 99;
    EXPECT_EQ(aud_interface_list_with_env(env, &list, &count), expected);
    // With count 0 this builds an empty vector from the null pointer that the next check requires.
    std::vector<aud_interface_t> out(list, list + count);
    if (count == 0)
        EXPECT_EQ(list, nullptr);
    aud_interface_list_free(list);
    return out;
}

// Dotted IPv4 text for comparisons; any other family prints "unset" instead.
std::string dotted(const aud_sockaddr_t& a)
{
    char buf[AUD_INET_TEXT_SIZE];
    return a.in.family == AUD_AF_INET ? aud_inet_to_text(a.in.addr, buf, sizeof buf) : "unset";
}

// One link per row; what the list makes of it.
struct KindRow
{
    // Row label shown by SCOPED_TRACE when an expectation fails.
    const char* what;
    LinkEntry link;
    // Whether the link appears in the list at all; when false, the remaining fields are not
    // checked.
    bool listed;
    uint32_t kind;
    uint32_t speed;
    uint32_t linkUp;
};

// Builds a link with index 7 and a fixed MAC, which the table loop checks on every listed row.
LinkEntry link(const char* name, uint32_t type, uint32_t flags = upRunning)
{
    LinkEntry e;
    e.name = name;
    e.type = type;
    e.flags = flags;
    e.index = 7;
    e.mac = { 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
    return e;
}

// An Ethernet link whose media report carries the supported subtypes, the active one, and whether
// the status is valid and active.
LinkEntry ethernet(const char* name, std::vector<uint32_t> supported, uint32_t active, bool statusValid = true,
                   bool statusActive = true)
{
    LinkEntry e = link(name, tarn::net::linkTypeEthernet);
    e.media.supported = std::move(supported);
    e.media.activeSubtype = active;
    e.media.statusValid = statusValid;
    e.media.statusActive = statusActive;
    return e;
}

// Applies a captureless lambda to a copy and returns it, so a table row can change one field of a
// built link.
LinkEntry with(LinkEntry e, void (*change)(LinkEntry&))
{
    change(e);
    return e;
}

TEST(WeftInterfaceList, KindRules)
{
    // Read across the rows: loopback, VLAN, aggregate and bridge links are listed, while other
    // link types, hidden links and failed media queries are not. An Ethernet link with no
    // supported subtype, or one past the table, lists as OTHER, yet its speed follows the active
    // subtype (empty list, 10G active: OTHER at 10000). The internal-link row, whose only change
    // is its MAC, the awd and p2p wireless links and other media list as UNUSABLE. A non-Ethernet
    // active medium zeroes speed and link_up but keeps the ETHERNET kind.
    const KindRow rows[] = {
        { "loopback", link("lo0", tarn::net::linkTypeLoopback, IFF_UP | IFF_RUNNING | IFF_LOOPBACK), true,
          AUD_INTERFACE_KIND_LOOPBACK, 0, 1 },
        { "vlan", link("vlan0", tarn::net::linkTypeVlan), true, AUD_INTERFACE_KIND_OTHER, 0, 1 },
        { "aggregate", link("bond0", tarn::net::linkTypeAggregate), true, AUD_INTERFACE_KIND_OTHER, 0, 1 },
        { "bridge", link("bridge0", tarn::net::linkTypeBridge), true, AUD_INTERFACE_KIND_OTHER, 0, 1 },
        { "bridge down", link("bridge1", tarn::net::linkTypeBridge, IFF_UP), true, AUD_INTERFACE_KIND_OTHER, 0, 0 },
        { "other type", link("tun0", tarn::net::linkTypeOther), false, 0, 0, 0 },
        { "internal link", with(ethernet("en9", { subtype::t1000 }, subtype::t1000),
                                [](LinkEntry& e) { e.mac = { 0xac, 0xde, 0x48, 0x00, 0x11, 0x22 }; }),
          true, AUD_INTERFACE_KIND_UNUSABLE, 0, 0 },
        { "hidden", with(ethernet("en8", { subtype::t1000 }, subtype::t1000), [](LinkEntry& e) { e.visible = false; }),
          false, 0, 0, 0 },
        { "wired gigabit", ethernet("en0", { subtype::t10, subtype::tx100, subtype::t1000 }, subtype::t1000), true,
          AUD_INTERFACE_KIND_ETHERNET, 1000, 1 },
        { "wired 2.5G", ethernet("en0", { subtype::t2500 }, subtype::t2500), true, AUD_INTERFACE_KIND_ETHERNET, 2500,
          1 },
        { "wired 10 Mbit", ethernet("en0", { subtype::t10 }, subtype::t10), true, AUD_INTERFACE_KIND_ETHERNET, 10, 1 },
        { "no supported subtype", ethernet("en0", {}, subtype::t10g), true, AUD_INTERFACE_KIND_OTHER, 10000, 1 },
        { "subtype beyond the table", ethernet("en0", { 24 }, 24), true, AUD_INTERFACE_KIND_OTHER, 0, 1 },
        { "unknown medium, no status", ethernet("en0", {}, subtype::none, false), true, AUD_INTERFACE_KIND_OTHER, 0,
          0 },
        { "no status, speed known", ethernet("en0", { subtype::tx100 }, subtype::tx100, false), true,
          AUD_INTERFACE_KIND_ETHERNET, 100, 1 },
        { "status inactive", ethernet("en0", { subtype::t1000 }, subtype::t1000, true, false), true,
          AUD_INTERFACE_KIND_ETHERNET, 1000, 0 },
        { "not running", with(ethernet("en0", { subtype::t1000 }, subtype::t1000),
                              [](LinkEntry& e) { e.flags = IFF_UP | IFF_MULTICAST; }),
          true, AUD_INTERFACE_KIND_ETHERNET, 1000, 0 },
        { "active medium not Ethernet",
          with(ethernet("en0", { subtype::t1000 }, subtype::t1000),
               [](LinkEntry& e) { e.media.activeType = MediumType::other; }),
          true, AUD_INTERFACE_KIND_ETHERNET, 0, 0 },
        { "wireless", with(ethernet("en1", {}, subtype::none), [](LinkEntry& e) { e.media.current = MediumType::wireless; }),
          true, AUD_INTERFACE_KIND_WIRELESS, 0, 1 },
        { "wireless awd", with(ethernet("awd0", {}, subtype::none),
                               [](LinkEntry& e) { e.media.current = MediumType::wireless; }),
          true, AUD_INTERFACE_KIND_UNUSABLE, 0, 0 },
        { "wireless p2p", with(ethernet("p2p0", {}, subtype::none),
                               [](LinkEntry& e) { e.media.current = MediumType::wireless; }),
          true, AUD_INTERFACE_KIND_UNUSABLE, 0, 0 },
        { "other medium", with(ethernet("en2", { subtype::t1000 }, subtype::t1000),
                               [](LinkEntry& e) { e.media.current = MediumType::other; }),
          true, AUD_INTERFACE_KIND_UNUSABLE, 0, 0 },
        { "media query failed", with(ethernet("en5", {}, subtype::none), [](LinkEntry& e) { e.media.error = EIO; }),
          false, 0, 0, 0 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // A new fake per row, installed for this iteration only, so each list sees exactly one
        // link.
        FakeLinkProvider fake;
        tarn::net::ScopedLinkProvider scoped(fake);
        fake.links.push_back(row.link);
        const auto list = listAll();
        // ASSERT ends this row before list[0] is read when the count is wrong.
        ASSERT_EQ(list.size(), row.listed ? 1u : 0u);
        if (!row.listed)
            continue;
        const aud_interface_t& rec = list[0];
        EXPECT_EQ(std::string(rec.name), row.link.name);
        EXPECT_EQ(rec.kind, row.kind);
        EXPECT_EQ(rec.speed, row.speed);
        EXPECT_EQ(rec.link_up, row.linkUp);
        EXPECT_EQ(rec.index, 7u);
        // loopback and multicast mirror the row's flag bits; the loopback row lacks IFF_MULTICAST,
        // so it expects multicast 0.
        EXPECT_EQ(rec.loopback, (row.link.flags & IFF_LOOPBACK) != 0 ? 1u : 0u);
        EXPECT_EQ(rec.multicast, (row.link.flags & IFF_MULTICAST) != 0 ? 1u : 0u);
        EXPECT_EQ(std::memcmp(rec.mac, row.link.mac.data(), 6), 0);
    }
}

// Fixture that installs one fake provider for a whole test.
class WeftInterfaceFake : public testing::Test
{
protected:
    FakeLinkProvider fake;
    // Declared after fake, so it is built from an already constructed fake and destroyed before
    // it.
    tarn::net::ScopedLinkProvider scoped { fake };
};

TEST_F(WeftInterfaceFake, MediaFailureIsLoggedAndLeavesTheOthers)
{
    fake.addEthernet("en0", 4, { subtype::t1000 }, subtype::t1000);
    LinkEntry& bad = fake.addEthernet("en5", 5, {}, subtype::none);
    // Only this link's media query fails; en0 before it and lo0 after it must still be listed, in
    // order.
    bad.media.error = EOPNOTSUPP;
    fake.addLink("lo0", tarn::net::linkTypeLoopback, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, 1);

    aud_env_t* env = nullptr;
    // The env needs the log option so that the failure has a log for the recorder to attach to.
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
    weft_test::LogRecorder recorder;
    recorder.attach(env->log);
    const auto list = listAll(env);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_STREQ(list[0].name, "en0");
    EXPECT_STREQ(list[1].name, "lo0");
    // Exactly one record: the dropped link warns once and the good links log nothing.
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].level, AUD_LOG_WARNING);
    EXPECT_EQ(recorder.records[0].text,
              "aud_interface_list_with_env: couldn't get media interface properties for 'en5': "
              "operation not supported (9)");
    aud_env_delete(env);
}

TEST_F(WeftInterfaceFake, AtMost32CandidatesAreTaken)
{
    // 40 pairs give 80 links, with a tun link before each Ethernet link.
    for (int i = 0; i < 40; ++i)
    {
        // Non-candidates in between do not count.
        fake.addLink("tun" + std::to_string(i), tarn::net::linkTypeOther, upRunning, 100 + i);
        fake.addEthernet("en" + std::to_string(i), 1 + i, { subtype::t1000 }, subtype::t1000);
    }
    auto list = listAll();
    // Only the Ethernet links count toward 32, so en0 to en31 are listed even though 64 links come
    // before en32.
    ASSERT_EQ(list.size(), 32u);
    EXPECT_STREQ(list[0].name, "en0");
    EXPECT_STREQ(list[31].name, "en31");

    // An interface dropped for its media is not replaced by the 33rd.
    fake.links[2 * 3 + 1].media.error = EIO;
    list = listAll();
    // Links alternate tunN and enN, so index 2*3+1 is en3. With it dropped the list holds 31
    // records and still ends at en31, so the limit counts candidates before their media are read.
    ASSERT_EQ(list.size(), 31u);
    EXPECT_STREQ(list[30].name, "en31");
}

TEST_F(WeftInterfaceFake, AddressesComeFromTheFirstIpv4EntryOfTheName)
{
    fake.addEthernet("en0", 4, { subtype::t1000 }, subtype::t1000);
    fake.addEthernet("en1", 5, { subtype::t1000 }, subtype::t1000);
    const std::string longName(70, 'x');
    // A 70-character name, longer than a record's name field.
    fake.addEthernet(longName, 6, { subtype::t1000 }, subtype::t1000);
    fake.addIpv4("en0", "192.168.1.10", "255.255.255.0");
    fake.addIpv4("en0", "10.0.0.1", "255.0.0.0");
    // Names are compared on the 63 characters a record holds.
    fake.addIpv4(longName.substr(0, 63) + "y", "172.16.0.1", "255.255.0.0");
    const auto list = listAll();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(dotted(list[0].address), "192.168.1.10");
    EXPECT_EQ(dotted(list[0].netmask), "255.255.255.0");
    // No IPv4 address: both unset.
    EXPECT_EQ(list[1].address.sa.family, AUD_AF_UNSET);
    EXPECT_EQ(list[1].netmask.sa.family, AUD_AF_UNSET);
    // The record keeps the first 63 of the 70 characters, and that cut name matched the address
    // entry ending in y.
    EXPECT_EQ(std::string(list[2].name), longName.substr(0, 63));
    EXPECT_EQ(dotted(list[2].address), "172.16.0.1");
}

TEST_F(WeftInterfaceFake, IndexFallsBackToTheSystemIndexForTheName)
{
    // Index 0 on the link makes the record take the index from the fake's name-to-index map, 12
    // here.
    fake.addEthernet("en0", 0, { subtype::t1000 }, subtype::t1000);
    fake.indexes["en0"] = 12;
    const auto list = listAll();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 12u);
}

TEST_F(WeftInterfaceFake, FailuresAndEmptyLists)
{
    // No candidate: an empty list and success.
    fake.addLink("tun0", tarn::net::linkTypeOther, upRunning, 3);
    EXPECT_TRUE(listAll().empty());
    // The provider's own failure maps EACCES to AUD_ERR_ACCES, and listAll still requires an
    // empty, null list.
    fake.listError = EACCES;
    EXPECT_TRUE(listAll(nullptr, AUD_ERR_ACCES).empty());
    aud_interface_t* list = nullptr;
    unsigned count = 0;
    // A null output pointer of either kind is rejected before anything is listed.
    EXPECT_EQ(aud_interface_list(nullptr, &count), AUD_ERR_INVALIDPARAMETER);
    EXPECT_EQ(aud_interface_list(&list, nullptr), AUD_ERR_INVALIDPARAMETER);
    // Freeing a null list is accepted.
    aud_interface_list_free(nullptr);
}

TEST_F(WeftInterfaceFake, Visibility)
{
    fake.addEthernet("en0", 4, {}, 0);
    // Visibility follows the link's visible flag; unknown names and a null name read as 0.
    fake.addEthernet("en1", 5, {}, 0).visible = false;
    EXPECT_EQ(aud_interface_is_visible("en0"), 1);
    EXPECT_EQ(aud_interface_is_visible("en1"), 0);
    EXPECT_EQ(aud_interface_is_visible("en7"), 0);
    EXPECT_EQ(aud_interface_is_visible(nullptr), 0);
}

TEST_F(WeftInterfaceFake, LookupsAndRequests)
{
    fake.addEthernet("en0", 4, { subtype::t1000 }, subtype::t1000);
    fake.addLink("lo0", tarn::net::linkTypeLoopback, IFF_UP | IFF_RUNNING | IFF_LOOPBACK, 1);
    fake.addIpv4("lo0", "127.0.0.1", "255.0.0.0");

    aud_interface_t rec {};
    ASSERT_EQ(aud_interface_find_by_index(&rec, 4), AUD_SUCCESS);
    EXPECT_STREQ(rec.name, "en0");
    // A null record pointer is accepted, and the call still reports the match.
    EXPECT_EQ(aud_interface_find_by_index(nullptr, 1), AUD_SUCCESS);
    EXPECT_EQ(aud_interface_find_by_index(&rec, 99), AUD_ERR_NOTFOUND);
    ASSERT_EQ(aud_interface_find_loopback(&rec), AUD_SUCCESS);
    EXPECT_STREQ(rec.name, "lo0");
    EXPECT_EQ(dotted(rec.address), "127.0.0.1");
    EXPECT_EQ(aud_interface_find_loopback(nullptr), AUD_ERR_INVALIDPARAMETER);

    // Five requests cover a name lookup, an index lookup, an unknown name, an already matched
    // request and unrecognised flags.
    aud_interface_request_t req[5] {};
    req[0].flags = AUD_INTERFACE_REQUEST_BY_NAME;
    // Name lookups fill in the index and index lookups fill in the name, as the checks below show.
    std::strcpy(req[0].name, "lo0");
    req[1].flags = AUD_INTERFACE_REQUEST_BY_INDEX;
    req[1].index = 4;
    req[2].flags = AUD_INTERFACE_REQUEST_BY_NAME;
    std::strcpy(req[2].name, "en7");
    // Resolved before: kept as it is.
    req[3].flags = AUD_INTERFACE_REQUEST_MATCHED;
    std::strcpy(req[3].name, "en0");
    req[3].index = 4;
    // 9 is neither lookup flag; the request ends with flags 0.
    req[4].flags = 9;
    req[4].index = 4;
    ASSERT_EQ(aud_interface_resolve_list(req, 5), AUD_SUCCESS);
    EXPECT_EQ(req[0].flags, AUD_INTERFACE_REQUEST_MATCHED);
    EXPECT_EQ(req[0].index, 1u);
    EXPECT_EQ(req[1].flags, AUD_INTERFACE_REQUEST_MATCHED);
    EXPECT_STREQ(req[1].name, "en0");
    // An unmatched name is reset to flags 0, yet the call as a whole still succeeds.
    EXPECT_EQ(req[2].flags, 0u);
    EXPECT_EQ(req[3].flags, AUD_INTERFACE_REQUEST_MATCHED);
    EXPECT_EQ(req[3].index, 4u);
    EXPECT_EQ(req[4].flags, 0u);
    EXPECT_EQ(aud_interface_resolve_list(nullptr, 1), AUD_ERR_INVALIDPARAMETER);
    // A null array or a zero count is rejected.
    EXPECT_EQ(aud_interface_resolve_list(req, 0), AUD_ERR_INVALIDPARAMETER);

    fake.links.clear();
    EXPECT_EQ(aud_interface_find_loopback(&rec), AUD_ERR_NOTFOUND);
    // With no links left, even req[0], matched by the earlier call, makes the call report
    // NOTFOUND.
    EXPECT_EQ(aud_interface_resolve_list(req, 1), AUD_ERR_NOTFOUND);
}

// On the real host only the loopback record is certain.
TEST(WeftInterfaceHost, FindsTheLoopbackWith127001)
{
    aud_interface_t rec {};
    // Assumes a host whose loopback is named lo.
    ASSERT_EQ(aud_interface_find_loopback(&rec), AUD_SUCCESS);
    EXPECT_STREQ(rec.name, "lo");
    EXPECT_EQ(rec.kind, AUD_INTERFACE_KIND_LOOPBACK);
    EXPECT_EQ(rec.link_up, 1u);
    EXPECT_EQ(rec.loopback, 1u);
    EXPECT_EQ(rec.index, if_nametoindex("lo"));
    EXPECT_EQ(dotted(rec.address), "127.0.0.1");
    EXPECT_EQ(dotted(rec.netmask), "255.0.0.0");

    aud_interface_t byIndex {};
    // The index found for lo must lead back to lo, tying both lookups to the same host data.
    ASSERT_EQ(aud_interface_find_by_index(&byIndex, rec.index), AUD_SUCCESS);
    EXPECT_STREQ(byIndex.name, "lo");

    aud_interface_request_t req {};
    req.flags = AUD_INTERFACE_REQUEST_BY_NAME;
    std::strcpy(req.name, "lo");
    ASSERT_EQ(aud_interface_resolve_list(&req, 1), AUD_SUCCESS);
    EXPECT_EQ(req.flags, AUD_INTERFACE_REQUEST_MATCHED);
    EXPECT_EQ(req.index, rec.index);
    EXPECT_EQ(aud_interface_is_visible("lo"), 1);
}

} // namespace
