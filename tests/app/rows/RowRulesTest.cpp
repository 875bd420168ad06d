/*
 * Checks that firmwareDateText turns a firmware date word into "Mon DD, YYYY" text that is the
 * same in every time zone and LC_TIME locale. It also checks that a month or day outside its range
 * rolls over to a real calendar day. TZ belongs to the whole process, so the zone loop runs in a
 * child process, and ScopedTimeZone sets each zone in turn and puts the old one back. The locale
 * test changes LC_TIME in this process and restores it at the end.
 */
#include "app/rows/RowRules.h"

#include "device/DeviceIdentity.h"
#include "tests/common/InChildProcess.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <string>

namespace
{

using tarn::device::firmwareDateWord;
using tarn::device::firmwareDateYearOffset;

// Pins the time zone for a scope (of a child process: inChildProcess).
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The pointer from getenv can be invalidated by the setenv below, so the old value is
        // copied into a string first.
        if (const char* old = std::getenv("TZ"))
            saved = old, hadOne = true;
        setenv("TZ", zone, 1);
        // Without tzset the C library's time functions can keep using the zone they read earlier.
        tzset();
    }
    ~ScopedTimeZone()
    {
        // A TZ that was unset before is unset again rather than set to an empty value.
        if (hadOne)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string saved;
    bool hadOne = false;
};

TEST(DeviceRowTexts, DateTextIsTheSameDayInEveryTimeZone)
{
    struct Case
    {
        uint32_t word;
        const char* text;
    };
    // The first two rows give the same day once as a raw word and once built by firmwareDateWord,
    // so the two encodings must agree.
    const Case cases[] = {
        {0x4A1F, "Oct 31, 2004"},
        {firmwareDateWord(2004, 10, 31), "Oct 31, 2004"},
        {0x4628, "Jun 08, 2020"},
        {0x3828, "Aug 08, 2019"},
        {0x0000, "Nov 30, 1999"},                 // month and day 0 roll back
        {firmwareDateWord(2021, 3, 0), "Feb 28, 2021"},
        {firmwareDateWord(2024, 2, 31), "Mar 02, 2024"}, // past the month's end rolls on
        {firmwareDateWord(2127, 12, 31), "Dec 31, 2127"},
    };
    // TZ is the whole process's: it changes in a child process only.
    tarn::test::inChildProcess([&] {
        // Kiritimati is UTC+14 and Los Angeles UTC-8, so any trip through local time would move
        // one of these dates to another day.
        for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles", "Europe/Berlin"})
        {
            ScopedTimeZone tz(zone);
            for (const auto& c : cases)
            {
                SCOPED_TRACE(juce::String(zone) + " " + juce::String::toHexString(static_cast<int>(c.word)));
                EXPECT_EQ(firmwareDateText(c.word), c.text);
            }
        }
    });
    // The year offset counts from 2000, and words for years past 2100 still carry their full
    // offset.
    EXPECT_EQ(firmwareDateYearOffset(firmwareDateWord(2100, 1, 1)), 100);
    EXPECT_EQ(firmwareDateYearOffset(firmwareDateWord(2101, 1, 1)), 101);
}

TEST(DeviceRowTexts, DatesUseEnglishMonthsWhateverTheLocale)
{
    // The string setlocale returns can be overwritten by the next setlocale call, so it is copied
    // before the locale changes.
    const char* old = std::setlocale(LC_TIME, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    // If this locale is missing, setlocale fails, the locale stays as it was, and the checks still
    // run.
    std::setlocale(LC_TIME, "de_DE.UTF-8"); // where installed
    EXPECT_EQ(firmwareDateText(firmwareDateWord(2020, 3, 4)), "Mar 04, 2020");
    EXPECT_EQ(firmwareDateText(firmwareDateWord(2019, 10, 10)), "Oct 10, 2019");
    std::setlocale(LC_TIME, saved.c_str());
}

} // namespace
