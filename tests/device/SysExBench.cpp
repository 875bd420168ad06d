// The host's cost of building a read request and of parsing and storing a
// 128-register reply.
#include "device/MidiDevice.h"
#include "device/SysExCodec.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

// Cycles the start through 0, 128, ... 1920 and back to 0 (the & 0x7FF wraps 2048 to 0), so starts
// of 256 and up take the extended form and both request forms are timed.
void BuildReadRequest(benchmark::State& state)
{
    uint8_t out[tarn::sysex::kMaxRequestSize];
    uint16_t start = 0;
    for (auto _ : state)
    {
        const size_t n = tarn::sysex::BuildReadRequest(start, static_cast<uint16_t>(start + 127), start >= 256, out);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
        start = static_cast<uint16_t>((start + 128) & 0x7FF);
    }
}
BENCHMARK(BuildReadRequest);

// The reply for registers 64-191 is built once outside the timed loop, so each iteration times
// only ParseMessage; reading register 100, inside that range, keeps the store from being optimized
// away, and throughput is counted in reply bytes.
void ParseAndStore128(benchmark::State& state)
{
    std::vector<uint8_t> values(128);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint8_t>(i * 13);
    std::vector<uint8_t> reply(tarn::sysex::ReplySize(128, false));
    reply.resize(tarn::sysex::BuildReply(64, values.data(), values.size(), false, reply.data(), reply.size()));
    CMidiDevice device;
    for (auto _ : state)
    {
        device.ParseMessage(reply.data(), static_cast<uint32_t>(reply.size()));
        benchmark::DoNotOptimize(device.m_Registers[100]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(ParseAndStore128);

} // namespace

BENCHMARK_MAIN();
