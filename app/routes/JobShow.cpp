/*
 * Turns readings of a job into what its row shows: phase and card-state texts, the end of jobs
 * that follow device phase codes, and a stall check for devices finishing on their own. showPhases
 * remembers the last shown phase and percent, so only changes set the button or bar.
 */
#include "app/routes/JobShow.h"

#include "base/Log.h"

#include <algorithm>

namespace tarn::app
{

double clampedProgress(double value) { return std::clamp(value, 0.0, 1.0); }

juce::String phaseText(int phase)
{
    switch (phase)
    {
    case 0: return "Waiting...";
    case 1: return "Downloading...";
    case 2:
    case 3: return "Erasing...";
    case 4: return "Programming...";
    case 5: return "Verify...";
    default: return {};
    }
}

juce::String pcieStateText(int state)
{
    switch (state)
    {
    case 0: return "Waiting...";
    case 1: return "Erasing...";
    case 2: return "Programming...";
    case 3: return "Verify...";
    default: return {};
    }
}

bool handOverStalled(JobMemory& memory, uint32_t now, uint32_t timeoutMs, int phase, int error, int percent,
                     const char* procedure)
{
    // The first call, or any change in phase, error or percent, restarts the clock, so the
    // time-out counts only from the last change.
    if (! memory.watching || phase != memory.watched[0] || error != memory.watched[1] || percent != memory.watched[2])
    {
        memory.watching = true;
        memory.watched[0] = phase;
        memory.watched[1] = error;
        memory.watched[2] = percent;
        memory.lastChangeMs = now;
        return false;
    }
    // The unsigned difference survives a wrap of the millisecond counter. For example,
    // lastChangeMs 0xFFFFFF00 and now 0x100 give 0x200.
    if (static_cast<uint32_t>(now - memory.lastChangeMs) < timeoutMs)
        return false;
    tarn::log("{}", tarn::format("%s: No change from the device for %u seconds.", procedure,
                           static_cast<unsigned>(timeoutMs / 1000)));
    return true;
}

JobEnd phaseJobEnd(bool ok)
{
    JobEnd end;
    end.logBefore.push_back("Firmware Update Complete.");
    end.endText = ok ? "Complete" : "Error";
    end.completed = ok;
    return end;
}

JobShow showPhases(const Derived& d, Shown& last, const char* procedure)
{
    JobShow show;
    const Shown previous = last;
    // last is updated before the checks, even on an error, so the next tick or job compares
    // against this one.
    last = {d.phase, d.percent};

    if (! d.ok)
    {
        JobEnd end = phaseJobEnd(false);
        end.logBefore.insert(end.logBefore.begin(), juce::String(procedure) + ": Error Updating Firmware.");
        show.end = std::move(end);
        return show;
    }
    if (d.phase >= 0 && d.phase <= 5)
    {
        if (d.phase != previous.phase)
            show.buttonText = phaseText(d.phase);
        // Phase 0 leaves the bar alone. For example, phase 1 at 40 percent sets progress 0.4.
        if (d.phase >= 1 && d.percent != previous.percent)
            show.progress = clampedProgress(d.percent / 100.0);
    }
    else if (d.phase == 6)
        show.end = phaseJobEnd(true);
    return show;
}

} // namespace tarn::app
