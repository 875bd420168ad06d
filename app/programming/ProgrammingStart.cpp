// The programming starts: the checks, warnings and confirmation before a job.
//
// Every box is asynchronous, so each start is a chain of steps; a step that
// runs after a box first checks that its row is still listed. A row that
// runs unattended (AUTOUPDATE) never waits on a box: its texts are logged
// and answered as the automatic path answers them, and a refusal ends the
// run with a failing exit code.
#include "app/MainComponent.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/ProgrammingWorker.h"
#include "base/Log.h"
#include "base/Text.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/MixerAPI.h"
#include "platform/desktop/Paths.h"
#include "ui/ModifierKeys.h"
#include "ui/Prompt.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

namespace
{

using tarn::Prompter;

constexpr uint8_t kFamilyCantor16 = 38;
constexpr uint8_t kFamilyCantor8 = 39;
constexpr uint8_t kFamilyDuma = 49;
constexpr uint8_t kFamilyCantorK = 96;
constexpr uint8_t kFamilyRook = 97;
constexpr uint32_t kImageBlock = 1024;

// Families with no programming procedure: a job for one would never end.
bool hasNoProcedure(uint8_t family) { return family == 23 || family == 25 || family == 50; }

bool isCantorK(const CMidiDevice& device)
{
    const uint8_t r1 = device.m_Registers[1];
    return ((r1 == kFamilyCantor16 || r1 == kFamilyCantor8) && device.m_Registers[6] == kFamilyCantorK)
           || r1 == kFamilyCantorK;
}

bool isDuma(const CMidiDevice& device) { return device.m_Registers[1] == kFamilyDuma; }

// The support folder's firmware file of the row's offer, read once: the
// bytes that are hashed are the bytes that are programmed. Returns the
// refusal text, or nothing when the file may be programmed.
std::optional<juce::String> loadFirmware(DeviceRow& row)
{
    const FirmwareEntry& offer = *row.selectedFirmware;
    row.firmwareFile.reset();
    row.image = nullptr;
    row.imageLength = 0;

    const juce::String shownName = tarn::printable(offer.fileName);
    if (! FirmwareLibrary::isPlainFileName(offer.fileName))
        return "The firmware file name [" + shownName + "] is not a plain file name.";

    juce::FileInputStream in(tarn::desktop::supportFolder().getChildFile(offer.fileName));
    if (! in.openedOk())
        return "The firmware file [" + shownName + "] could not be opened.";
    const juce::int64 total = in.getTotalLength();
    if (total < 0 || total > std::numeric_limits<int32_t>::max())
        return "The firmware file [" + shownName + "] could not be read.";
    const auto length = static_cast<size_t>(total);
    // Whole 1024-byte blocks, the tail filled with 0xFF: the last packet is
    // sent whole and must not read past what was loaded.
    const size_t padded = std::max<size_t>(kImageBlock, (length + kImageBlock - 1) / kImageBlock * kImageBlock);
    row.firmwareFile.setSize(padded, false);
    auto* bytes = static_cast<uint8_t*>(row.firmwareFile.getData());
    const int got = length == 0 ? 0 : in.read(bytes, static_cast<int>(length));
    const size_t read = got > 0 ? static_cast<size_t>(got) : 0;
    std::memset(bytes + read, 0xFF, padded - read);
    row.image = bytes;
    row.imageLength = static_cast<uint32_t>(read);

    if (read != length || in.getStatus().failed())
        return "The firmware file [" + shownName + "] could not be read.";
    if (read == 0)
        return "The firmware file [" + shownName + "] is empty.";
    const auto digest = tarn::app::sha256OfBytes({bytes, read});
    if (! digest.has_value() || *digest != offer.expectedDigest)
        return "The firmware file [" + shownName + "] does not match its expected digest.";
    return std::nullopt;
}

// The PROM choice after loading: Shift, Control and Option held force PROM1.
void choosePromAndLog(DeviceRow& row)
{
    using Keys = tarn::ModifierKeySource;
    if ((tarn::modifierKeys().heldKeys() & (Keys::shift | Keys::control | Keys::option))
        == (Keys::shift | Keys::control | Keys::option))
        row.promChoice = 0;
    switch (row.promChoice)
    {
    case 0: tarn::log("Programming PROM1"); break;
    case 1: tarn::log("Programming PROM2"); break;
    case 2: tarn::log("Programming BOTH PROMs"); break;
    default: break;
    }
}

juce::String pcbText(const juce::String& name, const juce::String& pcb)
{
    return "The selected firmware will not work on the " + name + " with PCB Revision " + pcb;
}

juce::String confirmationText(const juce::String& name, const FirmwareEntry& offer)
{
    return "About to program '" + name + "' with Firmware Version " + juce::String(offer.revHi) + "."
           + juce::String(offer.revLo) + "\n";
}

const char* const kPcbTitle = "PCB Revision Error";
const char* const kRevisionTitle = "Firmware Revision Error";
const char* const kPromTitle = "PROM Select Warning";
const char* const kConfirmTitle = "Firmware Update Confirmation";
const char* const kFileTitle = "Firmware File Error";
const char* const kNoProcedureTitle = "Firmware Update Error";

// Restores what a start changed before it was refused or cancelled.
struct StartUndo
{
    std::optional<uint8_t> linkState; // remote rows: the state before the start
};

} // namespace

