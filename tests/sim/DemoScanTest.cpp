// The demonstration's device set, scanned as the demo scans it: through its
// transport factory, with the system MIDI transport on the simulated MIDI
// service (a synthesiser that never answers, listed first, and a Cantor 8
// on a MIDI cable). The real clock runs: the service delivers on its thread.
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/rows/DeviceRow.h"
#include "app/MainComponent.h"
#include "app/rows/RemoteIdentity.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiPort.h"
#include "platform/driver/DriverUserClient.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "weft_transport/MidiWeft.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{

class DemoScanTest : public ::testing::Test
{
protected:
    DemoScanTest()
    {
        tarn::app::setTransportFactory(&factory);
        mc = std::make_unique<MainComponent>();
        mc->stopTimer();
        logger = std::make_unique<tarn::test::CapturingLogger>();
    }

    ~DemoScanTest() override
    {
        logger.reset();
        mc.reset();
        tarn::app::setTransportFactory(nullptr);
    }

    std::vector<juce::String> snapshot() const
    {
        std::vector<juce::String> rows;
        for (const auto& r : mc->session.rows)
            rows.push_back(r->name + "|" + r->serialLabel->getText() + "|" + r->versionLabel->getText() + "|"
                           + r->dateLabel->getText() + "|" + juce::String(r->kind) + "|" + juce::String(r->index));
        return rows;
    }

    const DeviceRow* portRow() const
    {
        for (const auto& r : mc->session.rows)
            if (r->kind == INTERFACE_TYPE_PORT)
                return r.get();
        return nullptr;
    }

    tarn::test::AppEnvironment env;
    tarn::test::ScriptedPrompter prompter;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver();
    tarn::driver::ScopedUserClient install{*driver};
    tarn::demo::DemoTransportFactory factory;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<tarn::test::CapturingLogger> logger;
};

TEST_F(DemoScanTest, TheMidiPortDeviceHasARowWithItsIdentityAndASecondScanGivesTheSameRows)
{
    mc->scanDevices();
    const auto first = snapshot();

    const DeviceRow* row = portRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->index, 0);
    EXPECT_EQ(row->familyId, 39);
    EXPECT_EQ(row->revisionHigh, 31);
    EXPECT_EQ(row->revisionLow, 0); // a Cantor shows its revision high only
    EXPECT_EQ(row->serialNumber, tarn::device::serialFromRegisters(row->modelId, 27, 0x09, 0x4C, 0x01));
    ASSERT_NE(row->device, nullptr);
    EXPECT_EQ(row->device->GetTransport(), mc->session.transports->midiPort.get());
    EXPECT_EQ(mc->session.transports->midiPort->GetNumberOfConnections(), 1);
    char name[64];
    ASSERT_TRUE(mc->session.transports->midiPort->GetConnectionName(0, name, sizeof name));
    EXPECT_STREQ(name, "Cantor 8 MIDI 1");

    // The synthesiser's output was probed first (64), the Cantor's second (65).
    EXPECT_TRUE(logger->contains("Open MidiOut [Lumen Synth MIDI 1]"));
    EXPECT_TRUE(logger->contains("CMidiPort Found Input [1] Output [1]"));
    EXPECT_EQ(factory.midiSystem().StartedInputs(), 1u); // the Cantor's connection runs

    mc->scanDevices();
    EXPECT_EQ(snapshot(), first);
    ASSERT_NE(portRow(), nullptr);
    EXPECT_EQ(factory.midiSystem().StartedInputs(), 1u);
}

// The Weft device: found in-process over the scripted DNS-SD service, its
// firmware told by the simulated ConMon server, its registers read over UDP.
TEST_F(DemoScanTest, TheWeftDeviceHasItsRowsAndTheWarningComesOnceAcrossRescans)
{
    // A box an earlier test's scan posted is delivered here, not counted.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    prompter.shown.clear();
    const auto weftRows = [this] {
        std::vector<std::pair<int, juce::String>> rows;
        for (const auto& r : mc->session.rows)
            if (r->kind == INTERFACE_TYPE_WEFT)
                rows.emplace_back(r->familyId, r->name);
        return rows;
    };
    const auto warnings = [this] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        int n = 0;
        for (const auto& s : prompter.shown)
            n += s.message == CMidiWeft::kWarningText ? 1 : 0;
        return n;
    };

    mc->scanDevices();
    const auto first = weftRows();
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].first, 96);
    EXPECT_EQ(first[1].first, 21);
    EXPECT_TRUE(first[1].second.startsWith("DI-RUZEZ in ")) << first[1].second;
    EXPECT_EQ(first[2].first, 2);
    EXPECT_TRUE(first[2].second.startsWith("DE-VAR in ")) << first[2].second;
    EXPECT_TRUE(logger->contains("Weft Firmware Version: 4.3.0.6"));
    EXPECT_TRUE(logger->contains("DI-RUZEZ FPGA Version 1.2   Weft Firmware Version: 4.3.0.6"));
    EXPECT_EQ(warnings(), 1);
    for (const auto& s : prompter.shown)
        if (s.message == CMidiWeft::kWarningText)
        {
            EXPECT_EQ(s.title, "TarnFirmware");
            EXPECT_EQ(s.icon, tarn::Prompter::Icon::warning);
        }
    WeftDeviceRecord record;
    ASSERT_TRUE(mc->session.transports->midiWeft->GetRecord(0, record));
    EXPECT_EQ(record.cardCode, 21);
    EXPECT_EQ(record.fpgaHigh, 1);
    EXPECT_EQ(record.fpgaLow, 2);
    EXPECT_EQ(record.moduleFlags, 3);
    EXPECT_STREQ(record.model, "Selvedge-3");

    // The rescan builds a new transport: the same rows, and no second warning.
    mc->scanDevices();
    EXPECT_EQ(weftRows(), first);
    EXPECT_EQ(warnings(), 1);
}

} // namespace
