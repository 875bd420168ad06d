#pragma once

#include "app/rows/RemoteIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// The rules that turn a row's identity into what it shows, free of any
// widget: the scan applies them on its own thread, the rows on the screen.
namespace tarn::app
{

// The day a firmware date word stands for, "%b %d, %Y" with English month
// names; a month or day of 0 rolls back as the C library's normalisation
// does (the word 0 is Nov 30, 1999).
juce::String firmwareDateText(uint32_t word);

// The firmware date a row shows: an invalid word (0xFFFF, 0xFFFFFFFF) is 0,
// and DU-DI3 firmware 1.0 to 1.7 has its release date.
struct ShownDate
{
    uint32_t word = 0;
    bool invalid = false; // the word the device reported was invalid
};
ShownDate shownFirmwareDate(uint8_t familyId, uint8_t revisionHigh, uint8_t revisionLow, uint32_t word);

// The text of the firmware-date label: "Unknown" for the word 0.
juce::String firmwareDateLabelText(uint32_t word);

// A new row is listed: logs "addDevice [name]" (and "Firmware Date is
// invalid!" for an invalid date) and corrects the identity's date.
void admitRow(RowIdentity& identity);

// A version's value for comparisons (high x 100 + low) and its text ("6.5").
constexpr uint16_t versionValue(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high * 100 + low); }
juce::String versionText(uint8_t high, uint8_t low);

} // namespace tarn::app

// The date text under its older name, for the rows and the tests.
using tarn::app::firmwareDateText;
