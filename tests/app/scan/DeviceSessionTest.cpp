// The device session's ownership: what it owns goes from the last made to
// the first, and a rescan's clear leaves nothing of the last scan but the
// driver connection.
#include "app/rows/DeviceRow.h"
#include "app/scan/DeviceSession.h"
#include "base/Clock.h"
#include "device/MidiDevice.h"
#include "device/MixerAPI.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <string>
#include <vector>

namespace
{

using Events = std::vector<std::string>;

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

// A transport that notes a stop and its own end.
class NotingTransport final : public tarn::sim::SimTransport
{
public:
    explicit NotingTransport(Events& e) : events(e) {}
    ~NotingTransport() override { events.push_back("transport gone"); }
    bool Stop(uint16_t index) override
    {
        events.push_back("stop " + std::to_string(index));
        return SimTransport::Stop(index);
    }

private:
    Events& events;
};

// Notes a row's end.
struct RowEnd final : juce::ComponentListener
{
    explicit RowEnd(Events& e) : events(e) {}
    void componentBeingDeleted(juce::Component& c) override { events.push_back(c.getName().toStdString() + " gone"); }
    Events& events;
};

TEST(DeviceSession, ARescansClearTakesRowsThenDevicesThenTransportsAndKeepsTheDriverConnection)
{
    tarn::ManualClock clock{1000, 1}; // a device that does not answer times out at once
    tarn::ScopedClock useClock{clock};
    tarn::sim::SimDriver driver;
    tarn::driver::ScopedUserClient install{driver};
    driver.AddAdapter(0x33);
    tarn::sim::SimSysExDevice first(tarn::sim::SimSysExDevice::Duma());
    tarn::sim::SimSysExDevice second(tarn::sim::SimSysExDevice::Cantor16());

    Events events;
    RowEnd rowEnd(events);
    DeviceSession session;
    session.mixer = std::make_unique<CMixerAPI>();
    ASSERT_EQ(session.mixer->Open(), 0);
    const size_t handles = driver.OpenHandleCount();
    ASSERT_GT(handles, 0u);
    CMixerAPI* const mixer = session.mixer.get();

    session.transports = std::make_unique<RemoteTransports>();
    auto transport = std::make_unique<NotingTransport>(events);
    transport->AddConnection(&first);
    transport->AddConnection(&second);
    session.transports->midiPort = std::move(transport);
    for (uint16_t i = 0; i < 2; ++i)
    {
        auto device = std::make_unique<CMidiDevice>();
        ASSERT_TRUE(device->Open(session.transports->midiPort.get(), i));
        session.remoteDevices.push_back(std::move(device));
        auto row = std::make_unique<DeviceRow>();
        row->setName("row " + juce::String(i));
        row->device = session.remoteDevices.back().get();
        row->mixer = mixer;
        row->addComponentListener(&rowEnd);
        session.rows.push_back(std::move(row));
    }
    events.clear();

    session.clearScan();

    EXPECT_TRUE(session.rows.empty());
    EXPECT_TRUE(session.remoteDevices.empty());
    EXPECT_EQ(session.transports, nullptr);
    EXPECT_EQ(session.mixer.get(), mixer);
    EXPECT_EQ(driver.OpenHandleCount(), handles);
    // The rows go before the devices they point at, each list from its last;
    // every device stops its connection while the transport still exists.
    EXPECT_EQ(events, (Events{"row 1 gone", "row 0 gone", "stop 1", "stop 0", "transport gone"}));
}

} // namespace
