#pragma once

#include "app/library/FileDigest.h"
#include "app/library/Press.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class CMidiDevice;
class CMixerAPI;
struct RookAdapter;

// What a programming start reads of its row, as plain values: the start's
// checks never see a widget, so they run in tests without a window. The
// main component fills the facts from the row when the button is pressed;
// the start's answer is in ProgrammingStarts.h.
namespace tarn::app
{

struct StartFacts
{
    // Which route's checks run, and the names the boxes show.
    uint8_t kind = 0; // ROW_KIND_*
    uint8_t familyId = 0;
    uint8_t modelId = 0;
    // What the device reported.
    uint8_t revisionHigh = 0;
    uint8_t revisionLow = 0;
    uint8_t pcbRevision = 0;
    uint8_t prom2Selected = 1; // the device's PROM select switches are on PROM2
    uint8_t promChoice = 1;    // 0 = PROM1, 1 = PROM2, 2 = both
    // The offer as it was pressed (nothing: none chosen).
    std::optional<PressedOffer> offer;
    // The row runs unattended (AUTOUPDATE): no box is waited on.
    bool automatic = false;
    // The offer's firmware file as the press read it, from one descriptor,
    // and hashed (nothing: no file was read): the start programs these bytes.
    std::shared_ptr<FileRead> file;

    // Remote rows: a device is attached, its register image and its link
    // state before the start.
    bool hasDevice = false;
    std::vector<uint8_t> registers;
    uint8_t linkState = 0;

    // What the start reads and the job programs, borrowed (the device
    // session keeps them while the row is listed): remote rows' device,
    // PCI Express rows' driver connection and adapter, the Rook's adapter.
    CMidiDevice* device = nullptr;
    CMixerAPI* mixer = nullptr;
    uint16_t adapterIndex = 0;
    const RookAdapter* rookAdapter = nullptr;

    // PCI Express rows: the card's PROM select register as its route's
    // updater read it (MISTAT, or the Rook's own register); nothing when it
    // could not be read.
    std::optional<uint32_t> promSelect;
    // PCI Express cards: the programming state and progress of that read
    // (0 when there was none), which the row keeps.
    std::optional<uint8_t> cardState;
    std::optional<uint8_t> cardProgress;
};

} // namespace tarn::app
