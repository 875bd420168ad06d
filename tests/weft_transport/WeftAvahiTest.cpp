// The Weft transport against a real Avahi daemon through the system's
// DNS-SD library: scripts/weft-netns --avahi runs this program in a network
// namespace of its own, with a private bus and an avahi-daemon on lo. One
// device is published with avahi-publish (both service types, the maker's
// TXT); the transport finds it, resolves it to 127.0.0.1 and reads its
// registers from the simulated Weft device there.

#include "weft_transport/MidiWeft.h"

#include "device/MidiDevice.h"
#include "sim/SimWeftDevice.h"
#include "tests/common/CapturingLogger.h"
#include "tests/weft/AvahiPublisher.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using weft_test::insideNamespace;
using weft_test::Publisher;

// Search times that leave the daemon room to answer.
CMidiWeft::Options searchOptions(const tarn::sim::SimConMonThread& conmon)
{
    CMidiWeft::Options o;
    o.browseMs = 4000;
    o.deviceMs = 3000;
    o.conmonMs = 300;
    o.conmonPort = conmon.port();
    o.postWarning = [](const juce::String&, const juce::String&) {};
    return o;
}

TEST(WeftAvahi, APublishedDeviceIsFoundResolvedAndRead)
{
    ASSERT_TRUE(insideNamespace()) << "run through scripts/weft-netns --avahi -- <program>";
    tarn::test::CapturingLogger logs;
    tarn::sim::SimWeftDevice sim("127.0.0.1", tarn::sim::SimSysExDevice::CantorK(21));
    ASSERT_TRUE(sim.isOpen());
    tarn::sim::SimWeftDevice::MakeCantorKWithCard(sim.device(), 1, 2);
    tarn::sim::SimConMonThread conmon;

    Publisher cmc("Tarn Cantor K", "_netaudio-cmc._udp", 8700, { "id=001dc1fffe010203", "process=7", "vid=Tarn" });
    Publisher arc("Tarn Cantor K", "_netaudio-arc._udp", 4440, { "arcp_vers=2.8.9", "router_vers=4.1.0" });
    ASSERT_TRUE(cmc.running() && arc.running());
    // Let the daemon announce them before the search begins. A pause, not a
    // condition: it also lets a device that an earlier test withdrew leave
    // the daemon's cache (its goodbye takes a second to expire), which
    // avahi-browse itself needs about as long to tell.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    CMidiWeft weft(searchOptions(conmon));
    ASSERT_EQ(weft.GetNumberOfConnections(), 1) << logs.lines().joinIntoString("\n");
    WeftDeviceRecord r;
    ASSERT_TRUE(weft.GetRecord(0, r));
    EXPECT_STREQ(r.name, "Tarn Cantor K");
    EXPECT_EQ(r.primaryAddress, htonl(0x7f000001));
    EXPECT_EQ(r.instanceProcessId, 7);
    EXPECT_EQ(r.instanceDeviceId[1], 0x1d);

    CMidiDevice device;
    ASSERT_TRUE(device.Open(&weft, 0));
    EXPECT_EQ(device.m_Registers[1], 96);
    EXPECT_EQ(device.m_Registers[16], 21);
    EXPECT_EQ(device.m_Registers[25], 2);
}

// A maker's module that announces no vid is known by its host name: the
// browse keeps its control record under Avahi too, and the search takes it.
TEST(WeftAvahi, AModuleWithoutAVendorIdIsFoundByItsHost)
{
    ASSERT_TRUE(insideNamespace()) << "run through scripts/weft-netns --avahi -- <program>";
    tarn::test::CapturingLogger logs;
    tarn::sim::SimConMonThread conmon;
    const std::string host = "Tarn-DNT-0042.local";
    Publisher address(Publisher::address(host, "127.0.0.1"));
    Publisher cmc("Tarn Module D", "_netaudio-cmc._udp", 8700, { "id=001dc1fffe010204", "process=9" }, host);
    Publisher arc("Tarn Module D", "_netaudio-arc._udp", 4440, { "arcp_vers=2.8.9", "router_vers=4.1.0" }, host);
    ASSERT_TRUE(address.running() && cmc.running() && arc.running());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500)); // as above: the first test's device goes too

    CMidiWeft weft(searchOptions(conmon));
    ASSERT_EQ(weft.GetNumberOfConnections(), 1) << logs.lines().joinIntoString("\n");
    WeftDeviceRecord r;
    ASSERT_TRUE(weft.GetRecord(0, r));
    EXPECT_STREQ(r.name, "Tarn Module D");
    EXPECT_STREQ(r.targetName, "Tarn-DNT-0042");
    EXPECT_EQ(r.instanceProcessId, 9);
    EXPECT_EQ(r.primaryAddress, htonl(0x7f000001));
}

} // namespace
