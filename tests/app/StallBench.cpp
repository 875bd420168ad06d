// A benchmark program, not a test: how long the message thread keeps the
// window from answering. It opens the application's window as the product
// does (the system's own transports), as the demo does (the demonstration's
// driver and transports), or a bare window with a 16 ms timer, and probes
// the message thread: a probe thread posts a message, times how long the
// message thread takes to handle it, waits 10 ms and posts the next. The
// longest answer (the start-up's included), the longest once the window is
// up (from 1 s after its construction, which maps it, returned) and the
// total of the answers above the probe's own period are printed per minute,
// with the message thread's CPU time over the probed stretch; then, without
// the probe, the process's CPU time over an idle stretch, the peak resident
// memory of the run and the memory still in use at its end, how long the
// window took to appear, and the size of the log the run wrote.
//   app_bench_stalls product|demo|timer [probe seconds] [idle seconds] [command-line words...]
// TARN_BENCH_LOCAL_FILES=n puts n firmware files (each its own offer, named
// as the library lists them: for the demo's Duma-TB3, PCB revision 4 and
// up) in the library before the start; TARN_BENCH_LOCAL_FILE_KB sets their
// size (64 KB by default).
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/model/CommandLine.h"
#include "app/view/MainAppWindow.h"
#include "app/view/StartupServices.h"
#include "base/FileLogger.h"
#include "base/Settings.h"
#include "platform/desktop/FontFamilies.h"
#include "platform/desktop/Locale.h"
#include "platform/desktop/Paths.h"
#include "ui/AppFonts.h"
#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

juce::JUCEApplicationBase* noApplication() { return nullptr; }

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
           + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peakResidentKb()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The resident memory now, from /proc/self/status (VmRSS), in KB.
long residentKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

// The message thread's own CPU time (this is called on it).
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// n firmware files of kb KB, each its own offer of the Duma (the demo lists
// a Duma-TB3, whose rows take PCB revisions 4 and up): the revision 1.0 to
// 99.99 from character 4, the PCB letter D, E, F... at character 8, so that
// every name ends in ".bin" and the library lists it.
void writeLocalFiles(const juce::File& folder, int n, int kb)
{
    folder.createDirectory();
    constexpr int revisions = 9900; // 100 to 9999: each a version of its own
    juce::MemoryBlock image(static_cast<size_t>(kb) << 10);
    for (int i = 0; i < n; ++i)
    {
        image[0] = static_cast<char>(i);
        image[1] = static_cast<char>(i >> 8);
        const char pcb = static_cast<char>('D' + i / revisions);
        folder.getChildFile(juce::String::formatted("DUMA%04d%c.bin", 100 + i % revisions, pcb))
            .replaceWithData(image.getData(), image.getSize());
    }
}

// Posts one message at a time to the message thread and notes how long it
// took to be handled.
class Probe
{
public:
    static constexpr int kPeriodMs = 10;

    void start()
    {
        began = Clock::now();
        thread = std::thread([this] { run(); });
    }
    void stop()
    {
        {
            std::lock_guard<std::mutex> g(lock);
            quit = true;
        }
        wake.notify_all();
        thread.join();
    }
    std::vector<double> answersMs() const { return answers; }
    // When each probe was posted, in ms since start().
    std::vector<double> postedMs() const { return posted; }

private:
    void run()
    {
        std::unique_lock<std::mutex> g(lock);
        while (! quit)
        {
            const auto postedAt = Clock::now();
            answered = false;
            juce::MessageManager::callAsync([this] {
                std::lock_guard<std::mutex> h(lock);
                answered = true;
                wake.notify_all();
            });
            wake.wait(g, [this] { return answered || quit; });
            if (! answered)
                break; // quitting: the message may never run now
            answers.push_back(std::chrono::duration<double, std::milli>(Clock::now() - postedAt).count());
            posted.push_back(std::chrono::duration<double, std::milli>(postedAt - began).count());
            wake.wait_for(g, std::chrono::milliseconds(kPeriodMs), [this] { return quit; });
        }
    }

    std::thread thread;
    mutable std::mutex lock;
    std::condition_variable wake;
    bool answered = false;
    bool quit = false;
    Clock::time_point began;
    std::vector<double> answers;
    std::vector<double> posted;
};

class TimerComponent final : public juce::Component, private juce::Timer
{
public:
    TimerComponent()
    {
        setSize(1024, 768);
        startTimer(16);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff2a2a2a)); }

private:
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

class TimerWindow final : public juce::DocumentWindow
{
public:
    TimerWindow() : juce::DocumentWindow("TarnFirmware timer", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar(false);
        setContentOwned(new TimerComponent(), true);
        setVisible(true);
    }
};

void runLoopFor(int seconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(seconds * 1000);
}

