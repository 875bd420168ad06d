// The demonstration's device set, scanned as the demo scans it: through its
// transport factory, with the system MIDI transport on the simulated MIDI
// service (a synthesiser that never answers, listed first, and a Cantor 8
// on a MIDI cable). The real clock runs: the service delivers on its thread.
#include "tests/app/model/AppModelTestAccess.h"
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/rows/DeviceRow.h"
#include "app/view/MainComponent.h"
#include "app/view/RowComponent.h"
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

#include <atomic>
#include <functional>
#include <juce_events/juce_events.h>

namespace
{

class DemoScanTest : public ::testing::Test
{
protected:
    DemoScanTest()
    {
        // The demo's services: its simulated driver and transports reach the
        // scan through them, not through the process's slots.
        env.parts.driver = driver.get();
        env.parts.transports = &factory;
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        logger = std::make_unique<tarn::test::CapturingLogger>();
    }

    ~DemoScanTest() override
    {
        logger.reset();
        mc.reset();
    }

    std::vector<juce::String> snapshot() const
    {
        std::vector<juce::String> rows;
        for (const auto& r : mc->model().rows())
            rows.push_back(r->name + "|" + r->shown.labels.serialNumber + "|" + r->shown.labels.version + "|"
                           + r->shown.labels.date + "|" + juce::String(r->kind) + "|" + juce::String(r->index));
        return rows;
    }

    // Posts step to the message thread and runs the message loop until it
    // has run, so every message posted before it (the scan posts its warning
    // box) has been handled too. However long a loaded machine takes.
    static void runPosted(std::function<void()> step)
    {
        std::atomic<bool> reached{false};
        juce::MessageManager::callAsync([&reached, &step] {
            step();
            reached = true;
        });
        for (int i = 0; i < 60000 && ! reached; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        ASSERT_TRUE(reached) << "the message loop did not reach a message posted a minute ago";
    }
    static void deliverPostedMessages() { runPosted([] {}); }

    const DeviceRow* portRow() const
    {
        for (const auto& r : mc->model().rows())
            if (r->kind == INTERFACE_TYPE_PORT)
                return r.get();
        return nullptr;
    }

    tarn::test::AppEnvironment env;
    tarn::test::ScriptedPrompter prompter;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver();
    tarn::demo::DemoTransportFactory factory;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<tarn::test::CapturingLogger> logger;
};

TEST_F(DemoScanTest, TheMidiPortDeviceHasARowWithItsIdentityAndASecondScanGivesTheSameRows)
{
    tarn::test::scanNow(*mc);
    const auto first = snapshot();

    const DeviceRow* row = portRow();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->index, 0);
    EXPECT_EQ(row->familyId, 39);
    EXPECT_EQ(row->revisionHigh, 31);
    EXPECT_EQ(row->revisionLow, 0); // a Cantor shows its revision high only
    EXPECT_EQ(row->serialNumber, tarn::device::serialFromRegisters(row->modelId, 27, 0x09, 0x4C, 0x01));
    ASSERT_NE(row->device, nullptr);
    EXPECT_EQ(row->device->GetTransport(), modelState(mc->model()).session.transports->midiPort.get());
    EXPECT_EQ(modelState(mc->model()).session.transports->midiPort->GetNumberOfConnections(), 1);
    char name[64];
    ASSERT_TRUE(modelState(mc->model()).session.transports->midiPort->GetConnectionName(0, name, sizeof name));
    EXPECT_STREQ(name, "Cantor 8 MIDI 1");

    // The synthesiser's output was probed first (64), the Cantor's second (65).
    EXPECT_TRUE(logger->contains("Open MidiOut [Lumen Synth MIDI 1]"));
    EXPECT_TRUE(logger->contains("CMidiPort Found Input [1] Output [1]"));
    EXPECT_EQ(factory.midiSystem().StartedInputs(), 1u); // the Cantor's connection runs

