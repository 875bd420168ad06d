// The whole road on the demonstration's devices, in the window: the scan
// finds them, the start loads the demo library's file, the row's worker
// programs the simulated device through the real transport (the driver's
// MIDI tunnel, the system MIDI port, the driver's PCI Express hand-over,
// the Rook's command register), and the timer's job handling ends the row
// "Complete", while the window shows it (snapshots to TARN_SCREENSHOT_DIR
// when it is set). The roads that show nothing run on the model alone
// (tests/app/model/DemoRoadTest.cpp).
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/rows/DeviceRow.h"
#include "app/view/MainComponent.h"
#include "app/view/RowComponent.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "sim/SimRook.h"
#include "sim/SimSysExDevice.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/model/DemoRoadSupport.h"
#include "tests/app/programming/ProgrammingStartSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <functional>
#include <optional>
#include <span>

using namespace tarn::test;

namespace
{

class DemoRoad : public ::testing::Test
{
protected:
    DemoRoad()
    {
        tarn::demo::writeDemoFirmwareLibrary(env.home.support());
        // The demo's services, with the test's boxes, keys and quit; each job
        // switches their clock, which the workers and the driver read.
        env.parts.clock = &switchedClock;
        env.parts.prompter = &prompter;
        env.parts.heldKeys = &keys;
        env.parts.quit = &quit;
        env.parts.driver = driver.get();
        env.parts.transports = &transports;
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        mc->setSize(1024, 760);
        logger = std::make_unique<CapturingLogger>();
        tarn::test::scanNow(*mc);
        // The choice boxes' change notices are delivered as the window's loop would.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        mc->model().updateDeviceStatus();
    }
    ~DemoRoad() override
    {
        logger.reset();
        mc.reset();
    }

    DeviceRow* row(const juce::String& name) { return demoRow(mc->model(), name); }

    // Programs the row's offer (programDemoRow) and returns the row's end
    // text; the window is snapshot during the job and after it.
    juce::String program(DeviceRow& r, const juce::String& shotName = {})
    {
        bool shot = false;
        programmed = programDemoRow(mc->model(), r, switchedClock, manualClock, {}, [&] {
            EXPECT_FALSE(mc->quitAllowed()); // a quit waits for the job
            if (! shot && r.progress > 0.3)
            {
                shot = true;
                snapshot(shotName + "-during");
            }
        });
        EXPECT_TRUE(mc->quitAllowed());
        snapshot(shotName + "-after");
        return r.shown.buttonText;
    }

    // The image of the last job program() ran.
    JobImage programmed;

    // What the row's widgets showed, tick by tick, through a job.
    struct Seen
    {
        std::vector<juce::String> texts; // the button's texts, each change once
        std::vector<double> bar;         // the row bar's values while it was shown, each change once
        bool barShownDuringTheJob = false;
        bool barShownAfter = true;
        bool buttonEnabledAfter = true;
    };

