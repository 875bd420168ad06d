#pragma once

#include "ui/AppFonts.h"
#include "app/rows/DeviceRow.h"
#include "app/view/MainComponent.h"
#include "app/view/RowComponent.h"
#include "app/view/StartupServices.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "base/FileLogger.h"
#include "base/Log.h"
#include "platform/desktop/Locale.h"
#include "tests/app/TestHome.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "ui/Fonts.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace tarn::test
{

// A programming worker that keeps "writing" until asked to stop, then
// finishes its current write and logs that it ended normally.
class WritingWorker final : public ProgrammingThread
{
public:
    WritingWorker() : ProgrammingThread({}, "test programming worker") {}
    ~WritingWorker() override
    {
        signalThreadShouldExit();
        waitForThreadToExit(-1);
        // The framework's wait polls with sleeps; reading the published end
        // orders the thread's last accesses before this destruction (which
        // is what ThreadSanitizer checks).
        (void)hasFinished();
    }

protected:
    uint8_t runJob() override
    {
        while (! threadShouldExit())
            wait(2);
        juce::Thread::sleep(50); // the write under way when the stop came
        tarn::log("test worker ended");
        return PROGRAMSTATUS_COMPLETE;
    }
};

// A download server that answers with headers and a few bytes of the body,
// then sends nothing more: the catalogue download of a main component whose
// services name it (AppEnvironment::serveFrom) stays in flight.
class StallingCatalogueServer final : public MisbehavingServer
{
public:
    StallingCatalogueServer() : MisbehavingServer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<?xml", true)
    {
    }
};

// The timer's steps on the component's model (tests/app/model/ModelTestSupport.h).
inline bool takeOverListing(MainComponent& mc, int ms = 20000) { return takeOverListing(mc.model(), ms); }
inline bool settleDownloads(MainComponent& mc, int ms = 10000) { return settleDownloads(mc.model(), ms); }
inline bool settlePress(MainComponent& mc, int ms = 10000) { return settlePress(mc.model(), ms); }
inline bool finishScan(MainComponent& mc, int ms = 60000) { return finishScan(mc.model(), ms); }
inline void scanNow(MainComponent& mc) { scanNow(mc.model()); }

// A scratch home, the locale of a LANG value and the process-wide fonts for
// it, as the application makes them before its window; the services of the
// test's main components are built here, on the test's stack, naming the
// home's folders, that locale and a loopback download address. Everything is
// released afterwards.
class AppEnvironment
{
public:
    explicit AppEnvironment(const char* lang = "en_US.UTF-8", juce::StringArray families = {})
        : locale(tarn::desktop::localeFromEnvironment({}, {}, lang, {}))
    {
        parts.folders = home.folders();
        parts.baseAddress = TestHome::refusedBaseAddress;
        parts.locale = locale;
        tarn::app::makeTypefaces();
        tarn::app::makeFonts(locale.language, families);
    }
    ~AppEnvironment()
    {
        built.clear();
        tarn::fonts::releaseAll();
        tarn::releaseFileLogger();
    }

    // The services for the next main component, built now from parts: what
    // parts leaves unset is what the process has installed at this moment,
    // as at the application's start; the settings, unless parts names a
    // value of the test's, are copied as they stand. Each call builds a new
    // value; all of them live as long as this environment, so a component
    // made earlier keeps its own.
    tarn::app::AppServices& services()
    {
        auto b = std::make_unique<Built>();
        b->settings = tarn::settings();
        tarn::app::StartupServices::Parts p = parts;
        if (p.settings == nullptr)
            p.settings = &b->settings;
        b->services = std::make_unique<tarn::app::StartupServices>(p);
        built.push_back(std::move(b));
        return built.back()->services->services();
    }

    // The downloads of the components made from now on come from this server folder.
    void serveFrom(const std::string& baseAddress) { parts.baseAddress = baseAddress; }

    TestHome home;
    const tarn::desktop::Locale locale;
    tarn::app::StartupServices::Parts parts;

private:
    struct Built
    {
        tarn::Settings settings;
        std::unique_ptr<tarn::app::StartupServices> services;
    };
    std::vector<std::unique_ptr<Built>> built;
};

// The run's settings for one case of a test whose main component lives
// across its cases: the value its services name (AppEnvironment::parts)
// holds them for the scope, then what it held before.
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
// a test that changes the time of a component and its simulators while they
// live: they are all made with this one.
class SwitchedClock final : public tarn::Clock
{
public:
    uint32_t nowMs() override { return current.load()->nowMs(); }
    void sleepMs(uint32_t ms) override { current.load()->sleepMs(ms); }
    // nullptr: the system's clock again.
    void pointAt(tarn::Clock* clock) { current.store(clock != nullptr ? clock : &system); }

private:
    tarn::SystemClock system;
    std::atomic<tarn::Clock*> current{&system};
};

// The application's quit requests, recorded while it lives.
class RecordingQuit final : public tarn::app::QuitSink
{
public:
    RecordingQuit() { tarn::app::setQuitSink(this); }
    ~RecordingQuit() override { tarn::app::setQuitSink(nullptr); }
    void quit(int exitCode) override { codes.push_back(exitCode); }
    std::vector<int> codes;
};

} // namespace tarn::test
