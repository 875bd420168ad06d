// The device session's ownership: what it owns goes from the last made to
// the first, and a rescan's clear leaves nothing of the last scan but the
// driver connection.
#include "tests/app/scan/ScanTestSupport.h"

#include "app/scan/DeviceSession.h"
#include "base/Clock.h"
#include "device/DeviceIdentity.h"
#include "device/MidiDevice.h"
#include "device/MixerAPI.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"
#include "sim/SimWeftTransport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using tarn::test::Events;
using tarn::test::NotingTransport;

struct Noted
{
    Noted(int n, Events& e) : id(n), events(e) {}
    ~Noted() { events.push_back(std::to_string(id)); }
    int id;
    Events& events;
};

TEST(OwnedList, DestroysFromTheLastToTheFirst)
{
    Events events;
    {
        OwnedList<Noted> list;
        for (int i = 1; i <= 3; ++i)
            list.push_back(std::make_unique<Noted>(i, events));
    }
    EXPECT_EQ(events, (Events{"3", "2", "1"}));

    events.clear();
    OwnedList<Noted> list;
    for (int i = 1; i <= 3; ++i)
        list.push_back(std::make_unique<Noted>(i, events));
    list.clearFromLast();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(events, (Events{"3", "2", "1"}));
}

// A session with a driver connection and two devices on a noting transport.
class SessionTest : public ::testing::Test, protected tarn::test::SessionRig
{
protected:
    SessionTest()
    {
        driver.AddAdapter(ADAPTER_M48);
        session.mixer = std::make_unique<CMixerAPI>(driver);
    }

    void openDevices()
    {
        tarn::test::openNotedDevices(session, events, first, second, clock);
        events.clear();
    }

    Events later; // what a scan's transport notes; outlives the session, which takes it over
    DeviceSession session;
};

TEST_F(SessionTest, ARescansClearTakesDevicesThenTransportsAndKeepsTheDriverConnection)
{
    ASSERT_EQ(session.mixer->Open(), 0);
    const size_t handles = driver.OpenHandleCount();
    ASSERT_GT(handles, 0u);
    CMixerAPI* const mixer = session.mixer.get();
    openDevices();

    session.clearScan();

    EXPECT_TRUE(session.remoteDevices.empty());
    EXPECT_EQ(session.transports, nullptr);
    EXPECT_EQ(session.mixer.get(), mixer);
    EXPECT_EQ(driver.OpenHandleCount(), handles);
    // Each device, from the last, stops its connection while the transport
    // still exists.
    EXPECT_EQ(events, (Events{"stop 1", "stop 0", "transport gone"}));
}

TEST_F(SessionTest, TakingOverAScanReplacesTheDevicesInOrder)
{
    ASSERT_EQ(session.mixer->Open(), 0);
    openDevices();
    tarn::app::ScanResult found;
    found.mixer = std::make_unique<CMixerAPI>(driver);
    found.transports = std::make_unique<RemoteTransports>();
    auto transport = std::make_unique<NotingTransport>(later);
    transport->AddConnection(&first);
    found.transports->midiPort = std::move(transport);
    auto device = std::make_unique<CMidiDevice>(clock);
    ASSERT_TRUE(device->Open(found.transports->midiPort.get(), 0));
    CMidiDevice* const kept = device.get();
    found.remoteDevices.push_back(std::move(device));
    CMixerAPI* const mixer = found.mixer.get();

    session.takeOver(found);

    // The old devices went before their transport; the new ones are the session's.
    EXPECT_EQ(events, (Events{"stop 1", "stop 0", "transport gone"}));
    EXPECT_EQ(session.mixer.get(), mixer);
    ASSERT_EQ(session.remoteDevices.size(), 1u);
    EXPECT_EQ(session.remoteDevices[0].get(), kept);
    EXPECT_TRUE(found.remoteDevices.empty());
    EXPECT_EQ(found.transports, nullptr);
    EXPECT_TRUE(later.empty());
}

// A Weft transport that notes its calls and its end in a shared list.
class RecordingTransport final : public tarn::sim::SimWeftTransport
{
public:
    explicit RecordingTransport(Events& log) : events(log) {}
    ~RecordingTransport() override { events.push_back("transport gone"); }
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override
    {
        events.push_back("write");
        return SimWeftTransport::Write(index, bytes, length);
    }
    bool Stop(uint16_t index) override
    {
        events.push_back("stop");
        return SimWeftTransport::Stop(index);
    }

private:
    Events& events;
};

TEST(DeviceSession, TeardownFollowsMemberOrderWithEverythingLive)
{
    tarn::ManualClock clock{1000, 1};
    tarn::sim::SimDriver driver{clock};
    Events events;
    tarn::sim::SimSysExDevice duma(tarn::sim::SimSysExDevice::Duma());
    duma.SetClock(clock);
    {
        DeviceSession session;
        session.mixer = std::make_unique<CMixerAPI>(driver);
        driver.AddAdapter(ADAPTER_M48);
        ASSERT_EQ(session.mixer->Open(), 0);
        ASSERT_GT(driver.OpenHandleCount(), 0u);

        session.transports = std::make_unique<RemoteTransports>();
        auto weft = std::make_unique<RecordingTransport>(events);
        weft->AddConnection(&duma);
        session.transports->midiWeft = std::move(weft);
        auto device = std::make_unique<CMidiDevice>(clock);
        ASSERT_TRUE(device->Open(session.transports->midiWeft.get(), 0));
        session.remoteDevices.push_back(std::move(device));
        events.clear();
    }
    // The device's closing write and stop reached a transport that still
    // existed, and the driver connection was closed with the session.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "transport gone");
    EXPECT_NE(std::find(events.begin(), events.end(), "write"), events.end()); // the Duma's link register
    EXPECT_NE(std::find(events.begin(), events.end(), "stop"), events.end());
    EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

} // namespace
