// The Weft transport's search over the scripted DNS-SD service and the
// simulated ConMon server: which devices become connections, their
// addresses, the ConMon requests, failures and the contract.

#include "tests/weft_transport/WeftRig.h"

#include "device/SysExCodec.h"
#include "weft_transport/LibraryLines.h"

#include "weft/aud_env.h"
#include "weft/aud_log.h"
#include "weft/wapi.h"

#include <algorithm>

using namespace weft_rig;

namespace weft_rig
{
std::vector<uint8_t> readRequest(uint16_t start, uint16_t count)
{
    uint8_t out[64];
    const size_t n = tarn::sysex::BuildShortReadRequest(start, count, out);
    return std::vector<uint8_t>(out, out + n);
}
} // namespace weft_rig

namespace
{

std::vector<std::string> recordNames(CMidiWeft& weft, uint16_t count)
{
    std::vector<std::string> names;
    for (uint16_t i = 0; i < count; ++i)
    {
        WeftDeviceRecord r;
        EXPECT_TRUE(weft.GetRecord(i, r));
        names.emplace_back(r.name);
    }
    return names;
}

TEST(WeftSearch, FoundTableRules)
{
    WEFT_NEEDS_NAMESPACE();
    struct Device
    {
        std::string name;
        std::string vendor = "Tarn"; // "" = no vid in the TXT
        std::string target = "Tarn-DNT-0001";
        bool mediaFirst = false;
    };
    struct Case
    {
        const char* what;
        std::vector<Device> devices;
        std::vector<std::string> excluded;
        std::vector<std::string> expected; // empty with expectedCount: only the count
        size_t expectedCount;
    };
    std::vector<Device> seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen.push_back({ "Unit-" + std::string(1, char('A' + i)) });
    std::vector<Device> othersFirst;
    for (int i = 0; i < 16; ++i)
        othersFirst.push_back({ "Other-" + std::to_string(i), "Othr" });
    othersFirst.push_back({ "Ours", "Tarn" });

    const std::vector<Case> cases = {
        { "sorted by name", { { "B-unit" }, { "A-unit" } }, {}, { "A-unit", "B-unit" }, 2 },
        { "no vid: the Tarn-DNT target rule",
          { { "Dnt", "", "Tarn-DNT1" }, { "Dnx", "", "Tarn-DNx1" } }, {}, { "Dnt" }, 1 },
        { "one record for Unit and UNIT", { { "Unit" }, { "UNIT" } }, {}, {}, 1 },
        { "an excluded Unit keeps UNIT", { { "UNIT" }, { "Other" } }, { "Unit", "Other" }, { "UNIT" }, 1 },
        { "a non-maker vid is skipped", { { "Theirs", "Othr" }, { "Ours" } }, {}, { "Ours" }, 1 },
        { "the seventeenth device is ignored", seventeen, {}, {}, 16 },
        { "16 other makers' devices first", othersFirst, {}, { "Ours" }, 1 },
        { "media first, then control", { { "Late", "Tarn", "Host-1", true } }, {}, { "Late" }, 1 },
    };
    // Both kinds of DNS-SD service: one that browses the maker's subtype,
    // and one like the system's (Avahi) that cannot, where the browse reads
    // the maker from each control record instead.
    for (const SimDnsSd::Mode mode : { SimDnsSd::Mode::Shared, SimDnsSd::Mode::AvahiLike })
    {
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(mode == SimDnsSd::Mode::Shared ? "shared: " : "Avahi-like: ") + c.what);
            Rig rig(mode);
            bool held = false;
            for (size_t i = 0; i < c.devices.size(); ++i)
            {
                const Device& d = c.devices[i];
                WeftPresence p = rig.presence(d.name, "127.0.0." + std::to_string(10 + i));
                p.target = d.target;
                p.withVendor = !d.vendor.empty();
                p.vendor = d.vendor;
                p.holdControl = d.mediaFirst;
                p.instanceIdHex = "00aa00000000" + std::string(1, "0123456789abcdef"[i % 16]) + "0" + "01";
                held = held || d.mediaFirst;
                publishWeftDevice(rig.dnssd, p);
            }
            CMidiWeft::Options o = rig.options();
            auto start = std::chrono::steady_clock::now();
            o.onSearchPump = [&] {
                // The control instance's answer comes well after the media one.
                if (held && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100))
                {
                    held = false;
                    rig.dnssd.releaseHeld();
                }
            };
            o.browseMs = 300;
            CMidiWeft weft(o);
            for (const std::string& x : c.excluded)
                weft.AddExcludedDeviceName(x.c_str());
            start = std::chrono::steady_clock::now();
            const uint16_t count = weft.GetNumberOfConnections();
            EXPECT_EQ(count, c.expectedCount);
            if (!c.expected.empty())
                EXPECT_EQ(recordNames(weft, count), c.expected);
            if (std::string(c.what) == "media first, then control")
            {
                WeftDeviceRecord r;
                ASSERT_TRUE(weft.GetRecord(0, r));
                EXPECT_EQ(r.instanceDeviceId[1], 0xaa);
                EXPECT_EQ(r.instanceProcessId, 7);
                EXPECT_TRUE(r.versionQueryPending);
            }
        }
    }
}

