#pragma once

// Test doubles of the programming start and the timer: held keys, the quit request, and
// the bytes of a firmware file.

#include "app/library/FileDigest.h"
#include "base/Clock.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/common/ScriptedPrompter.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/JobMonitor.h"
#include "app/programming/ProgrammingThread.h"
#include "ui/ModifierKeys.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::test
{

using Bytes = std::vector<uint8_t>;

// The bytes of a test firmware file of the given length.
inline Bytes fileBytes(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

// A firmware file of that length in the model's support folder, and its
// offer: present, with the file's digest.
inline FirmwareEntry& addLibraryOffer(tarn::app::AppModel& model, uint8_t family, uint8_t hi, uint8_t lo, uint8_t pcb,
                                      size_t length)
{
    FirmwareEntryList& entries = model.firmwareEntries;
    const juce::String name = "offer" + juce::String(entries.size()) + ".bin";
    const Bytes bytes = fileBytes(length);
    const juce::File support = model.services.folders.support;
    support.createDirectory();
    support.getChildFile(name).replaceWithData(bytes.data(), bytes.size());
    auto e = std::make_unique<FirmwareEntry>();
    e->deviceId = family;
    e->revHi = hi;
    e->revLo = lo;
    e->pcbRev = pcb;
    e->fileName = name;
    e->present = 1;
    e->expectedDigest = *tarn::app::sha256OfBytes(bytes);
    entries.push_back(std::move(e));
    return *entries.back();
}

// The offer's file as the row's press reads it, once, from one descriptor:
// what the start that the press makes programs.
inline std::shared_ptr<tarn::app::FileRead> readAsPressed(const tarn::app::AppModel& model, const FirmwareEntry& e)
{
    return std::make_shared<tarn::app::FileRead>(tarn::app::FirmwareFileReader().load(
        model.services.folders.support.getChildFile(e.fileName).getFullPathName().toStdString()));
}

// The timer's job handling until the job is gone, or false after the real
// time bound. While the worker runs, each tick first waits for the worker's
// end, a timer period at most, so the tick that ends the job follows the
// end at once. Once the worker has finished and the device goes on on its
// own, a manual clock moves one timer period per tick; without one the
// device's time is the real clock's, which the tick lets pass. eachTick
// runs after every tick while the job exists.
inline bool runJobToItsEnd(MainComponent& mc, tarn::ManualClock* clock, const std::function<void()>& eachTick = {},
                           std::chrono::seconds bound = std::chrono::seconds(60))
{
    constexpr int kTimerMs = 16;
    auto& model = mc.model();
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (model.programmingThread != nullptr && std::chrono::steady_clock::now() < giveUp)
    {
        if (! model.programmingThread->hasFinished())
            model.programmingThread->waitForThreadToExit(kTimerMs);
        else if (clock != nullptr)
            clock->advance(kTimerMs);
        else
            juce::Thread::sleep(kTimerMs);
        model.jobMonitor.tick(model.programmingThread);
        if (model.programmingThread != nullptr && eachTick)
            eachTick();
    }
    return model.programmingThread == nullptr;
}

class FakeModifierKeys final : public tarn::ModifierKeySource
{
public:
    uint8_t heldKeys() const override { return held; }
    uint8_t held = 0;
};

// What a programming start runs against in a test: the fonts and a home of
// its own, scripted boxes, held keys, the quit request, a manual clock and
// the simulated driver.
struct StartDoubles
{
    // The services of the components made on them are these doubles. The
    // clock and the driver are also the process's, for what reads them
    // there: the workers' waits and the mixers a test makes itself.
    StartDoubles()
    {
        env.parts.prompter = &prompter;
        env.parts.heldKeys = &keys;
        env.parts.quit = &quit;
        env.parts.clock = &clock;
        env.parts.driver = &driver;
    }

    AppEnvironment env;
    ScriptedPrompter prompter;
    FakeModifierKeys keys;
    RecordingQuit quit;
    tarn::ManualClock clock{1000, 1};
    tarn::ScopedClock useClock{clock};
    tarn::sim::SimDriver driver;
    tarn::driver::ScopedUserClient install{driver};
};

} // namespace tarn::test
