#include "app/rows/RowRules.h"

#include "app/library/FirmwareLibrary.h"
#include "base/Log.h"
#include "device/DeviceIdentity.h"
#include "device/families/FamilyTable.h"

#include <charconv>
#include <ctime>

namespace tarn::app
{

juce::String firmwareDateText(uint32_t word)
{
    // Normalised in UTC: the calendar day does not depend on the time zone
    // or on a change of daylight saving time.
    std::tm t{};
    t.tm_year = 100 + tarn::device::firmwareDateYearOffset(word);
    t.tm_mon = tarn::device::firmwareDateMonth(word) - 1;
    t.tm_mday = tarn::device::firmwareDateDay(word);
    const std::time_t seconds = timegm(&t);
    std::tm day{};
    gmtime_r(&seconds, &day);
    return FirmwareLibrary::formatEnglishDate(day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
}

ShownDate shownFirmwareDate(uint8_t familyId, uint8_t revisionHigh, uint8_t revisionLow, uint32_t word)
{
    ShownDate shown{word, false};
    if (word == tarn::device::kDateInvalid16 || word == tarn::device::kDateInvalid32)
        shown = {0, true};
    // Firmware that reports no valid date shows its release date.
    if (const uint16_t released =
            tarn::device::releaseDate(tarn::device::familyTraits(familyId).shownDates, revisionHigh, revisionLow))
        shown.word = released;
    return shown;
}

juce::String firmwareDateLabelText(uint32_t word)
{
    return word == 0 ? juce::String("Unknown") : firmwareDateText(word);
}

void admitRow(RowIdentity& identity)
{
    tarn::log("addDevice [{}]", identity.name);
    const ShownDate shown =
        shownFirmwareDate(identity.familyId, identity.revisionHigh, identity.revisionLow, identity.firmwareDate);
    if (shown.invalid)
        tarn::log("Firmware Date is invalid!");
    identity.firmwareDate = shown.word;
}

juce::String versionText(uint8_t high, uint8_t low)
{
    // Made in one go: a row's box may take tens of thousands of these.
    char text[8];
    char* end = std::to_chars(text, text + sizeof text, high).ptr;
    *end++ = '.';
    end = std::to_chars(end, text + sizeof text, low).ptr;
    return juce::String(text, static_cast<size_t>(end - text));
}

} // namespace tarn::app
