#pragma once

#include "app/rows/RemoteIdentity.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

struct FirmwareEntry;

// What a device row shows, derived from its identity and the firmware
// entries by pure functions: the row widget only sets its labels, choice box
// and button from these values, and the tests read them without a window.
namespace tarn::app
{

// The four fixed labels of a row: its name, serial-number text ("-" for a
// serial of another model or none), version ("6.5") and firmware date
// ("Unknown" for the word 0).
struct RowLabels
{
    juce::String name;
    juce::String serialNumber;
    juce::String version;
    juce::String date;
};
RowLabels rowLabels(const RowIdentity& identity);

// Choice-box item ids are this base plus the offer's position in the row's
// choices list.
inline constexpr int kFirstChoiceId = 0x10000;

// The position an item id stands for when it names one of count choices;
// nothing for another id (the box was cleared, or a stray id).
std::optional<size_t> choicePosition(int itemId, size_t count);

// Whether an offer made for PCB revision offerPcb suits a board of the
// family with PCB revision rowPcb. The families' programming code holds the
// rule; the caller hands it in.
using OfferRule = bool (*)(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb);

// A box item: the offer's version, and its id.
struct ChoiceItem
{
    juce::String text; // the offer's version
    int id = 0;
};
// The item of the offer at position in a row's choices list. The box's items
// are made from the list as they are shown: a fill keeps no text of its own.
ChoiceItem choiceItem(std::span<FirmwareEntry* const> list, size_t position);

// One fill of a row's choices.
struct FirmwareChoices
{
    // The row's whole choices list after the fill: the earlier fills' offers
    // stay in front, so an item id stays valid while the row lives.
    std::vector<FirmwareEntry*> list;
    // Position in list of this fill's first offer: the box holds the items of
    // this fill's offers only, from here to the list's end.
    size_t firstItem = 0;
    // Position in list of the highest offer (the earliest of equals); nothing
    // when no offer above 0.0 suits: the box, the offered date and the button
    // are hidden and the row's selection stays as it was.
    std::optional<size_t> selected;
};

// The offers that suit the row, appended behind earlier: a local file whose
// digest is pending is not offered yet. offers are every offer of the row's
// family (or more), in the order they were added.
FirmwareChoices fillFirmwareChoices(const RowIdentity& row, std::span<FirmwareEntry* const> earlier,
                                    std::span<FirmwareEntry* const> offers, OfferRule suits);

// What offers that have just become offerable (local files whose digests
// came in) add to a row between its fills: the ones that suit it, appended
// behind its list, whose box keeps its items and takes theirs (ids
// continuing the list's). None of them was offered before, so none is in
// the list yet.
struct AddedChoices
{
    std::vector<FirmwareEntry*> offers; // appended behind the row's list
    // Position in the whole list of the highest of them (the earliest of
    // equals) when it is above the row's selected offer; nothing otherwise,
    // so a choice the user made stays unless a newer version arrives.
    std::optional<size_t> selected;
};
AddedChoices addedFirmwareChoices(const RowIdentity& row, size_t earlierCount, const FirmwareEntry* selectedOffer,
                                  std::span<FirmwareEntry* const> offers, OfferRule suits);

// What the status evaluation knows besides the row itself.
struct StatusOptions
{
    bool autoUpdateWaits = false;       // AUTOUPDATE set, and its run waits for its row
    std::optional<size_t> automaticRow; // the row whose job that run starts
    bool serialNumberGiven = false;     // SN= on the command line: no row is shown current
    bool overrideKeysHeld = false;      // Shift, Control and Option, as the framework last saw them
};

// One row's evaluation: what it logs, in this order, and its action button.
struct RowStatus
{
    bool dateInvalid = false;    // "Device Firmware Date invalid!"
    bool duDi3Current = false;   // "DU-DI3 Firmware is 1.8. Setting as Current."
    bool weftCheck = false;      // the Weft transport's compatibility check is asked
    bool current = false;        // the offer is what the device runs
    bool automaticStart = false; // the unattended run's job: "AUTOUPDATE starting download"
    bool buttonEnabled = false;
    juce::String buttonText;
};

// The status of the row at index among the listed rows; nothing for a row
// without a selected offer or whose job has ended, which keeps what it shows.
std::optional<RowStatus> rowStatus(const RowIdentity& row, uint8_t kind, const FirmwareEntry* offer, bool jobEnded,
                                   size_t index, const StatusOptions& options);

} // namespace tarn::app