TEST(WeftSearch, ASecondAskMakesNoDnsSdCallAndNoSocket)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    auto weft = rig.make();
    ASSERT_EQ(weft->GetNumberOfConnections(), 1);
    EXPECT_GE(weft->listenSocketForTest(), 0);
    EXPECT_GE(weft->sendSocketForTest(), 0);
    rig.dnssd.clearCalls();
    const int fds = weft_test::countOpenFds();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(weft->GetNumberOfConnections(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250)); // no second search's pumps
    EXPECT_TRUE(rig.dnssd.calls().empty());
    EXPECT_EQ(weft_test::countOpenFds(), fds);

    WeftDeviceRecord r;
    ASSERT_TRUE(weft->GetRecord(0, r));
    EXPECT_EQ(r.primaryAddress, ip("127.0.0.2"));
    EXPECT_TRUE(r.addressesResolved);
    EXPECT_TRUE(rig.logs.contains("Device Primary IP Address [127.0.0.2]"));
}

// The library's lines are written once a run, up to the bound of what is
// remembered: past it a new text is written every time, and none of the
// remembered ones is forgotten.
TEST(WeftSearch, TheLibraryLinesRememberedStopAtTheirBound)
{
    tarn::weft::LibraryLines lines;
    const size_t bound = tarn::weft::LibraryLines::kMaxRemembered;
    ASSERT_EQ(bound, 256u);
    for (size_t i = 0; i < bound; ++i)
        ASSERT_TRUE(lines.firstTime("line " + std::to_string(i)));
    for (size_t i = 0; i < bound; ++i)
        EXPECT_FALSE(lines.firstTime("line " + std::to_string(i))) << i;
    for (int again = 0; again < 3; ++again)
        EXPECT_TRUE(lines.firstTime("line past the bound"));
}

TEST(WeftSearch, TheEmptySearchLinesAreWrittenOncePerProcess)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    const int fds = weft_test::countOpenFds();
    for (int i = 0; i < 2; ++i)
    {
        auto weft = rig.make();
        EXPECT_EQ(weft->GetNumberOfConnections(), 0);
        // Asked again, it searches again, leaking nothing.
        EXPECT_EQ(weft->GetNumberOfConnections(), 0);
    }
    EXPECT_EQ(rig.logs.count("CMidiWeft::GetNumberOfConnections"), 1);
    EXPECT_EQ(rig.logs.count("CMidiWeft::GetNumberOfConnections: No Connections Found!"), 1);
    EXPECT_EQ(weft_test::countOpenFds(), fds);
    EXPECT_EQ(rig.dnssd.liveReferences(), 0);
}

