#pragma once

#include "ui/AppFonts.h"
#include "app/rows/DeviceRow.h"
#include "app/view/MainComponent.h"
#include "app/view/RowComponent.h"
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
// then sends nothing more: the catalogue download of the next main
// component stays in flight. Install it after the test's home.
class StallingCatalogueServer final : public MisbehavingServer
{
public:
    StallingCatalogueServer() : MisbehavingServer("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<?xml", true)
    {
        setenv("TARN_FIRMWARE_BASE_ADDRESS", base().c_str(), 1);
    }
};

// The timer's steps on the component's model (tests/app/model/ModelTestSupport.h).
inline bool takeOverListing(MainComponent& mc, int ms = 20000) { return takeOverListing(mc.model(), ms); }
inline bool settleDownloads(MainComponent& mc, int ms = 10000) { return settleDownloads(mc.model(), ms); }
inline bool settlePress(MainComponent& mc, int ms = 10000) { return settlePress(mc.model(), ms); }
inline bool finishScan(MainComponent& mc, int ms = 60000) { return finishScan(mc.model(), ms); }
inline void scanNow(MainComponent& mc) { scanNow(mc.model()); }

// A redirected home plus the process-wide fonts, as the application makes
// them before its window; everything is released afterwards.
class AppEnvironment
{
public:
    explicit AppEnvironment(const char* lang = "en_US.UTF-8", juce::StringArray families = {})
    {
        setenv("LANG", lang, 1);
        tarn::app::makeTypefaces();
        tarn::app::makeFonts(tarn::desktop::currentLocale().language, families);
    }
    ~AppEnvironment()
    {
        tarn::fonts::releaseAll();
        tarn::releaseFileLogger();
    }

    TestHome home;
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
