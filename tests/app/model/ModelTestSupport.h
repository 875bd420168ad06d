#pragma once

// What a test of the model builds its services from (held keys, a quit
// sink, the download settings of scratch folders), and the timer's steps
// one at a time, as the timer would take them, on a model without a window.

#include "tests/app/model/AppModelTestAccess.h"
#include "app/model/AppModel.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "tests/app/library/LibraryOffers.h"
#include "ui/ModifierKeys.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace tarn::test
{

struct HeldKeys final : tarn::ModifierKeySource
{
    uint8_t heldKeys() const override { return held; }
    uint8_t held = 0;
};

struct QuitCodes final : tarn::app::QuitSink
{
    void quit(int exitCode) override { codes.push_back(exitCode); }
    std::vector<int> codes;
};

// A loopback port where nothing listens: a download there fails at once,
// and no test reaches out to the network.
inline constexpr const char* kRefusedBaseAddress = "http://127.0.0.1:9/firmware/";

// The downloads of a model under test: its folders and the server's address.
inline tarn::app::DownloadSettings testDownloads(const juce::File& support, const juce::File& downloads,
                                                 const std::string& serverBase)
{
    tarn::app::DownloadSettings d;
    d.supportFolder = support;
    d.downloadsFolder = downloads;
    d.baseAddress = serverBase;
    d.operatingSystemText = "Test OS 1";
    return d;
}

// A firmware file of that length in the model's support folder, and its
// offer: present, with the file's digest.
inline FirmwareEntry& addLibraryOffer(tarn::app::AppModel& model, uint8_t family, uint8_t hi, uint8_t lo, uint8_t pcb,
                                      size_t length)
{
    return addLibraryOffer(modelState(model).firmwareEntries, model.services().folders.support, family, hi, lo, pcb, length);
}

// A press of the row's button on this offer, its file read as the press
// reads it, once, from one descriptor: what the start that the press makes
// programs.
inline tarn::app::Press pressedAs(const tarn::app::AppModel& model, const DeviceRow& row, FirmwareEntry& e)
{
    return {row.id, tarn::app::PressedOffer::of(e),
            std::make_shared<tarn::app::FileRead>(tarn::app::FirmwareFileReader().load(
                model.services().folders.support.getChildFile(e.fileName()).getFullPathName().toStdString()))};
}

// The run's settings for one case of a test whose model lives across its
// cases: the value its services name holds them for the scope, then what
// it held before.
class CaseSettings
{
public:
    CaseSettings(tarn::Settings& run, const tarn::Settings& forTheCase) : value(run), before(run) { run = forTheCase; }
    ~CaseSettings() { value = before; }
    CaseSettings(const CaseSettings&) = delete;
    CaseSettings& operator=(const CaseSettings&) = delete;

private:
    tarn::Settings& value;
    const tarn::Settings before;
};

// A clock that reads the one it is pointed at, the system's until then, for
// a test that changes the time of a model and its simulators while they
// live: they are all made with this one.
class SwitchedClock final : public tarn::Clock
{
public:
    uint32_t nowMs() override { return current.load()->nowMs(); }
    void sleepMs(uint32_t ms) override { current.load()->sleepMs(ms); }
    // nullptr: the system's clock again.
    void pointAt(tarn::Clock* clock) { current.store(clock != nullptr ? clock : &system); }

    // Points it at the manual clock, made at the first call from the real
    // clock's time on and kept, so that time never runs back.
    tarn::ManualClock& onManualClock(std::optional<tarn::ManualClock>& manual)
    {
        if (! manual)
            manual.emplace(tarn::SystemClock().nowMs());
        pointAt(&*manual);
        return *manual;
    }

private:
    tarn::SystemClock system;
    std::atomic<tarn::Clock*> current{&system};
};

// The switched clock reads the real one again once this goes.
struct RealClockAfter
{
    SwitchedClock& time;
    ~RealClockAfter() { time.pointAt(nullptr); }
};

// Waits for the local listing that the construction started and takes it
// over as the timer does, which asks for the catalogue; false when it has
// not ended in the time.
inline bool takeOverListing(tarn::app::AppModel& model, int ms = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (modelState(model).library.listing())
    {
        if (juce::Time::getMillisecondCounter() > end)
        {
            ADD_FAILURE() << "the local listing did not end";
            return false;
        }
        juce::Thread::sleep(1);
        model.takeOverLocalFirmware();
    }
    return true;
}

// Completes downloads as the timer's last step does, until the slot is
// idle and no catalogue is being read; false when it is still busy after
// the time.
inline bool settleDownloads(tarn::app::AppModel& model, int ms = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (modelState(model).downloadSlot->busy() || modelState(model).downloadSlot->readingCatalogue())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(5);
        model.completeDownload();
    }
    return true;
}

// Lets a row's press whose firmware file is read on its own thread end, as
// the timer takes it over; false when it has not ended in the time.
inline bool settlePress(tarn::app::AppModel& model, int ms = 10000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (model.pressUnderWay())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
        model.takePressCheck();
    }
    return true;
}

// Lets the local library's digests and a scan that scanDevices or a timer
// tick started run to their end and takes them over as the timer does; false when it has not ended in
// the time (the scan's own waits are bounded well below it).
inline bool finishScan(tarn::app::AppModel& model, int ms = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(ms);
    while (modelState(model).library.listing()) // a listing that listLocalFirmware started
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
        model.takeOverLocalFirmware();
    }
    while (modelState(model).library.hashing()) // the local library's digests, as the timer takes them
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
        model.applyLocalDigests();
    }
    while (model.scanRunning())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep(1);
        model.takeOverScan();
    }
    return true;
}

// A whole scan, from its start to the hand-over of its rows.
inline void scanNow(tarn::app::AppModel& model)
{
    model.scanDevices();
    if (! finishScan(model))
        ADD_FAILURE() << "the scan did not end";
}

// The timer's job handling until the job is gone, or false after the real
// time bound. While the worker runs, each tick first waits for the worker's
// end, a timer period at most, so the tick that ends the job follows the
// end at once. Once the worker has finished and the device goes on on its
// own, a manual clock moves one timer period per tick; without one the
// device's time is the real clock's, which the tick lets pass. eachTick
// runs after every tick while the job exists.
inline bool runJobToItsEnd(tarn::app::AppModel& model, tarn::ManualClock* clock,
                           const std::function<void()>& eachTick = {},
                           std::chrono::seconds bound = std::chrono::seconds(60))
{
    constexpr int kTimerMs = 16;
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (model.worker() != nullptr && std::chrono::steady_clock::now() < giveUp)
    {
        if (! model.worker()->hasFinished())
            model.worker()->waitForThreadToExit(kTimerMs);
        else if (clock != nullptr)
            clock->advance(kTimerMs);
        else
            juce::Thread::sleep(kTimerMs);
        model.tickJob();
        if (model.worker() != nullptr && eachTick)
            eachTick();
    }
    return model.worker() == nullptr;
}

} // namespace tarn::test
