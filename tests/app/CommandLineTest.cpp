#include "app/CommandLine.h"
#include "device/DeviceIdentity.h"
#include "base/Settings.h"

#include <gtest/gtest.h>

namespace
{

using tarn::app::CommandLineSettings;

struct LineCase
{
    const char* line;
    CommandLineSettings expected;
};

TEST(CommandLine, WordsAndSerialNumber)
{
    const LineCase cases[] = {
        {"", {}},
        {"SN=1A17051234 AUTOUPDATE", {false, false, false, true, 0x1A1454D2}},
        {"AUTOUPDATE SN= 1A17051234", {false, false, false, true, 0x1A1454D2}},
        // Joined to the number but not at the start of the line.
        {"AUTOUPDATE SN=1A17051234", {false, false, false, true, 0x1A1454D2}},
        {"\"SN=1A17051234\"", {false, false, false, false, 0x1A1454D2}},
        // Inside a word it is not the serial number.
        {"XSN=1A17051234", {}},
        {"AUTOUPDATE", {false, false, false, true, 0}},
        {"createxml prom1 autoupdate", {}},
        {"CREATEXML PROM1 PROM2", {true, true, true, false, 0}},
        {"XPROM2X", {false, false, true, false, 0}},
        {"PROM12", {false, true, false, false, 0}},
        {"SN=", {}},
        // Fewer than ten characters: the missing ones are absent digits.
        {"SN=1A17", {false, false, false, false, 0x1A140000}},
        // Fields read their leading digits only.
        {"SN=ZZ17051234", {false, false, false, false, 0x001454D2}},
        {"SN=1A-1051234", {false, false, false, false, 0x1A0054D2}},
        {"SN=1A1705123X", {false, false, false, false, 0x1A14507B}},
        // The first "SN=" that begins a word counts.
        {"XSN=0000000001 SN=1A17051234", {false, false, false, false, 0x1A1454D2}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        const CommandLineSettings s = tarn::app::parseCommandLine(c.line);
        EXPECT_EQ(s.createXml, c.expected.createXml);
        EXPECT_EQ(s.prom1, c.expected.prom1);
        EXPECT_EQ(s.prom2, c.expected.prom2);
        EXPECT_EQ(s.autoUpdate, c.expected.autoUpdate);
        EXPECT_EQ(s.serialNumber, c.expected.serialNumber) << std::hex << s.serialNumber;
    }
}

TEST(CommandLine, SerialNumberFieldsKeepTheirLowBitsAndPrintBack)
{
    struct Case
    {
        const char* characters;
        uint32_t word;
        const char* text;
    };
    const Case cases[] = {
        {"1A17051234", 0x1A1454D2, "1a17051234"},
        {"0A99709999", 0x0A38670F, "0a35061807"}, // second and third fields keep six bits, the fourth twelve
        {"ff63634095", 0xFFFFFFFF, "ff63634095"},
        {"0000000000", 0x00000000, "0000000000"},
        {"0100005000", 0x01000388, "0100000904"},
        {"7F4800    ", 0x7F0C0000, "7f48000000"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.characters);
        EXPECT_EQ(tarn::app::packSerialNumber(c.characters), c.word);
        EXPECT_EQ(tarn::device::serialNumberText(c.word), juce::String(c.text));
    }
}

TEST(CommandLine, SerialNumberCharactersSkipOneSeparator)
{
    EXPECT_EQ(tarn::app::serialNumberCharacters("SN=1A17051234 X"), "1A17051234");
    EXPECT_EQ(tarn::app::serialNumberCharacters("SN= 1A17051234"), "1A17051234");
    EXPECT_EQ(tarn::app::serialNumberCharacters("SN=  1A17051234"), " 1A1705123");
    EXPECT_EQ(tarn::app::serialNumberCharacters("A SN=12"), "12");
    EXPECT_EQ(tarn::app::serialNumberCharacters("NOSN=1A17051234"), "");
}

TEST(CommandLine, ApplyWritesTheProcessWideOptions)
{
    tarn::app::applyCommandLine(tarn::app::parseCommandLine("CREATEXML PROM2 SN=1A17051234"));
    EXPECT_TRUE(optionCreateXml);
    EXPECT_FALSE(optionProm1);
    EXPECT_TRUE(optionProm2);
    EXPECT_FALSE(optionAutoUpdate);
    EXPECT_EQ(optionSerialNumber, 0x1A1454D2u);

    tarn::app::applyCommandLine({});
    EXPECT_FALSE(optionCreateXml);
    EXPECT_FALSE(optionProm2);
    EXPECT_EQ(optionSerialNumber, 0u);
}

} // namespace