    tarn::test::scanNow(*mc);
    EXPECT_EQ(snapshot(), first);
    ASSERT_NE(portRow(), nullptr);
    EXPECT_EQ(factory.midiSystem().StartedInputs(), 1u);
}

// The Weft device: found in-process over the scripted DNS-SD service, its
// firmware told by the simulated ConMon server, its registers read over UDP.
TEST_F(DemoScanTest, TheWeftDeviceHasItsRowsAndTheWarningComesOnceAcrossRescans)
{
    // A box an earlier test's scan posted is delivered here, not counted.
    deliverPostedMessages();
    prompter.shown.clear();
    const auto weftRows = [this] {
        std::vector<std::pair<int, juce::String>> rows;
        for (const auto& r : mc->model().rows())
            if (r->kind == INTERFACE_TYPE_WEFT)
                rows.emplace_back(r->familyId, r->name);
        return rows;
    };
    const auto warnings = [this] {
        deliverPostedMessages();
        int n = 0;
        for (const auto& s : prompter.shown)
            n += s.message == CMidiWeft::kWarningText ? 1 : 0;
        return n;
    };

    tarn::test::scanNow(*mc);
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
    ASSERT_TRUE(modelState(mc->model()).session.transports->midiWeft->GetRecord(0, record));
    EXPECT_EQ(record.cardCode, 21);
    EXPECT_EQ(record.fpgaHigh, 1);
    EXPECT_EQ(record.fpgaLow, 2);
    EXPECT_EQ(record.moduleFlags, 3);
    EXPECT_STREQ(record.model, "Selvedge-3");

    // The rescan builds a new transport: the same rows, and no second warning.
    tarn::test::scanNow(*mc);
    EXPECT_EQ(weftRows(), first);
    EXPECT_EQ(warnings(), 1);
}

// The scan runs on a thread of its own: while it waits out the synthesiser
// that never answers (the system MIDI search's whole budget, about a
// second), the window's messages are handled, and the rows it hands over
// are the ones a scan on the message thread made (name, serial, version,
// date, kind, index, y, family, as listed before the scan moved to its
// thread). A scan on the message thread would hold a message posted during
// it until its end; here a message is handled while the scan still runs.
// No bound in milliseconds: how soon a loaded machine wakes the loop is not
// the scan's doing.
TEST_F(DemoScanTest, TheWindowAnswersDuringTheScanAndTheRowsAreTheSame)
{
    mc->model().scanDevices();
    const auto scanning = [this] { return modelState(mc->model()).scanThread != nullptr && ! modelState(mc->model()).scanThread->finished(); };
    ASSERT_TRUE(scanning()) << "the scan ended before the window could be asked anything";
    int answered = 0;
    for (int i = 0; i < 3 && scanning(); ++i)
    {
        bool scanningWhenHandled = false;
        runPosted([&] { scanningWhenHandled = scanning(); });
        answered += scanningWhenHandled ? 1 : 0;
    }
    EXPECT_GE(answered, 1) << "no message was handled while the scan ran";
    ASSERT_TRUE(tarn::test::finishScan(*mc));

    struct Row
    {
        const char* name;
        const char* serial;
        const char* version;
        const char* date;
        int kind, index, y, family;
    };
    const Row today[] = {
        {"1: Tarn M48", "3321070564", "2.6", "Mar 15, 2021", 0, 0, 56, 51},
        {"2: Tarn DGX40e", "2803120369", "3.2", "Sep 12, 2018", 0, 1, 88, 40},
        {"3: Tarn Rook", "6134090302", "1.5", "Apr 20, 2022", 0, 2, 120, 97},
        {"4: Tarn DI-DI in Cantor 16", "1417040777", "1.7", "Jun 08, 2020", 0, 3, 152, 20},
        {"5: Tarn DU-DI3 in Duma-TB3", "1619020088", "1.5", "Aug 08, 2019", 0, 4, 184, 22},
        {"6: Tarn DI-DI in Cantor 8", "1418061057", "1.7", "Jun 08, 2020", 0, 5, 216, 20},
        {"7: Tarn DI-DI in Cantor(k)-TB", "1420080517", "1.7", "Jun 08, 2020", 0, 6, 248, 20},
        {"Cantor(k)-DNT", "-", "2.1", "Unknown", 3, 0, 280, 96},
        {"DI-RUZEZ in Cantor(k)-DNT", "1518050290", "1.2", "Feb 17, 2017", 3, 0, 312, 21},
        {"DE-VAR in Module 4 of Cantor(k)", "-", "0.0", "Oct 17, 2017", 3, 0, 344, 2},
        {"Cantor 16-TB", "2605180676", "31.0", "Nov 16, 2015", 1, 0, 376, 38},
        {"Duma-TB3", "3110330277", "7.5", "Nov 02, 2021", 1, 1, 408, 49},
        {"Cantor 8-HD", "2707210945", "28.0", "Apr 17, 2013", 1, 2, 440, 39},
        {"DE-ZE in Cantor 8-HD", "-", "15.0", "Feb 07, 2018", 1, 2, 472, 24},
        {"Cantor(k)-TB", "6002400119", "2.1", "May 30, 2023", 1, 3, 504, 96},
        {"DE-VAR in Module 4 of Cantor(k)", "-", "3.0", "Oct 27, 2025", 1, 3, 536, 2},
        {"Cantor-8", "2709270332", "31.0", "Nov 16, 2015", 2, 0, 568, 39},
    };
    ASSERT_EQ(mc->model().rows().size(), std::size(today));
    for (size_t k = 0; k < std::size(today); ++k)
    {
        SCOPED_TRACE(today[k].name);
        const DeviceRow& r = *mc->model().rows()[k];
        EXPECT_EQ(r.name, today[k].name);
        EXPECT_EQ(r.shown.labels.serialNumber, today[k].serial);
        EXPECT_EQ(r.shown.labels.version, today[k].version);
        EXPECT_EQ(r.shown.labels.date, today[k].date);
        EXPECT_EQ(r.kind, today[k].kind);
        EXPECT_EQ(r.index, today[k].index);
        EXPECT_EQ(mc->rowWidget(r.id)->getY(), today[k].y);
        EXPECT_EQ(r.familyId, today[k].family);
    }
}


} // namespace