// A folder of its own for the run's log, library and downloads.
juce::File benchHome()
{
    char pattern[] = "/tmp/tarn-bench-stalls-XXXXXX";
    const char* made = mkdtemp(pattern);
    return juce::File(made != nullptr ? juce::String(made) : juce::String("/tmp/tarn-bench-stalls"));
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "product";
    const int probeSeconds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 60;
    const int idleSeconds = argc > 3 ? std::max(0, std::atoi(argv[3])) : 20;
    juce::String words;
    for (int i = 4; i < argc; ++i)
        words << (words.isEmpty() ? "" : " ") << argv[i];

    // The application's folders below a home of the bench's own; the
    // downloads from the server the script names, else refused at once.
    const juce::File home = benchHome();
    tarn::app::StartupServices::Parts parts;
    parts.folders = tarn::desktop::foldersBelow(home);
    if (std::getenv("TARN_FIRMWARE_BASE_ADDRESS") == nullptr)
        parts.baseAddress = "http://127.0.0.1:9/firmware/";

    juce::JUCEApplicationBase::createInstance = &noApplication;
    const juce::ScopedJuceInitialiser_GUI framework;
    juce::Desktop::getInstance().getDisplays();
    tarn::ScopedSettings settings(tarn::app::parseCommandLine(words));

    if (const char* files = std::getenv("TARN_BENCH_LOCAL_FILES"))
    {
        const char* kb = std::getenv("TARN_BENCH_LOCAL_FILE_KB");
        writeLocalFiles(parts.folders->support, std::atoi(files), kb != nullptr ? std::max(1, std::atoi(kb)) : 64);
    }

    std::unique_ptr<tarn::sim::SimDriver> driver;
    std::unique_ptr<tarn::demo::DemoTransportFactory> transports;
    if (mode == "demo")
    {
        tarn::demo::writeDemoFirmwareLibrary(parts.folders->support);
        driver = tarn::demo::makeDemoDriver();
        transports = std::make_unique<tarn::demo::DemoTransportFactory>();
        parts.driver = driver.get();
        parts.transports = transports.get();
    }
    tarn::app::StartupServices services(parts);

    Probe probe;
    probe.start(); // before the window: its construction and first scans count
    const auto began = Clock::now();
    const double cpuBegan = threadCpuMs();
    std::unique_ptr<juce::DocumentWindow> window;
    {
        tarn::app::makeTypefaces();
        tarn::app::makeFonts(services.services().locale.language, tarn::desktop::installedFontFamilies());
        if (mode == "timer")
            window = std::make_unique<TimerWindow>();
        else
            window = std::make_unique<MainAppWindow>(services.services());
    }
    const double windowMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    runLoopFor(probeSeconds);
    probe.stop();
    const double probedSeconds = std::chrono::duration<double>(Clock::now() - began).count();
    const double messageCpuMs = threadCpuMs() - cpuBegan;

    const double cpuBefore = cpuSeconds();
    const auto idleBegan = Clock::now();
    runLoopFor(idleSeconds);
    const double idleCpu = cpuSeconds() - cpuBefore;
    const double idleWall = std::chrono::duration<double>(Clock::now() - idleBegan).count();
    const long endKb = residentKb();

    window.reset();
    tarn::fonts::releaseAll();
    tarn::releaseFileLogger();

    const auto answers = probe.answersMs();
    const auto posted = probe.postedMs();
    double longest = 0.0, longestUp = 0.0, longestUpAt = 0.0, total = 0.0;
    int over100 = 0;
    for (size_t i = 0; i < answers.size(); ++i)
    {
        const double a = answers[i];
        longest = std::max(longest, a);
        // The window is up: from 1 s after its construction returned.
        if (posted[i] >= windowMs + 1000.0 && a > longestUp)
        {
            longestUp = a;
            longestUpAt = posted[i];
        }
        if (a > Probe::kPeriodMs)
            total += a - Probe::kPeriodMs;
        over100 += a > 100.0 ? 1 : 0;
    }
    const double perMinute = 60.0 / probedSeconds;
    juce::int64 logBytes = 0;
    for (const auto& log : home.findChildFiles(juce::File::findFiles, true, "TarnFirmware.log"))
        logBytes += log.getSize();
    std::printf("%-8s probes %zu  longest stall %.0f ms  longest after up %.0f ms (at %.1f s)  total stall %.0f ms/min  "
                "stalls over 100 ms %d  message-thread CPU %.0f ms  "
                "idle CPU %.1f %%  peak RSS %.1f MB  RSS at end %.1f MB  window in %.0f ms  log %.1f KB\n",
                mode.c_str(), answers.size(), longest, longestUp, longestUpAt / 1000.0, total * perMinute, over100, messageCpuMs,
                idleWall > 0 ? 100.0 * idleCpu / idleWall : 0.0, static_cast<double>(peakResidentKb()) / 1024.0,
                static_cast<double>(endKb) / 1024.0, windowMs, static_cast<double>(logBytes) / 1024.0);
    home.deleteRecursively();
    return 0;
}
