#include "app/model/CommandLine.h"
#include "device/DeviceIdentity.h"
#include "base/Settings.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <type_traits>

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

// The value made from the command line is what every reader sees, through
// the old option names too, for as long as it is installed; scopes nest.
TEST(CommandLine, TheSettingsMadeAtStartAreWhatTheReadersSee)
{
    EXPECT_EQ(tarn::settings(), tarn::Settings{});
    {
        tarn::ScopedSettings run{tarn::app::parseCommandLine("CREATEXML PROM2 SN=1A17051234")};
        EXPECT_TRUE(optionCreateXml);
        EXPECT_FALSE(optionProm1);
        EXPECT_TRUE(optionProm2);
        EXPECT_FALSE(optionAutoUpdate);
        EXPECT_EQ(optionSerialNumber, 0x1A1454D2u);
        EXPECT_EQ(optionHandOverTimeoutMs, 600000u);
        {
            tarn::ScopedSettings inner{{.autoUpdate = true}};
            EXPECT_TRUE(optionAutoUpdate);
            EXPECT_FALSE(optionCreateXml);
        }
        EXPECT_TRUE(optionCreateXml);
        EXPECT_EQ(tarn::settings().serialNumber, 0x1A1454D2u);
    }
    EXPECT_FALSE(optionCreateXml);
    EXPECT_EQ(optionSerialNumber, 0u);
    static_assert(! std::is_assignable_v<decltype((optionProm1)), bool>, "the options are read, never written");
}

TEST(CommandLine, WordsThatAreNotUtf8AreEscapedBeforeTheFrameworkSeesThem)
{
    const char* argv[] = {"/usr/bin/TarnFirmware", "SN=\xC0\xB1" "A17051234", "PROM2", "\xED\xA0\x80", "caf\xC3\xA9", nullptr};
    const auto words = tarn::app::checkedArguments(5, argv);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(words[0], "/usr/bin/TarnFirmware");
    EXPECT_EQ(words[1], "SN=\\xc0\\xb1A17051234"); // an overlong '1' does not pass as a digit
    EXPECT_EQ(words[2], "PROM2");
    EXPECT_EQ(words[3], "\\xed\\xa0\\x80");         // a surrogate
    EXPECT_EQ(words[4], "caf\xC3\xA9");             // valid UTF-8 is kept
    for (const auto& w : words)
        EXPECT_TRUE(tarn::isValidUtf8(w)) << w;
    // The repaired line gives no serial number from the bad word's digits.
    const auto settings = tarn::app::parseCommandLine(juce::String::fromUTF8(words[1].c_str()));
    EXPECT_NE(settings.serialNumber, 0x1A1454D2u); // what "SN=1A17051234" would give
    EXPECT_TRUE(tarn::app::checkedArguments(0, nullptr).empty());
}

} // namespace
