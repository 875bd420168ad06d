// The rows shown for a device session point at its devices and driver
// connection: they are retired before a rescan's clear, and destroyed
// before the devices.
#include "app/model/ShownSession.h"
#include "tests/app/scan/ScanTestSupport.h"
#include "base/Clock.h"
#include "device/DeviceIdentity.h"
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

using tarn::test::Events;

// A row that notes its end.
struct NotedRow final : DeviceRow
{
    NotedRow(Events& e, std::string n) : events(e), noted(std::move(n)) {}
    ~NotedRow() override { events.push_back(noted + " gone"); }
    Events& events;
    std::string noted;
};

class ShownSessionTest : public ::testing::Test, protected tarn::test::SessionRig
{
protected:
    // Two devices on a noting transport, a row with its widgets for each.
    void fill(ShownSession& session)
    {
        session.mixer = std::make_unique<CMixerAPI>(driver);
        ASSERT_EQ(session.mixer->Open(), 0);
        tarn::test::openNotedDevices(session, events, first, second, clock);
        for (uint16_t i = 0; i < 2; ++i)
        {
            auto row = std::make_unique<NotedRow>(events, "row " + std::to_string(i));
            row->device = session.remoteDevices[i].get();
            row->mixer = session.mixer.get();
            row->build();
            session.list(std::move(row));
        }
        events.clear();
    }
};

TEST_F(ShownSessionTest, TeardownTakesRowsThenDevicesThenTransports)
{
    driver.AddAdapter(ADAPTER_M48);
    {
        ShownSession session;
        fill(session);
        if (HasFatalFailure())
            return;
    }
    // The rows go before the devices they point at, each list from its last;
    // every device stops its connection while the transport still exists.
    EXPECT_EQ(events, (Events{"row 1 gone", "row 0 gone", "stop 1", "stop 0", "transport gone"}));
    EXPECT_EQ(driver.OpenHandleCount(), 0u);
}

TEST_F(ShownSessionTest, ARescansClearRetiresTheRowsFirstAndKeepsTheDriverConnection)
{
    driver.AddAdapter(ADAPTER_M48);
    OwnedList<DeviceRow> retired; // declared first: outlives the session, as in the main component
    ShownSession session;
    fill(session);
    ASSERT_FALSE(HasFatalFailure());
    CMixerAPI* const mixer = session.mixer.get();
    const size_t handles = driver.OpenHandleCount();

    session.retireRows(retired);
    session.clearScan();

    EXPECT_TRUE(session.rows().empty());
    EXPECT_TRUE(session.remoteDevices.empty());
    EXPECT_EQ(session.transports, nullptr);
    EXPECT_EQ(session.mixer.get(), mixer);
    EXPECT_EQ(driver.OpenHandleCount(), handles);
    // The rows stay on the screen, but nothing of them reaches what went.
    EXPECT_EQ(events, (Events{"stop 1", "stop 0", "transport gone"}));
    ASSERT_EQ(retired.size(), 2u);
    for (const auto& row : retired)
    {
        EXPECT_FALSE(row->shown.enabled);
        EXPECT_EQ(row->device, nullptr);
        EXPECT_EQ(row->mixer, nullptr);
        // A click on it finds no listed row.
        EXPECT_EQ(session.find(row->id), nullptr);
    }
}

} // namespace