//==============================================================================
// The start's own steps, kept out of the header: they need the main
// component and the row, and decide between a box and an unattended answer.
namespace tarn::app::start
{

bool rowListed(const MainComponent& mc, const DeviceRow* row)
{
    return std::any_of(mc.session.rows.begin(), mc.session.rows.end(),
                       [row](const auto& r) { return r.get() == row; });
}

void undo(DeviceRow& row, const StartUndo& u)
{
    if (u.linkState.has_value() && row.device != nullptr)
        row.device->SetLinkState(*u.linkState);
    if (row.firmwareBox != nullptr)
        row.firmwareBox->setEnabled(true);
}

// A refusal: its box (or, unattended, only its log line) and the undo. An
// unattended run ends with a failing exit code.
void refuse(MainComponent& mc, DeviceRow& row, const StartUndo& u, const char* title, const juce::String& text,
            bool logFirst)
{
    const bool automatic = row.automatic != 0;
    if (logFirst || automatic)
        tarn::log(text);
    if (! automatic)
        prompter().showMessage(Prompter::Icon::warning, title, text);
    if (! logFirst && ! automatic)
        tarn::log(text);
    undo(row, u);
    if (automatic)
    {
        tarn::log("AUTOUPDATE: programming refused.");
        mc.automaticJobEnded(1);
    }
}

// A warning that does not stop the start: next runs once it was seen.
void warn(DeviceRow& row, const char* title, const juce::String& text, std::function<void()> next)
{
    if (row.automatic != 0)
    {
        next();
        return;
    }
    prompter().showMessage(Prompter::Icon::warning, title, text, std::move(next));
}

} // namespace tarn::app::start

namespace start = tarn::app::start;

//==============================================================================
void MainComponent::startPCIeProgramming(DeviceRow& row)
{
    const StartUndo none;
    if (row.selectedFirmware == nullptr)
        return start::undo(row, none);

    if (const auto refusal = loadFirmware(row))
        return start::refuse(*this, row, none, kFileTitle, *refusal, true);
    choosePromAndLog(row);

    const FirmwareEntry& offer = *row.selectedFirmware;
    if (offer.pcbRev < row.pcbRevision)
        return start::refuse(*this, row, none, kPcbTitle, pcbText(getModelName(row.modelId), juce::String(row.pcbRevision)),
                             false);

    bool prom2 = false;
    uint32_t mistat = 0;
    if (row.familyId == kFamilyRook)
    {
        const RookAdapter* rook = row.rookAdapter.get();
        uint32_t select = 0;
        if (rook != nullptr && rook->mixer != nullptr && rook->mixer->HasConnection(rook->adapterIndex)
            && rook->mixer->ReadRegister(rook->adapterIndex, 13, 5, &select))
            prom2 = (select & 0x20) != 0 && (select & 0x10) == 0;
    }
    else
    {
        if (row.mixer != nullptr && row.mixer->HasConnection(row.index)
            && ! row.mixer->ReadRegister(row.index, 218, 0, &mistat))
            mistat = 0;
        row.pcieProgState.store(static_cast<uint8_t>((mistat >> 8) & 0x3));
        row.pcieProgProgress.store(static_cast<uint8_t>((mistat >> 10) & 0x7));
        prom2 = (mistat & (1u << 14)) != 0;
    }

    const juce::String adapterName = CMixerAPI::GetAdapterName(row.modelId);
    DeviceRow* const r = &row;
    auto confirm = [this, r, adapterName] {
        if (! start::rowListed(*this, r))
            return;
        if (r->automatic != 0)
            return startProgrammingJob(*r);
        tarn::prompter().askOkCancel(Prompter::Icon::question, kConfirmTitle,
                               confirmationText(adapterName, *r->selectedFirmware), "OK", "Cancel",
                               [this, r](bool ok) {
                                   if (! start::rowListed(*this, r))
                                       return;
                                   if (ok)
                                       startProgrammingJob(*r);
                                   else
                                       start::undo(*r, {});
                               });
    };

    if (! prom2 && row.automatic == 0)
    {
        tarn::log(tarn::format("MISTAT [%08lx]", static_cast<unsigned long>(mistat)));
        const juce::String text = "The PROM select jumper on your " + adapterName + " is set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select jumper must MANUALLY be moved "
                                    "to PROM2 before the new firmware will become active!";
        start::warn(row, kPromTitle, text, confirm);
        tarn::log(text);
        return;
    }
    confirm();
}

