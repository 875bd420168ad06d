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
