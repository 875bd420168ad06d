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

// A register of the image the start saw; one beyond its end reads 0.
uint8_t reg(const std::vector<uint8_t>& image, size_t address) { return address < image.size() ? image[address] : 0; }

bool isCantorK(const std::vector<uint8_t>& image)
{
    const uint8_t r1 = reg(image, REG_DEVICE_ID);
    return ((r1 == FAMILY_CANTOR16 || r1 == FAMILY_CANTOR8) && reg(image, REG_CANTORK_MARK) == FAMILY_CANTORK)
           || r1 == FAMILY_CANTORK;
}

bool isDuma(const std::vector<uint8_t>& image) { return reg(image, REG_DEVICE_ID) == FAMILY_DUMA; }

// A device of the maker reached through a CMidiInterface transport and
// programmed with SysEx register messages.
class SysExUpdater final : public DeviceUpdater
{
public:
    Claim claim(uint8_t kind, uint8_t familyId) const override;
    std::optional<bool> offerRule(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb) const override;
    void start(ProgrammingStarts& starts, const Start& s) const override;
    uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const override;
    void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const override;
};

} // namespace

const DeviceUpdater& familySysEx()
{
    static const SysExUpdater updater;
    return updater;
}

// Every remote row, whatever its transport.
DeviceUpdater::Claim SysExUpdater::claim(uint8_t kind, uint8_t) const
{
    return kind != ROW_KIND_PCI_EXPRESS ? Claim::kind : Claim::none;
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

void SysExUpdater::start(ProgrammingStarts& starts, const Start& s) const
{
    const StartFacts& f = s->facts;
    if (f.offer == nullptr || ! f.hasDevice)
        return ProgrammingStarts::cancel(s);
    const juce::String name = tarn::device::modelName(f.modelId);
    if (hasNoProcedure(f.familyId))
        return starts.refuse(s, ProgrammingStarts::kNoProcedureTitle,
                             "startRemoteProgramming: the " + name + " (family " + juce::String(f.familyId)
                                 + ") has no programming procedure; not started.",
                             true);

    const bool cantorK = isCantorK(f.registers);
    const bool duma = isDuma(f.registers);
    if (cantorK || duma)
        s->row->writeDeviceRegister(REG_CANTORK_LINK, 0);

    // No keep-alive polling while the start runs; a refusal or a cancel
    // puts the state back so that polling goes on.
    s->answer.linkState = f.linkState;
    s->row->setLinkState(LINK_TRANSFER);

    const FirmwareEntry& offer = *f.offer;
    if (offer.pcbRev < f.pcbRevision)
        return starts.refuse(s, ProgrammingStarts::kPcbTitle,
                             ProgrammingStarts::pcbText(name, juce::String::charToString(static_cast<juce::juce_wchar>('A' + f.pcbRevision))),
                             true);

    if ((f.familyId == FAMILY_CANTOR16 || f.familyId == FAMILY_CANTOR8) && f.kind == ROW_KIND_DRIVER_MIDI
        && f.revisionHigh <= 26)
        return starts.refuse(s, ProgrammingStarts::kRevisionTitle,
                             juce::String("The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\n")
                                 + "Disconnect the Thunderbolt cable from the Cantor and update using the Cantor's "
                                   "MIDI port instead.",
                             true);

    const int version = f.revisionHigh * 256 + f.revisionLow;
    if (cantorK && ((version >= 0x10E && version <= 0x112) || version == 0x11B))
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

    if ((cantorK || duma) && f.prom2Selected != 1)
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