TEST(WeftSearch, ALoopbackAnswerEndsTheDevicesWaitEarly)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    WeftPresence p = rig.presence("Local");
    p.interfaceIndex = 0; // the loopback: 127.0.0.1 at once
    publishWeftDevice(rig.dnssd, p);
    CMidiWeft::Options o = rig.options();
    o.deviceMs = 3000;
    CMidiWeft weft(o);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(weft.GetNumberOfConnections(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    WeftDeviceRecord r;
    ASSERT_TRUE(weft.GetRecord(0, r));
    EXPECT_EQ(r.primaryAddress, ip("127.0.0.1"));
}

// A quit during the search: each of its pumps (the browse, a device's
// address, the ConMon connection) ends at its next pass once the stop is
// asked for, not when its time is up; nothing is left behind.
TEST(WeftSearch, AStopEndsEachOfTheSearchsPumps)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    WeftPresence p = rig.presence("Mute");
    p.withMedia = false; // its address would be waited for the whole deviceMs
    publishWeftDevice(rig.dnssd, p);
    CMidiWeft::Options o = rig.options();
    o.browseMs = 3000;
    o.deviceMs = 3000;
    o.conmonMs = 3000;
    // The quit comes after the browse's first pass, which finds the device:
    // its address and the ConMon connection are still to be waited for.
    std::stop_source quit;
    o.onSearchPump = [&] { quit.request_stop(); };
    const int fds = weft_test::countOpenFds();
    {
        CMidiWeft weft(o);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(weft.GetNumberOfConnections(quit.get_token()), 1);
        // Any one of the three pumps alone would take 3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));
    }
    EXPECT_EQ(weft_test::countOpenFds(), fds);
}

TEST(WeftSearch, ADeviceThatNeverResolvesIsCountedAndSentNothing)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    WeftPresence p = rig.presence("Mute");
    p.withMedia = false; // no media instance: the routing device never resolves
    publishWeftDevice(rig.dnssd, p);
    auto weft = rig.make();
    ASSERT_EQ(weft->GetNumberOfConnections(), 1);
    WeftDeviceRecord r;
    ASSERT_TRUE(weft->GetRecord(0, r));
    EXPECT_EQ(r.primaryAddress, 0u);
    EXPECT_EQ(r.secondaryAddress, 0u);

    // Anything listening on this host at the device port would otherwise get it.
    const int local = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(5645);
    ASSERT_EQ(::bind(local, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const auto request = readRequest(0, 8);
    EXPECT_FALSE(weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
    EXPECT_FALSE(weft->Write(0, request.data(), static_cast<uint32_t>(request.size())));
    // A marker sent after the writes: once it has come, whatever they sent
    // over the loopback came before it.
    sendFrom("127.0.0.1", { 'm' }, 5645);
    ASSERT_TRUE(readable(local));
    uint8_t b[64];
    EXPECT_EQ(::recv(local, b, sizeof b, 0), 1);
    EXPECT_EQ(b[0], 'm');
    EXPECT_LT(::recv(local, b, sizeof b, 0), 0);
    ::close(local);
    EXPECT_EQ(rig.logs.count("CMidiWeft::Write: no address for Mute"), 1);
}

TEST(WeftSearch, FailuresEndWithNoConnectionsAndNoLeak)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    const int fds = weft_test::countOpenFds();
    {
        // The reply port is taken.
        const int taken = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_port = htons(5646);
        ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        auto weft = rig.make();
        EXPECT_EQ(weft->GetNumberOfConnections(), 0);
        EXPECT_TRUE(rig.logs.containsSubstring("bind failed "));
        EXPECT_EQ(weft->listenSocketForTest(), -1);
        EXPECT_EQ(weft->sendSocketForTest(), -1);
        WeftDeviceRecord r;
        EXPECT_FALSE(weft->GetRecord(0, r)); // the count went back to 0
        EXPECT_FALSE(weft->Start(0));
        ::close(taken);
    }
    EXPECT_EQ(weft_test::countOpenFds(), fds);
    {
        // The browse cannot start: logged, and the search ends with nothing.
        rig.dnssd.failNext("browse", DT_DNSSD_ERR_UNKNOWN);
        rig.dnssd.failNext("create_connection", DT_DNSSD_ERR_UNKNOWN);
        auto weft = rig.make();
        EXPECT_EQ(weft->GetNumberOfConnections(), 0);
    }
    EXPECT_EQ(weft_test::countOpenFds(), fds);
    EXPECT_EQ(rig.dnssd.liveReferences(), 0);
}

// A ConMon client that cannot be set up ends the search: no connection,
// and nothing of the library (sockets, DNS-SD references) is left behind.
TEST(WeftSearch, AConMonSetUpThatFailsEndsTheSearchWithNothingLeft)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    const int fds = weft_test::countOpenFds();
    {
        CMidiWeft::Options o = rig.options();
        o.conmonAddress = "255.255.255.255"; // no socket may connect there without the broadcast option
        CMidiWeft weft(o);
        EXPECT_EQ(weft.GetNumberOfConnections(), 0);
        WeftDeviceRecord r;
        EXPECT_FALSE(weft.GetRecord(0, r));
        EXPECT_EQ(weft.wapiForTest(), nullptr);
        EXPECT_EQ(rig.dnssd.liveReferences(), 0);
    }
    EXPECT_EQ(weft_test::countOpenFds(), fds);
}

