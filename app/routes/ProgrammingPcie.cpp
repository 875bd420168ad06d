#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/AdapterRegisters.h"
#include "device/MixerAPI.h"

#include <algorithm>
#include <cstring>

namespace
{

namespace pcie = tarn::device::pcie;

// The card reports rarely; reading it more often only loads the driver.
constexpr uint32_t kReadIntervalMs = 250;
constexpr uint32_t kWakeMs = 16;
constexpr uint32_t kStallMs = 5001;

bool blockNamesBuffer(const CMixerAPI::ControlBlock& block)
{
    uint64_t address = 0;
    std::memcpy(&address, block.data() + 1, sizeof(address));
    return address != 0;
}

// Hands the image and the PROM selection to the driver, by the variant the
// driver was found with. false: the driver refused, or there is no variant.
bool handOver(CMixerAPI& mixer, const ProgrammingJob& job, CMixerAPI::ControlBlock& block)
{
    const uint16_t adapter = job.adapterIndex;
    const auto image = job.paddedImage.first(std::min<size_t>(job.imageLength, job.paddedImage.size()));
    if (mixer.MatchedByDriverName())
        return mixer.ProgramStartImage(adapter, job.promChoice, image.data(), image.size(), block);
    if (!mixer.MatchedByDeviceClass())
        return false;

    if (!mixer.ProgramPrepare(adapter, static_cast<uint32_t>(image.size()), block))
        return false;
    // The driver names the buffer it mapped for the image; one that names
    // nothing, or less room than the image needs, would take the copy
    // outside the driver's memory.
    const std::span<uint8_t> buffer = blockNamesBuffer(block) ? mixer.GetImageBuffer(adapter, block)
                                                              : std::span<uint8_t>{};
    if (buffer.size() < image.size() || buffer.empty())
    {
        tarn::log("{}", tarn::format("PCIeProgramEEPROM: the driver's image buffer holds %zu of %zu bytes",
                               buffer.size(), image.size()));
        return false;
    }
    std::copy(image.begin(), image.end(), buffer.begin());
    block[0] = job.promChoice;
    return mixer.ProgramStartBlock(adapter, block);
}

} // namespace

uint8_t PCIeProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter)
{
    tarn::log("Start PCIe Programming");
    CMixerAPI::ControlBlock block{};
    if (job.mixer == nullptr || !handOver(*job.mixer, job, block))
    {
        tarn::log("PROGRAMSTATUS_ERROR_RESTART");
        return PROGRAMSTATUS_ERROR_RESTART;
    }
    CMixerAPI& mixer = *job.mixer;
    const uint16_t adapter = job.adapterIndex;

    // The card's state as last reported, from the start's read on: each
    // change is logged; the timer shows what the reporter was given.
    uint8_t shownState = job.cardState;

    tarn::Clock& time = job.time();
    reporter.setStatus(PROGRAMSTATUS_BUSY);
    uint32_t lastChange = time.nowMs();
    uint32_t lastRead = 0;
    bool haveRead = false;
    int lastState = 0xFF, lastProgress = 0xFF;
    uint32_t mistat = 0;
    uint8_t status = PROGRAMSTATUS_COMPLETE;

    for (;;)
    {
        const uint32_t now = time.nowMs();
        if (static_cast<uint32_t>(now - lastChange) >= kStallMs)
        {
            tarn::log("PCIeWaitForCompletion Timeout!");
            status = PROGRAMSTATUS_ERROR_TIMEOUT;
            break;
        }
        if (haveRead && static_cast<uint32_t>(now - lastRead) < kReadIntervalMs)
        {
            time.sleepMs(kWakeMs);
            continue;
        }

        // A failed read keeps the value last read.
        uint32_t value = 0;
        if (mixer.HasConnection(adapter) && mixer.ReadRegister(adapter, pcie::kMiStat.a, pcie::kMiStat.b, &value))
            mistat = value;
        lastRead = now;
        haveRead = true;

        const uint8_t state = pcie::miStatState(mistat);
        const uint8_t progress = pcie::miStatProgress(mistat);
        if (state != shownState)
            tarn::log("{}", tarn::format("%d MISTAT %08lx State %02x Progress %02x", adapter,
                                   static_cast<unsigned long>(mistat), state, progress));
        shownState = state;
        reporter.setCardState(state, progress);

        if ((mistat & pcie::kMiStatError) != 0)
        {
            tarn::log("PCIeGetProgrammingStatus Failure!");
            status = PROGRAMSTATUS_ERROR_FAILURE;
            break;
        }
        if (state != lastState || progress != lastProgress)
        {
            lastChange = now;
            lastState = state;
            lastProgress = progress;
        }
        if (state == 0 && progress == pcie::kProgressDone)
        {
            if (!mixer.ProgramEnd(adapter, block))
                return PROGRAMSTATUS_ERROR_FAILURE;
            tarn::log("PCIe Programming Complete");
            return PROGRAMSTATUS_COMPLETE;
        }
        time.sleepMs(kWakeMs);
    }

    tarn::log("MISCTL: PGM_ABORT");
    if (mixer.HasConnection(adapter))
        mixer.WriteRegister(adapter, pcie::kMisCtl.a, pcie::kMisCtl.b, pcie::kMisCtlAbort);
    if (!mixer.ProgramEnd(adapter, block))
        status = PROGRAMSTATUS_ERROR_FAILURE;
    return status;
}
