// The scan on a thread of its own: its result is taken once the finished
// flag says so, and a stop request ends its waits at once.
#include "tests/app/scan/ScanTestSupport.h"

#include "app/scan/ScanThread.h"
#include "base/Clock.h"
#include "device/DeviceIdentity.h"
#include "device/MidiDevice.h"
#include "sim/SimDriver.h"
#include "sim/SimTransport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/WatchedClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

struct ScanThreadTest : ::testing::Test
{
    tarn::sim::SimDriver driver;
    tarn::driver::ScopedUserClient install{driver};
    tarn::test::TestFactory factory;
    tarn::test::CapturingLogger logger;
};

// Inputs that name nothing: the scan takes the process's factory, driver
// and clock, as installed when it starts.
TEST_F(ScanThreadTest, TheResultIsTakenOnceFinished)
{
    tarn::ManualClock clock{1000, 1};
    tarn::ScopedClock useClock{clock};
    tarn::test::addAdapter(driver, ADAPTER_M48, 0x33000001, 0x0102, 0x4A1F);
    const auto scan = tarn::app::startScan(tarn::app::ScanInputs{});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (! scan->finished() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(scan->finished()) << "the scan did not end within 60 s";
    tarn::app::ScanResult found = scan->take();
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_EQ(found.rows[0].identity.name, "1: Tarn M48");
    EXPECT_NE(found.mixer, nullptr);
}

// On the real clock: four silent connections would hold the scan for four
// reply time-outs; a stop request (the quit) ends it at its next wait.
TEST_F(ScanThreadTest, AStopRequestEndsTheScanAtItsNextWait)
{
    tarn::SystemClock realClock;
    tarn::test::WatchedClock watched{realClock};
    auto port = std::make_unique<tarn::sim::SimTransport>(INTERFACE_TYPE_PORT);
    for (int i = 0; i < 4; ++i)
        port->AddConnection(nullptr, "silent");
    factory.port = std::move(port);
    // The sleeps before the system MIDI phase; the next one is inside the
    // first open's wait.
    std::atomic<int> sleepsBefore{-1};
    factory.duringPortPhase = [&] { sleepsBefore = watched.sleeps(); };

    tarn::app::ScanInputs inputs;
    inputs.factory = &factory;
    inputs.driver = &driver;
    inputs.clock = &watched;
    auto scan = tarn::app::startScan(std::move(inputs));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (sleepsBefore < 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(sleepsBefore, 0) << "the scan did not reach its system MIDI phase within 30 s";
    ASSERT_TRUE(watched.waitForSleeps(sleepsBefore + 1)) << "the first open did not wait";
    const auto start = std::chrono::steady_clock::now();
    scan.reset();
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The four opens alone would take 4 x 501 ms.
    EXPECT_LT(ms, 1000.0);
}

} // namespace