// No pump runs for a browse that could not start: the search ends at once
// with the lines of an empty one. Counted in pump passes, not in time, so a
// loaded machine cannot blur it.
TEST(WeftSearch, ABrowseThatCannotStartEndsTheSearchAtOnce)
{
    WEFT_NEEDS_NAMESPACE();
    struct Case
    {
        const char* what;
        const char* operation;
        const char* libraryLine;
    };
    const Case cases[] = {
        { "no DNS-SD service", "create_connection", "Weft library Error: Error connecting to DNS-SD service (dnssd err=-65537)" },
        { "a browse refused", "browse", "Weft library Error: Error starting " },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Rig rig;
        publishWeftDevice(rig.dnssd, rig.presence("DevA"));
        rig.dnssd.failNext(c.operation, DT_DNSSD_ERR_UNKNOWN);
        CMidiWeft::Options o = rig.options();
        o.browseMs = 5000;
        int passes = 0;
        o.onSearchPump = [&] { ++passes; };
        CMidiWeft weft(o);
        EXPECT_EQ(weft.GetNumberOfConnections(), 0);
        EXPECT_EQ(passes, 0);
        const juce::StringArray lines = rig.logs.lines();
        ASSERT_EQ(lines.size(), 4) << lines.joinIntoString("\n");
        EXPECT_EQ(lines[0], "CMidiWeft::GetNumberOfConnections");
        EXPECT_TRUE(lines[1].startsWith(c.libraryLine)) << lines[1];
        EXPECT_TRUE(lines[2].startsWith("Error db_browse_start_config ")) << lines[2];
        EXPECT_EQ(lines[3], "CMidiWeft::GetNumberOfConnections: No Connections Found!");
    }
}

// The library's warnings and errors go to the program's log, escaped; its
// lesser lines do not.
TEST(WeftSearch, TheLibrarysWarningsAndErrorsReachTheProgramsLog)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    auto weft = rig.make();
    ASSERT_EQ(weft->GetNumberOfConnections(), 1);
    aud_log_t* log = aud_env_get_log(wapi_get_env(weft->wapiForTest()));
    ASSERT_NE(log, nullptr);
    const juce::StringArray before = rig.logs.lines();
    aud_log_printf(log, AUD_LOG_ERROR, "%s: device %s gone\n", "probe", "Dev\x01\xff");
    aud_log_printf(log, AUD_LOG_WARNING, "a warning");
    aud_log_printf(log, AUD_LOG_NOTICE, "a notice");
    aud_log_printf(log, AUD_LOG_DEBUG, "a debug line");
    juce::StringArray added = rig.logs.lines();
    added.removeRange(0, before.size());
    EXPECT_EQ(added, juce::StringArray({ "Weft library Error: probe: device Dev\\x01\\xff gone",
                                         "Weft library Warning: a warning" }));
}

