#pragma once

// The whole road on the demonstration's devices, on a model with or without
// its window: finding a row, the image its job was given, the device's PROM,
// and a job run from the start to its end as the timer handles it.

#include "app/model/AppModel.h"
#include "app/rows/DeviceRow.h"
#include "sim/SimSysExDevice.h"
#include "tests/app/library/LibraryOffers.h"
#include "tests/app/model/ModelTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace tarn::test
{

// The row of that name, else the first whose name contains it.
inline DeviceRow* demoRow(const tarn::app::AppModel& model, const juce::String& name)
{
    for (const auto& r : model.rows())
        if (r->name == name)
            return r.get();
    for (const auto& r : model.rows())
        if (r->name.contains(name))
            return r.get();
    return nullptr;
}

// The padded image a job was given, and the number of bytes read.
struct JobImage
{
    Bytes padded;
    uint32_t length = 0;
};

inline JobImage jobImage(const ProgrammingThread& worker)
{
    const auto padded = worker.job().paddedImage;
    return {Bytes(padded.begin(), padded.end()), worker.job().imageLength};
}

// The device holds the image's whole packets in one of its banks.
inline bool bankHolds(const tarn::sim::SimSysExDevice& d, const Bytes& padded, uint32_t length)
{
    const size_t whole = (length + 127) / 128 * 128;
    const Bytes want(padded.begin(), padded.begin() + static_cast<std::ptrdiff_t>(whole));
    return d.Prom(0, whole) == want || d.Prom(1, whole) == want;
}

// Starts the row's offer as the button does after the digest check, then
// runs the timer's job handling until the job is gone; false when it did
// not end. The job runs on the manual clock when its device answers on the
// worker's own thread (the driver's tunnel, its cards and the Rook): the
// clock the model and its simulators read (time) is pointed at it for the
// job (SwitchedClock::onManualClock). The system MIDI service delivers on a thread of its own,
// against whose pace a manual clock's waits would run out, so a job on the
// MIDI port keeps the real clock. onStarted runs once the job has started,
// eachTick after every tick while the job exists. Returns the image the job
// was given (empty when no job started or it did not end).
inline JobImage programDemoRow(tarn::app::AppModel& model, DeviceRow& r, SwitchedClock& time,
                           std::optional<tarn::ManualClock>& manualClock,
                           const std::function<void(DeviceRow&)>& onStarted = {},
                           const std::function<void()>& eachTick = {})
{
    EXPECT_EQ(r.shown.buttonText, "Update") << r.name;
    EXPECT_NE(r.selectedFirmware, nullptr);
    const RealClockAfter realClockAfter{time};
    tarn::ManualClock* clock = nullptr;
    if (r.kind != ROW_KIND_MIDI_PORT)
        clock = &time.onManualClock(manualClock);
    model.startProgramming(pressedAs(model, r, *r.selectedFirmware));
    EXPECT_NE(model.worker(), nullptr) << r.name;
    if (model.worker() == nullptr)
        return {};
    JobImage image = jobImage(*model.worker());
    if (onStarted)
        onStarted(r);
    const bool ended = runJobToItsEnd(model, clock, [&] {
        EXPECT_FALSE(model.quitAllowed()); // a quit waits for the job
        if (eachTick)
            eachTick();
    });
    EXPECT_TRUE(ended) << r.name << " did not end";
    EXPECT_EQ(model.worker(), nullptr) << r.name << " did not end";
    EXPECT_TRUE(model.quitAllowed());
    return ended ? image : JobImage{};
}

} // namespace tarn::test
