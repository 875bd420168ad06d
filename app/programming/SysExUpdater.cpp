// The SysEx device's updater, over any transport (the driver's MIDI, the
// system's MIDI, Weft): its offer rule, the remote start's checks, the
// procedure of ProgrammingSysEx.cpp and the timer's view of the job,
// including the device's own finish after a hand-over.
#include "app/library/FirmwareLibrary.h"
#include "app/programming/DeviceUpdater.h"
#include "app/programming/JobMonitor.h"
#include "app/programming/ProgrammingStarts.h"
#include "app/programming/ProgrammingThread.h"
#include "app/rows/DeviceRow.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/families/FamilyTable.h"
#include "device/MidiDevice.h"

namespace tarn::app
{

namespace
{

// A register of the image the start saw; one beyond its end reads 0.
uint8_t reg(const std::vector<uint8_t>& image, size_t address) { return address < image.size() ? image[address] : 0; }

// The traits of the device the start talks to (a card row's host, or the
// device itself), by its registers.
const tarn::device::FamilyTraits& deviceTraits(const std::vector<uint8_t>& image)
{
    return tarn::device::familyTraits(
        tarn::device::effectiveFamily(reg(image, REG_DEVICE_ID), reg(image, REG_CANTORK_MARK)));
}

// A device of the maker reached through a CMidiInterface transport and
// programmed with SysEx register messages.
class SysExUpdater final : public DeviceUpdater
{
public:
    void start(ProgrammingStarts& starts, const Start& s) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;
};

} // namespace

const DeviceUpdater& sysExRoute()
{
    static const SysExUpdater updater;
    return updater;
}

uint8_t SysExUpdater::program(const ProgrammingJob& job, JobReporter& reporter) const
{
    return CNProgramEEPROM(job, reporter);
}

void SysExUpdater::start(ProgrammingStarts& starts, const Start& s) const
{
    const StartFacts& f = s->facts;
    if (f.offer == nullptr || ! f.hasDevice)
        return ProgrammingStarts::cancel(s);
    const juce::String name = tarn::device::modelName(f.modelId);
    const auto& family = tarn::device::familyTraits(f.familyId);
    if (! family.hasProcedure)
        return starts.refuse(s, ProgrammingStarts::kNoProcedureTitle,
                             "startRemoteProgramming: the " + name + " (family " + juce::String(f.familyId)
                                 + ") has no programming procedure; not started.",
                             true);

    const auto& device = deviceTraits(f.registers);
    if (device.startClearsRegister != 0)
        s->row->writeDeviceRegister(static_cast<uint8_t>(device.startClearsRegister), 0);

    // No keep-alive polling while the start runs; a refusal or a cancel
    // puts the state back so that polling goes on.
    s->answer.linkState = f.linkState;
    s->row->setLinkState(LINK_TRANSFER);

    const FirmwareEntry& offer = *f.offer;
    if (offer.pcbRev < f.pcbRevision)
        return starts.refuse(s, ProgrammingStarts::kPcbTitle,
                             ProgrammingStarts::pcbText(name, juce::String::charToString(static_cast<juce::juce_wchar>('A' + f.pcbRevision))),
                             true);

    if (family.driverMidiFloor != 0 && f.kind == ROW_KIND_DRIVER_MIDI && f.revisionHigh < family.driverMidiFloor)
        return starts.refuse(s, ProgrammingStarts::kRevisionTitle,
                             juce::String("The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\n")
                                 + "Disconnect the Thunderbolt cable from the Cantor and update using the Cantor's "
                                   "MIDI port instead.",
                             true);

    const auto version = static_cast<uint16_t>(f.revisionHigh * 256 + f.revisionLow);
    if (tarn::device::inWindow(device.microSdOnly, version))
        return starts.refuse(
            s, ProgrammingStarts::kRevisionTitle,
            juce::String("The Cantor(k) firmware must be updated using a microSD card.\n\n")
                + "Please copy the new firmware .BIN file to the root folder of a freshly formatted microSD card and "
                  "update using the Cantor(k) front panel.\n\n"
                + "Please see section 6.2.19 in the Cantor(k) manual for detailed instructions.",
            true);

    auto loadAndConfirm = [&starts, s, name] {
        if (! ProgrammingStarts::listed(s))
            return;
        if (const auto refusal = ProgrammingStarts::loadFirmware(*s))
            return starts.refuse(s, ProgrammingStarts::kFileTitle, *refusal, true);
        starts.choosePromAndLog(*s);

        const juce::String text = ProgrammingStarts::confirmationText(name, *s->facts.offer);
        if (s->facts.automatic)
        {
            // Unattended: AUTOUPDATE is the user's go-ahead.
            tarn::log(juce::String(ProgrammingStarts::kConfirmTitle) + ": " + text.trimEnd() + " (AUTOUPDATE: OK)");
            return ProgrammingStarts::startJob(s);
        }
        starts.confirm(s, text, true);
    };

    if (device.promSwitch.reg != 0 && f.prom2Selected != 1)
    {
        const juce::String text = "The PROM select switches on your " + name + " are set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select switches must MANUALLY be "
                                    "changed to PROM2 before the new firmware will become active!";
        tarn::log(text);
        return starts.warn(s, ProgrammingStarts::kPromTitle, text, loadAndConfirm);
    }
    loadAndConfirm();
}

void SysExUpdater::progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const
{
    DeviceRow& row = worker->getRow();
    // One reading: the finished flag and the status it published before it.
    const auto [finished, status, progress] = worker->read();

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
