// Benchmarks of the SysEx programming procedure (a program, not a test).
//
// HostCpuPerPacket: the host's own work per data packet (the fixed commands,
// the CRC write, building and sending the packet, parsing the status reply)
// on a transport that answers every packet at once without any device logic.
// BuildAndCrcOnly: the packet's packing and checksum alone, for comparison.
// Program256K*: 256 KB into the simulated device through the driver's MIDI
// tunnel on the real clock; "ratio" is the wall time over the time the
// protocol's own waits impose (packets x the 1 ms status poll; this path has
// no other fixed wait), once with a device that answers at once and once
// with one that takes 1 ms per packet. Sleeps2048: the 2048 1 ms sleeps
// alone, as this machine keeps them, beside which the 1 ms device's time is
// the procedure's overhead.
#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/PacketCrc.h"
#include "device/SysExCodec.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

namespace sysex = tarn::sysex;
constexpr uint32_t kImageBytes = 256 * 1024;
constexpr uint32_t kPackets = kImageBytes / 128;

std::vector<uint8_t> Image()
{
    std::vector<uint8_t> image(kImageBytes);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return image;
}

class Reporter final : public JobReporter
{
public:
    void setStatus(uint8_t) override {}
    void setProgress(uint8_t) override {}
    bool shouldExit() const override { return false; }
};

// Answers a read of 1-31 (so the device opens as a Duma) and every program
// data packet with a status reply; nothing else.
class InstantTransport final : public CMidiInterface
{
public:
    InstantTransport()
    {
        uint8_t identity[31] = {};
        identity[REG_DEVICE_ID - 1] = FAMILY_DUMA;
        m_Identity.resize(sysex::ReplySize(31, false));
        m_Identity.resize(sysex::BuildReply(1, identity, 31, false, m_Identity.data(), m_Identity.size()));
        const uint8_t ready = 0;
        m_Status.resize(sysex::ReplySize(1, false));
        m_Status.resize(sysex::BuildReply(REG_PGM_STATUS, &ready, 1, false, m_Status.data(), m_Status.size()));
    }
    void SetDeviceName(const char*) override {}
    void AddExcludedDeviceName(const char*) override {}
    uint16_t GetNumberOfConnections(std::stop_token = {}) override { return 1; }
    bool GetConnectionName(uint16_t, char*, uint32_t) override { return false; }
    int GetInterfaceType() override { return INTERFACE_TYPE_PORT; }
    bool SelectAlternatePort(uint16_t, bool) override { return false; }
    bool IsOpen(uint16_t) override { return true; }
    bool Start(uint16_t) override { return true; }
    bool Stop(uint16_t) override { return true; }
    bool Write(uint16_t, const uint8_t* bytes, uint32_t length) override
    {
        std::memcpy(m_Last, bytes, std::min<uint32_t>(length, sizeof(m_Last)));
        if (length == sysex::kProgramPacketSize)
            m_Pending = &m_Status;
        else if (length == sysex::kShortRequestSize && bytes[4] == 0x68)
            m_Pending = &m_Identity;
        return true;
    }
    bool Service(uint16_t, uint8_t* dest, uint32_t capacity, uint32_t* outLength) override
    {
        *outLength = 0;
        if (m_Pending != nullptr && m_Pending->size() <= capacity)
        {
            std::memcpy(dest, m_Pending->data(), m_Pending->size());
            *outLength = static_cast<uint32_t>(m_Pending->size());
        }
        m_Pending = nullptr;
        return true;
    }

private:
    std::vector<uint8_t> m_Identity, m_Status;
    const std::vector<uint8_t>* m_Pending = nullptr;
    uint8_t m_Last[sysex::kProgramPacketSize] = {};
};

void HostCpuPerPacket(benchmark::State& state)
{
    const auto image = Image();
    InstantTransport transport;
    CMidiDevice device;
    if (!device.Open(&transport, 0))
    {
        state.SkipWithError("the device did not open");
        return;
    }
    ProgrammingJob job;
    job.paddedImage = image;
    job.imageLength = kImageBytes;
    job.kind = 2;
    job.familyId = FAMILY_DUMA;
    job.device = &device;
    Reporter reporter;
    for (auto _ : state)
        if (CNProgramEEPROM(job, reporter) != PROGRAMSTATUS_BUSY)
            state.SkipWithError("the job failed");
    // Time per packet (CPU time, as the benchmark's rates are).
    state.counters["per_packet"] =
        benchmark::Counter(double(kPackets) * state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(HostCpuPerPacket)->Unit(benchmark::kMillisecond);

void BuildAndCrcOnly(benchmark::State& state)
{
    const auto image = Image();
    uint8_t out[sysex::kProgramPacketSize];
    size_t i = 0;
    for (auto _ : state)
    {
        const uint8_t* data = image.data() + 128 * (i++ % kPackets);
        benchmark::DoNotOptimize(crc8Block(std::span<const uint8_t, 128>(data, 128)));
        sysex::BuildProgramPacket(data, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BuildAndCrcOnly);

void Program256K(benchmark::State& state)
{
    const uint32_t packetMs = static_cast<uint32_t>(state.range(0));
    const auto image = Image();
    tarn::sim::SimDriver driver;
    driver.AddAdapter(0x3114);
    auto& sim = driver.AttachMidiDevice(0, std::make_shared<tarn::sim::SimSysExDevice>(tarn::sim::SimSysExDevice::Duma()));
    sim.programmingFaults().packetMs = packetMs;
    CMidiHal hal;
    auto mixer = std::make_unique<CMixerAPI>(driver);
    mixer->Open();
    hal.SetMixer(std::move(mixer));
    hal.AddConnection(0);
    Reporter reporter;
    double wallMs = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        CMidiDevice device;
        const bool opened = device.Open(&hal, 0);
        driver.ClearCalls(); // the call record would grow with every packet
        state.ResumeTiming();
        if (!opened)
        {
            state.SkipWithError("the device did not open");
            break;
        }
        ProgrammingJob job;
        job.paddedImage = image;
        job.imageLength = kImageBytes;
        job.kind = 1;
        job.familyId = FAMILY_DUMA;
        job.device = &device;
        const auto t0 = std::chrono::steady_clock::now();
        if (CNProgramEEPROM(job, reporter) != PROGRAMSTATUS_BUSY)
            state.SkipWithError("the job failed");
        wallMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    const double waits = double(kPackets) * 1.0; // packets x the 1 ms status poll
    state.counters["ratio"] = wallMs / state.iterations() / waits;
    state.counters["ms_per_job"] = wallMs / state.iterations();
}
BENCHMARK(Program256K)->Arg(0)->Arg(1)->ArgName("device_ms")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The protocol's waits as this machine keeps them: one 1 ms sleep per
// packet, nothing else. Program256K with a 1 ms device, over this, is the
// procedure's own overhead.
void Sleeps2048(benchmark::State& state)
{
    for (auto _ : state)
        for (uint32_t i = 0; i < kPackets; ++i)
            tarn::sleepMs(1);
}
BENCHMARK(Sleeps2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
