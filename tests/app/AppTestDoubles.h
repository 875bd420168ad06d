#pragma once

#include "ui/AppFonts.h"
#include "app/DeviceRow.h"
#include "app/ProgrammingThread.h"
#include "base/FileLogger.h"
#include "base/Log.h"
#include "platform/desktop/Locale.h"
#include "tests/app/TestHome.h"
#include "ui/Fonts.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace tarn::test
{

// A download slot that is taken; it logs its deletion so tests see when
// the teardown reached it.
class HeldDownloadTask final : public juce::URL::DownloadTask
{
public:
    ~HeldDownloadTask() override { tarn::log("test download task deleted"); }
};

// The row a test worker borrows; a base so that it exists before the worker.
struct BorrowedRow
{
    DeviceRow row;
};

// A programming worker that keeps "writing" until asked to stop, then
// finishes its current write and logs that it ended normally.
class WritingWorker final : private BorrowedRow, public ProgrammingThread
{
public:
    WritingWorker() : ProgrammingThread(BorrowedRow::row, "test programming worker") {}
    ~WritingWorker() override
    {
        signalThreadShouldExit();
        waitForThreadToExit(-1);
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

} // namespace tarn::test
