// The SysEx device's updater, over any transport (the driver's MIDI, the
// system's MIDI, Weft): its offer rule, the remote start's checks, the
// procedure of ProgrammingSysEx.cpp and the timer's view of the job,
// including the device's own finish after a hand-over.
#include "app/library/FirmwareLibrary.h"
#include "app/routes/DeviceUpdater.h"
#include "app/routes/StartFacts.h"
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
    StartPlan check(const StartFacts& facts) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    JobShow progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                     ShownMemory& shown) const override;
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

StartPlan SysExUpdater::check(const StartFacts& f) const
{
    StartPlan plan;
    if (! f.offer || ! f.hasDevice)
    {
        plan.cancel = true;
        return plan;
    }
    plan.name = tarn::device::modelName(f.modelId);
    plan.servicesDevices = true;
    plan.logsUnattendedConfirmation = true;
    const juce::String& name = plan.name;
    const auto& family = tarn::device::familyTraits(f.familyId);
    if (! family.hasProcedure)
    {
        plan.refusalBeforeAnything = StartRefusal{kNoProcedureTitle,
                                                  "startRemoteProgramming: the " + name + " (family "
                                                      + juce::String(f.familyId)
                                                      + ") has no programming procedure; not started.",
                                                  true};
        return plan;
    }

    const auto& device = deviceTraits(f.registers);
    if (device.startClearsRegister != 0)
        plan.clearRegister = static_cast<uint8_t>(device.startClearsRegister);
    plan.holdLink = true;

    const PressedOffer& offer = *f.offer;
    const auto version = static_cast<uint16_t>(f.revisionHigh * 256 + f.revisionLow);
    if (offer.pcbRev < f.pcbRevision)
        plan.refusal = StartRefusal{
            kPcbTitle, pcbText(name, juce::String::charToString(static_cast<juce::juce_wchar>('A' + f.pcbRevision))),
            true};
    else if (family.driverMidiFloor != 0 && f.kind == ROW_KIND_DRIVER_MIDI && f.revisionHigh < family.driverMidiFloor)
        plan.refusal = StartRefusal{
            kRevisionTitle,
            juce::String("The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\n")
                + "Disconnect the Thunderbolt cable from the Cantor and update using the Cantor's MIDI port instead.",
            true};
    else if (tarn::device::inWindow(device.microSdOnly, version))
        plan.refusal = StartRefusal{
            kRevisionTitle,
            juce::String("The Cantor(k) firmware must be updated using a microSD card.\n\n")
                + "Please copy the new firmware .BIN file to the root folder of a freshly formatted microSD card and "
                  "update using the Cantor(k) front panel.\n\n"
                + "Please see section 6.2.19 in the Cantor(k) manual for detailed instructions.",
            true};
    else if (device.promSwitch.reg != 0 && f.prom2Selected != 1)
    {
        const juce::String text = "The PROM select switches on your " + name + " are set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select switches must MANUALLY be "
                                    "changed to PROM2 before the new firmware will become active!";
        plan.warning = StartWarning{kPromTitle, text, {text}, false};
    }
    return plan;
}

JobShow SysExUpdater::progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                               ShownMemory& shown) const
{
    // One reading: the finished flag and the status it published before it.
    const bool finished = reading.finished;
    const uint8_t status = reading.status;
    const uint8_t progress = reading.progress;

    Derived d;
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
        default: return {};
        }
    }
    else if (status == PROGRAMSTATUS_BUSY)
    {
        if (job.device == nullptr)
            d = {0, 0, false};
        else
        {
            // The worker has ended and handed the device over: the timer
            // services it so its replies refresh registers 56-58.
            job.device->ProcessInput();
            const uint8_t* regs = job.device->m_Registers;
            const int phase = regs[REG_PGM_PHASE];
            const int error = regs[REG_PGM_ERROR];
            const int percent = regs[REG_PGM_PROGRESS];
            d = {phase, percent, error == 0};
            if (d.ok
                && handOverStalled(memory, reading.now, job.handOverTimeoutMs, phase, error, percent, "UpdateCNStatus"))
                d.ok = false;
        }
    }
    else if (status == PROGRAMSTATUS_COMPLETE)
        d = {6, 0, true};
    else
        d = {0, 0, false}; // failure, and any end that programmed nothing or gave up
    return showPhases(d, shown.lastRemote, "UpdateCNStatus");
}

} // namespace tarn::app
