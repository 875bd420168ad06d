// The SysEx device's updater, over any transport (the driver's MIDI, the
// system's MIDI, Weft): its offer rule, the remote start's checks, the
// procedure of ProgrammingSysEx.cpp and the timer's view of the job,
// including the device's own finish after a hand-over.
#include "app/programming/SysExUpdater.h"

#include "app/library/FirmwareLibrary.h"
#include "app/programming/JobMonitor.h"
#include "app/programming/ProgrammingStarts.h"
#include "app/programming/ProgrammingThread.h"
#include "app/rows/DeviceRow.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"

namespace tarn::app
{

namespace
{

// Families with no programming procedure: a job for one would never end.
bool hasNoProcedure(uint8_t family)
{
    return family == FAMILY_UNNAMED_23 || family == FAMILY_VO_DO || family == FAMILY_VE_DER;
}

bool isCantorK(const CMidiDevice& device)
{
    const uint8_t r1 = device.m_Registers[REG_DEVICE_ID];
    return ((r1 == FAMILY_CANTOR16 || r1 == FAMILY_CANTOR8) && device.m_Registers[REG_CANTORK_MARK] == FAMILY_CANTORK)
           || r1 == FAMILY_CANTORK;
}

bool isDuma(const CMidiDevice& device) { return device.m_Registers[REG_DEVICE_ID] == FAMILY_DUMA; }

} // namespace

const SysExUpdater& SysExUpdater::instance()
{
    static const SysExUpdater updater;
    return updater;
}

std::optional<bool> SysExUpdater::offerRule(uint8_t familyId, uint8_t e, uint8_t r) const
{
    switch (familyId)
    {
    case FAMILY_CANTOR16:
    case FAMILY_CANTOR8: return e == r;
    case FAMILY_DUMA: return r <= 3 ? e <= 3 : e >= 4;
    default: return std::nullopt;
    }
}

uint8_t SysExUpdater::program(const ProgrammingJob& job, JobReporter& reporter) const
{
    return CNProgramEEPROM(job, reporter);
}

void SysExUpdater::start(ProgrammingStarts& starts, DeviceRow& row) const
{
    if (row.selectedFirmware == nullptr || row.device == nullptr)
        return starts.undo(row, {});
    const juce::String name = tarn::device::modelName(row.modelId);
    if (hasNoProcedure(row.familyId))
        return starts.refuse(row, {}, ProgrammingStarts::kNoProcedureTitle,
                             "startRemoteProgramming: the " + name + " (family " + juce::String(row.familyId)
                                 + ") has no programming procedure; not started.",
                             true);

    CMidiDevice& device = *row.device;
    const bool cantorK = isCantorK(device);
    const bool duma = isDuma(device);
    if (cantorK || duma)
    {
        device.m_Registers[REG_CANTORK_LINK] = 0;
        if (device.IsConnectionOpen())
            device.SendRegisterWrite(REG_CANTORK_LINK, 0);
    }

    // No keep-alive polling while the start runs; a refusal or a cancel
    // puts the state back so that polling goes on.
    StartUndo undo;
    undo.linkState = device.GetLinkState();
    device.SetLinkState(LINK_TRANSFER);

    const FirmwareEntry& offer = *row.selectedFirmware;
    if (offer.pcbRev < row.pcbRevision)
        return starts.refuse(row, undo, ProgrammingStarts::kPcbTitle,
                             ProgrammingStarts::pcbText(name, juce::String::charToString(static_cast<juce::juce_wchar>('A' + row.pcbRevision))),
                             true);

    if ((row.familyId == FAMILY_CANTOR16 || row.familyId == FAMILY_CANTOR8) && row.kind == ROW_KIND_DRIVER_MIDI
        && row.revisionHigh <= 26)
        return starts.refuse(row, undo, ProgrammingStarts::kRevisionTitle,
                             juce::String("The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\n")
                                 + "Disconnect the Thunderbolt cable from the Cantor and update using the Cantor's "
                                   "MIDI port instead.",
                             true);

    const int version = row.revisionHigh * 256 + row.revisionLow;
    if (cantorK && ((version >= 0x10E && version <= 0x112) || version == 0x11B))
        return starts.refuse(
            row, undo, ProgrammingStarts::kRevisionTitle,
            juce::String("The Cantor(k) firmware must be updated using a microSD card.\n\n")
                + "Please copy the new firmware .BIN file to the root folder of a freshly formatted microSD card and "
                  "update using the Cantor(k) front panel.\n\n"
                + "Please see section 6.2.19 in the Cantor(k) manual for detailed instructions.",
            true);

    DeviceRow* const r = &row;
    auto loadAndConfirm = [&starts, r, undo, name] {
        if (! starts.rowListed(*r))
            return;
        if (const auto refusal = ProgrammingStarts::loadFirmware(*r))
            return starts.refuse(*r, undo, ProgrammingStarts::kFileTitle, *refusal, true);
        ProgrammingStarts::choosePromAndLog(*r);

        const juce::String text = ProgrammingStarts::confirmationText(name, *r->selectedFirmware);
        if (r->automatic != 0)
        {
            // Unattended: AUTOUPDATE is the user's go-ahead.
            tarn::log(juce::String(ProgrammingStarts::kConfirmTitle) + ": " + text.trimEnd() + " (AUTOUPDATE: OK)");
            return starts.startJob(*r);
        }
        starts.confirm(*r, text, undo, true);
    };

    if ((cantorK || duma) && row.prom2Selected != 1)
    {
        const juce::String text = "The PROM select switches on your " + name + " are set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select switches must MANUALLY be "
                                    "changed to PROM2 before the new firmware will become active!";
        tarn::log(text);
        return starts.warn(row, ProgrammingStarts::kPromTitle, text, loadAndConfirm);
    }
    loadAndConfirm();
}

void SysExUpdater::progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const
{
    DeviceRow& row = worker->getRow();
    const JobReading job = worker->read();
    const uint8_t status = job.status;
    const int progress = job.progress;
    const bool finished = job.finished;

    JobMonitor::Derived d;
    if (!finished)
    {
        // While the job runs only its running steps are shown; an end or a
        // hand-over counts once the worker has let go of the device.
        switch (status)
        {
        case PROGRAMSTATUS_IDLE: d = {0, 0, true}; break;
        case PROGRAMSTATUS_ERASING: d = {3, progress, true}; break;
        case PROGRAMSTATUS_DOWNLOADING: d = {1, progress, true}; break;
        case PROGRAMSTATUS_VERIFYING: d = {5, progress, true}; break;
        default: return;
        }
    }
    else if (status == PROGRAMSTATUS_BUSY)
    {
        if (row.device == nullptr)
            d = {0, 0, false};
        else
        {
            row.device->ProcessInput();
            const uint8_t* regs = row.device->m_Registers;
            const int phase = regs[REG_PGM_PHASE];
            const int error = regs[REG_PGM_ERROR];
            const int percent = regs[REG_PGM_PROGRESS];
            d = {phase, percent, error == 0};
            if (d.ok && monitor.handOverStalled(worker.get(), phase, error, percent, "UpdateCNStatus"))
                d.ok = false;
        }
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
        d = {6, 0, true};
    else
        d = {0, 0, false}; // failure, and any end that programmed nothing or gave up
    monitor.show(worker, d, monitor.memory.lastRemote, "UpdateCNStatus");
}


} // namespace tarn::app