// A library line whose text was already logged in this run is not logged
// again: without a DNS-SD service the product would repeat it at every
// rescan. Another run logs it afresh.
TEST(WeftSearch, ALibraryLineIsLoggedOnceARun)
{
    WEFT_NEEDS_NAMESPACE();
    {
        Rig rig;
        publishWeftDevice(rig.dnssd, rig.presence("DevA"));
        for (int rescan = 0; rescan < 3; ++rescan)
        {
            rig.dnssd.failNext("browse", DT_DNSSD_ERR_UNKNOWN);
            auto weft = rig.make();
            EXPECT_EQ(weft->GetNumberOfConnections(), 0);
        }
        EXPECT_EQ(rig.logs.countStartingWith("Weft library Error: Error starting "), 1);
        EXPECT_EQ(rig.logs.countStartingWith("Error db_browse_start_config "), 3); // the transport's own line stays

        // Within one search too; a text that differs is a line of its own.
        auto weft = rig.make();
        ASSERT_EQ(weft->GetNumberOfConnections(), 1);
        aud_log_t* log = aud_env_get_log(wapi_get_env(weft->wapiForTest()));
        for (int i = 0; i < 3; ++i)
            aud_log_printf(log, AUD_LOG_ERROR, "device %s gone", "DevB");
        aud_log_printf(log, AUD_LOG_WARNING, "device %s gone", "DevB");
        EXPECT_EQ(rig.logs.count("Weft library Error: device DevB gone"), 1);
        EXPECT_EQ(rig.logs.count("Weft library Warning: device DevB gone"), 1);
    }

    Rig nextRun;
    publishWeftDevice(nextRun.dnssd, nextRun.presence("DevA"));
    nextRun.dnssd.failNext("browse", DT_DNSSD_ERR_UNKNOWN);
    EXPECT_EQ(nextRun.make()->GetNumberOfConnections(), 0);
    EXPECT_EQ(nextRun.logs.countStartingWith("Weft library Error: Error starting "), 1);
}

TEST(WeftSearch, SubscribesAndRegistersOnceAndDisconnectsAtTheEnd)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    {
        auto weft = rig.make();
        ASSERT_EQ(weft->GetNumberOfConnections(), 1);
        ASSERT_TRUE(waitFor([&] { return weft->monitoringRegistered() || (weft->WeftService(), false); }));
        rig.conmon.with([](SimConMonServer& s) {
            const auto subscribes = s.receivedWithOpcode(0x0310);
            ASSERT_EQ(subscribes.size(), 1u);
            EXPECT_EQ(subscribes[0].bytes[10], 2); // the status channel
            const auto registers = s.receivedWithOpcode(0x0300);
            ASSERT_EQ(registers.size(), 1u);
            EXPECT_EQ(registers[0].bytes[10], 2);
            EXPECT_EQ(registers[0].bytes[12], 1); // other devices' messages
            EXPECT_TRUE(s.receivedWithOpcode(0x0101).empty());
        });
    }
    EXPECT_TRUE(waitFor([&] {
        return rig.conmon.with([](SimConMonServer& s) { return s.receivedWithOpcode(0x0101).size() == 1; });
    }));
}

TEST(WeftSearch, TheContract)
{
    WEFT_NEEDS_NAMESPACE();
    Rig rig;
    publishWeftDevice(rig.dnssd, rig.presence("DevA"));
    auto weft = rig.make();
    EXPECT_EQ(weft->GetInterfaceType(), 3);
    ASSERT_EQ(weft->GetNumberOfConnections(), 1);
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_FALSE(weft->GetConnectionName(0, buffer, 0));
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_TRUE(weft->GetConnectionName(0, buffer, 3));
    EXPECT_STREQ(buffer, "We");
    EXPECT_TRUE(weft->GetConnectionName(0, buffer, 16));
    EXPECT_STREQ(buffer, "Weft");
    EXPECT_FALSE(weft->GetConnectionName(1, buffer, 16));

    EXPECT_FALSE(weft->IsOpen(0));
    EXPECT_TRUE(weft->Start(0));
    EXPECT_TRUE(weft->IsOpen(0));
    EXPECT_TRUE(weft->Stop(0));
    EXPECT_FALSE(weft->IsOpen(0));
    for (uint16_t bad : { uint16_t(1), uint16_t(16), uint16_t(0xFFFF) })
    {
        EXPECT_FALSE(weft->Start(bad));
        EXPECT_FALSE(weft->IsOpen(bad));
        EXPECT_FALSE(weft->SelectAlternatePort(bad, true));
        EXPECT_FALSE(weft->Write(bad, reinterpret_cast<const uint8_t*>(buffer), 1));
        uint32_t n = 7;
        EXPECT_FALSE(weft->Service(bad, reinterpret_cast<uint8_t*>(buffer), 4, &n));
        EXPECT_EQ(n, 0u);
        weft->SetOpenFailed(bad, true);
    }
    for (int i = 0; i < 20; ++i)
        weft->AddExcludedDeviceName(std::string(300, 'n').c_str()); // longer than a name, more than 16
}

} // namespace