void MainComponent::startRemoteProgramming(DeviceRow& row)
{
    if (row.selectedFirmware == nullptr || row.device == nullptr)
        return start::undo(row, {});
    const juce::String name = getModelName(row.modelId);
    if (hasNoProcedure(row.familyId))
        return start::refuse(*this, row, {}, kNoProcedureTitle,
                             "startRemoteProgramming: the " + name + " (family " + juce::String(row.familyId)
                                 + ") has no programming procedure; not started.",
                             true);

    CMidiDevice& device = *row.device;
    const bool cantorK = isCantorK(device);
    const bool duma = isDuma(device);
    if (cantorK || duma)
    {
        device.m_Registers[34] = 0;
        if (device.IsConnectionOpen())
            device.SendRegisterWrite(34, 0);
    }

    // No keep-alive polling while the start runs; a refusal or a cancel
    // puts the state back so that polling goes on.
    StartUndo undo;
    undo.linkState = device.GetLinkState();
    device.SetLinkState(LINK_TRANSFER);

    const FirmwareEntry& offer = *row.selectedFirmware;
    if (offer.pcbRev < row.pcbRevision)
        return start::refuse(*this, row, undo, kPcbTitle,
                             pcbText(name, juce::String::charToString(static_cast<juce::juce_wchar>('A' + row.pcbRevision))),
                             true);

    if ((row.familyId == kFamilyCantor16 || row.familyId == kFamilyCantor8) && row.kind == 1 && row.revisionHigh <= 26)
        return start::refuse(*this, row, undo, kRevisionTitle,
                             juce::String("The Cantor must have Firmware 27 or higher to be updated over Thunderbolt.\n\n")
                                 + "Disconnect the Thunderbolt cable from the Cantor and update using the Cantor's "
                                   "MIDI port instead.",
                             true);

    const int version = row.revisionHigh * 256 + row.revisionLow;
    if (cantorK && ((version >= 0x10E && version <= 0x112) || version == 0x11B))
        return start::refuse(
            *this, row, undo, kRevisionTitle,
            juce::String("The Cantor(k) firmware must be updated using a microSD card.\n\n")
                + "Please copy the new firmware .BIN file to the root folder of a freshly formatted microSD card and "
                  "update using the Cantor(k) front panel.\n\n"
                + "Please see section 6.2.19 in the Cantor(k) manual for detailed instructions.",
            true);

    DeviceRow* const r = &row;
    auto loadAndConfirm = [this, r, undo, name] {
        if (! start::rowListed(*this, r))
            return;
        if (const auto refusal = loadFirmware(*r))
            return start::refuse(*this, *r, undo, kFileTitle, *refusal, true);
        choosePromAndLog(*r);

        const juce::String text = confirmationText(name, *r->selectedFirmware);
        if (r->automatic != 0)
        {
            // Unattended: AUTOUPDATE is the user's go-ahead.
            tarn::log(juce::String(kConfirmTitle) + ": " + text.trimEnd() + " (AUTOUPDATE: OK)");
            return startProgrammingJob(*r);
        }
        confirmationOpen = true;
        tarn::prompter().askOkCancel(Prompter::Icon::question, kConfirmTitle, text, "OK", "Cancel",
                               [this, r, undo](bool ok) {
                                   confirmationOpen = false;
                                   if (! start::rowListed(*this, r))
                                       return;
                                   if (ok)
                                       startProgrammingJob(*r);
                                   else
                                       start::undo(*r, undo);
                               });
    };

    if ((cantorK || duma) && row.prom2Selected != 1)
    {
        const juce::String text = "The PROM select switches on your " + name + " are set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select switches must MANUALLY be "
                                    "changed to PROM2 before the new firmware will become active!";
        tarn::log(text);
        return start::warn(row, kPromTitle, text, loadAndConfirm);
    }
    loadAndConfirm();
}

void MainComponent::startProgrammingJob(DeviceRow& row)
{
    if (programmingThread != nullptr)
    {
        // The button ignores presses while a job runs; a second job on the
        // same devices must never start beside it.
        tarn::log("Programming not started: a programming job is already running.");
        return;
    }
    if (programmingRefusedByDriver())
        return;
    row.progress = 0.0;
    if (row.progressBar != nullptr)
        row.progressBar->setVisible(true);
    programmingThread = std::make_unique<RowProgrammingThread>(row);
}
