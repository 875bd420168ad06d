#pragma once

// Test doubles of the programming start and the timer: held keys, the quit request, and
// the bytes of a firmware file.

#include "app/library/FileDigest.h"
#include "base/Clock.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/library/LibraryOffers.h"
#include "tests/common/ScriptedPrompter.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "ui/ModifierKeys.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace tarn::test
{

// A firmware file of that length in the model's support folder, and its
// offer: present, with the file's digest.
inline FirmwareEntry& addLibraryOffer(tarn::app::AppModel& model, uint8_t family, uint8_t hi, uint8_t lo, uint8_t pcb,
                                      size_t length)
{
    return addLibraryOffer(model.firmwareEntries, model.services.folders.support, family, hi, lo, pcb, length);
}

// The offer's file as the row's press reads it, once, from one descriptor:
// what the start that the press makes programs.
inline std::shared_ptr<tarn::app::FileRead> readAsPressed(const tarn::app::AppModel& model, const FirmwareEntry& e)
{
    return std::make_shared<tarn::app::FileRead>(tarn::app::FirmwareFileReader().load(
        model.services.folders.support.getChildFile(e.fileName).getFullPathName().toStdString()));
}

// The timer's job handling on the component's model (tests/app/model/ModelTestSupport.h).
inline bool runJobToItsEnd(MainComponent& mc, tarn::ManualClock* clock, const std::function<void()>& eachTick = {},
                           std::chrono::seconds bound = std::chrono::seconds(60))
{
    return runJobToItsEnd(mc.model(), clock, eachTick, bound);
}

using FakeModifierKeys = HeldKeys;

// What a programming start runs against in a test: the fonts and a home of
// its own, scripted boxes, held keys, the quit request, a manual clock and
// the simulated driver.
struct StartDoubles
{
    // The services of the components made on them are these doubles; the
    // simulated driver keeps time on the same clock.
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
    tarn::sim::SimDriver driver{clock};
};

} // namespace tarn::test
