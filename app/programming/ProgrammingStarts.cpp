/*
 * Loads and checks a row's firmware, chooses its PROM and shows the boxes that come before a
 * programming job. loadFirmware reads the offer's file from the support folder into whole
 * 1024-byte blocks and checks it against the offer's digest. refuse, warn and confirm are the
 * shared box steps. A row marked automatic never gets a box: its text goes to the log and it takes
 * the path it would take without one. Undo re-enables the firmware box and restores any link state
 * the start changed.
 */
#include "app/programming/ProgrammingStarts.h"

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/DeviceUpdater.h"
#include "app/rows/DeviceRow.h"
#include "base/Log.h"
#include "base/Text.h"
#include "device/MidiDevice.h"
#include "platform/desktop/Paths.h"
#include "ui/ModifierKeys.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarn::app
{

namespace
{

// The image is loaded in whole blocks of this size.
constexpr uint32_t kImageBlock = 1024;

} // namespace

// Each family's updater decides the whole start. This only picks the updater by the row's kind and
// family.
void ProgrammingStarts::start(DeviceRow& row) { updaterFor(row.kind, row.familyId).start(*this, row); }

// The row's image is cleared first, so an early refusal leaves the row with no image. The refusals
// come in order: file name, open, size, short read, empty file, digest.
std::optional<juce::String> ProgrammingStarts::loadFirmware(DeviceRow& row)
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
    // The size must fit in an int32, because the stream read below takes an int count.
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
    // Only the bytes read are hashed, never the 0xFF padding, so the digest matches the file as it
    // is on disk.
    const auto digest = tarn::app::sha256OfBytes({bytes, read});
    if (! digest.has_value() || *digest != offer.expectedDigest)
        return "The firmware file [" + shownName + "] does not match its expected digest.";
    return std::nullopt;
}

void ProgrammingStarts::choosePromAndLog(DeviceRow& row)
{
    using Keys = tarn::ModifierKeySource;
    // Shift, Control and Option must all be held together. Any two of them leave the row's choice
    // as it is.
    if ((tarn::modifierKeys().heldKeys() & (Keys::shift | Keys::control | Keys::option))
        == (Keys::shift | Keys::control | Keys::option))
        row.promChoice = 0;
    // A choice outside 0 to 2 is kept but not logged.
    switch (row.promChoice)
    {
    case 0: tarn::log("Programming PROM1"); break;
    case 1: tarn::log("Programming PROM2"); break;
    case 2: tarn::log("Programming BOTH PROMs"); break;
    default: break;
    }
}

juce::String ProgrammingStarts::pcbText(const juce::String& name, const juce::String& pcb)
{
    return "The selected firmware will not work on the " + name + " with PCB Revision " + pcb;
}

juce::String ProgrammingStarts::confirmationText(const juce::String& name, const FirmwareEntry& offer)
{
    return "About to program '" + name + "' with Firmware Version " + juce::String(offer.revHi) + "."
           + juce::String(offer.revLo) + "\n";
}

void ProgrammingStarts::undo(DeviceRow& row, const StartUndo& u)
{
    if (u.linkState.has_value() && row.device != nullptr)
        row.device->SetLinkState(*u.linkState);
    if (row.firmwareBox != nullptr)
        row.firmwareBox->setEnabled(true);
}

// Unattended rows always log and never get a box. Otherwise logFirst decides whether the log line
// comes before or after the box. The undo runs before the host hears of an automatic refusal.
void ProgrammingStarts::refuse(DeviceRow& row, const StartUndo& u, const char* title, const juce::String& text,
                               bool logFirst)
{
    const bool automatic = row.automatic != 0;
    if (logFirst || automatic)
        tarn::log(text);
    if (! automatic)
        prompts().showMessage(Prompter::Icon::warning, title, text);
    if (! logFirst && ! automatic)
        tarn::log(text);
    undo(row, u);
    if (automatic)
    {
        tarn::log("AUTOUPDATE: programming refused.");
        host.automaticRefused();
    }
}

// An unattended row runs next at once, so its start never waits on a box.
void ProgrammingStarts::warn(DeviceRow& row, const char* title, const juce::String& text, std::function<void()> next)
{
    if (row.automatic != 0)
    {
        next();
        return;
    }
    prompts().showMessage(Prompter::Icon::warning, title, text, std::move(next));
}

// The lambda holds a raw row pointer, because the row may be removed while the box is open. The
// confirmation flag is cleared before the listed check, so a removed row does not leave it set.
void ProgrammingStarts::confirm(DeviceRow& row, const juce::String& text, const StartUndo& u, bool servicesDevices)
{
    DeviceRow* const r = &row;
    if (servicesDevices)
        host.setConfirmationOpen(true);
    prompts().askOkCancel(Prompter::Icon::question, kConfirmTitle, text, "OK", "Cancel",
                          [this, r, u, servicesDevices](bool ok) {
                              if (servicesDevices)
                                  host.setConfirmationOpen(false);
                              if (! rowListed(*r))
                                  return;
                              if (ok)
                                  startJob(*r);
                              else
                                  undo(*r, u);
                          });
}

} // namespace tarn::app