    // A clock that only the test moves: a wait on it lasts until the test's
    // ticks have moved the time past its end, so the worker and the card
    // go on in step with the window's timer.
    class SteppedClock final : public tarn::Clock
    {
    public:
        explicit SteppedClock(uint32_t start) : now(start) {}
        uint32_t nowMs() override { return now.load(); }
        void sleepMs(uint32_t ms) override
        {
            const uint32_t until = now.load() + ms;
            if (static_cast<int32_t>(now.load() - until) < 0)
                blocked.fetch_add(1);
            while (static_cast<int32_t>(now.load() - until) < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Moves the time on, then waits (for a bounded real time) until a
        // thread waits on the clock again or done() holds: the worker has
        // done what it could.
        void advance(uint32_t ms, const std::function<bool()>& done)
        {
            const uint64_t before = blocked.load();
            now.fetch_add(ms);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (blocked.load() == before && ! done() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

    private:
        std::atomic<uint32_t> now;
        std::atomic<uint64_t> blocked{0}; // waits that had to wait
    };

    // Starts the row's offer as a press that passed its digest check does,
    // then lets the window's own timer step run the job to its end, one
    // timer period of the stepped clock per step, reading the widgets after
    // each step.
    Seen programThroughTheWindow(DeviceRow& r)
    {
        Seen seen;
        const RealClockAfter realClockAfter{switchedClock};
        SteppedClock stepped{switchedClock.nowMs()};
        switchedClock.pointAt(&stepped);
        SteppedClock* clock = &stepped;
        auto& model = mc->model();
        model.startProgramming(pressedAs(model, r, *r.selectedFirmware));
        EXPECT_NE(model.worker(), nullptr);
        DeviceRowComponent* w = mc->rowWidget(r.id);
        if (w == nullptr)
        {
            ADD_FAILURE() << "no widget";
            return seen;
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (model.worker() != nullptr && std::chrono::steady_clock::now() < giveUp)
        {
            // The worker's turn: it runs until its next wait.
            clock->advance(16, [&] { return model.worker()->hasFinished(); });
            mc->timerCallback();
            const juce::String text = w->actionButton->getButtonText();
            if (seen.texts.empty() || seen.texts.back() != text)
                seen.texts.push_back(text);
            if (model.worker() != nullptr && w->progressBar->isVisible())
            {
                seen.barShownDuringTheJob = true;
                if (seen.bar.empty() || seen.bar.back() != w->progress)
                    seen.bar.push_back(w->progress);
            }
        }
        EXPECT_EQ(model.worker(), nullptr) << "the job did not end";
        seen.barShownAfter = w->progressBar->isVisible();
        seen.buttonEnabledAfter = w->actionButton->isEnabled();
        return seen;
    }

    void snapshot(const juce::String& name)
    {
        const char* dir = std::getenv("TARN_SCREENSHOT_DIR");
        if (dir == nullptr || name.startsWith("-"))
            return;
        // The bars show their value on their own timer.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(80);
        const juce::Image img = mc->createComponentSnapshot(mc->getLocalBounds());
        juce::File file = juce::File(dir).getChildFile(name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(img, out);
    }

    AppEnvironment env;
    SwitchedClock switchedClock;
    ScriptedPrompter prompter;
    FakeModifierKeys keys;
    RecordingQuit quit;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver(switchedClock);
    tarn::demo::DemoTransportFactory transports;
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<CapturingLogger> logger;
    // The programming's clock, made at the first job that runs on it.
    std::optional<tarn::ManualClock> manualClock;
};

} // namespace

TEST_F(DemoRoad, SysExDevicesOnTheTunnelAndTheMidiPortEndCompleteWithTheImageInTheirProm)
{
    struct Case
    {
        const char* name;
        std::function<tarn::sim::SimSysExDevice&()> sim;
    };
    const Case cases[] = {
        {"Cantor 16-TB", [&]() -> tarn::sim::SimSysExDevice& { return *driver->adapter(3).midiDevice; }},
        {"Duma-TB3", [&]() -> tarn::sim::SimSysExDevice& { return *driver->adapter(4).midiDevice; }},
        {"Cantor 8", [&]() -> tarn::sim::SimSysExDevice& { return transports.midiCantor(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceRow* r = nullptr;
        for (const auto& each : mc->model().rows())
            if (each->name == c.name || (juce::String(c.name) == "Cantor 8" && each->kind == 2))
                r = each.get();
        ASSERT_NE(r, nullptr);
        const juce::String shot = juce::String(c.name).removeCharacters(" ()-");
        EXPECT_EQ(program(*r, shot), "Complete");
        EXPECT_TRUE(bankHolds(c.sim(), programmed.padded, programmed.length));
        EXPECT_GT(programmed.length, 0u);
    }
    EXPECT_TRUE(prompter.shown.size() >= 3u);
    EXPECT_TRUE(quit.codes.empty());
}

TEST_F(DemoRoad, PciExpressCardAndRookEndCompleteWithTheImageInTheirProm)
{
    DeviceRow* card = row("M48");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(program(*card, "M48"), "Complete");
    const auto& sim = *driver->adapter(0).card;
    const Bytes cardImage = programmed.padded;
    const std::span<const uint8_t> read(cardImage.data(), programmed.length);
    EXPECT_TRUE(sim.PromHolds(0, read) || sim.PromHolds(1, read));

    DeviceRow* rook = row("Rook");
    ASSERT_NE(rook, nullptr);
    EXPECT_EQ(program(*rook, "Rook"), "Complete");
    const auto& rookSim = *driver->adapter(2).rook;
    EXPECT_TRUE(rookSim.PromHolds(0, programmed.padded) || rookSim.PromHolds(1, programmed.padded));
    EXPECT_TRUE(rookSim.badPackets.empty());
}

// What the user sees of a job on the demo's devices: the row's button walks
// through the job's texts to "Complete" and is disabled, the row's bar is
// shown and fills while the job runs and is hidden after it.
TEST_F(DemoRoad, TheRowsWidgetsShowTheJobFromItsFirstTextToComplete)
{
    struct Case
    {
        const char* name;
        std::vector<juce::String> texts;
    };
    const Case cases[] = {
        {"M48", {"Erasing...", "Programming...", "Verify...", "Complete"}},
        // Its packets, then the device's own phases after the hand-over.
        {"Duma-TB3", {"Downloading...", "Erasing...", "Programming...", "Verify...", "Complete"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeviceRow* r = row(c.name);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(mc->rowWidget(r->id)->actionButton->getButtonText(), "Update");
        const Seen seen = programThroughTheWindow(*r);
        std::vector<juce::String> texts = seen.texts;
        // The button said "Update" until the first step of the job showed.
        if (! texts.empty() && texts.front() == "Update")
            texts.erase(texts.begin());
        EXPECT_EQ(texts, c.texts);
        EXPECT_TRUE(seen.barShownDuringTheJob);
        ASSERT_GE(seen.bar.size(), 3u) << "the bar follows the job";
        EXPECT_GT(*std::max_element(seen.bar.begin(), seen.bar.end()), 0.5);
        EXPECT_FALSE(seen.barShownAfter);
        EXPECT_FALSE(seen.buttonEnabledAfter);
    }
}

