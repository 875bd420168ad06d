// The identity encodings checked against literal words, never against values
// made by the code under test.
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"

#include <gtest/gtest.h>

namespace
{

using namespace tarn::device;

TEST(DeviceIdentity, SerialNumberWordFromItsFields)
{
    struct Case
    {
        uint32_t product, fieldA, fieldB, number, word;
    };
    const Case cases[] = {
        {0x1A, 17, 5, 1234, 0x1A1454D2},
        {0x0A, 99, 70, 9999, 0x0A38670F}, // A keeps six bits, B six, the number twelve
        {0x31, 0x15, 7, 0x234, 0x31547234},
        {0x1FF, 0, 0, 0, 0xFF000000},     // the product keeps eight bits
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(composeSerialNumber(c.product, c.fieldA, c.fieldB, c.number), c.word);
        // And back: the fields as the word holds them.
        EXPECT_EQ(serialFieldA(c.word), c.fieldA & 0x3F);
        EXPECT_EQ(serialFieldB(c.word), c.fieldB & 0x3F);
        EXPECT_EQ(serialNumberField(c.word), c.number & 0xFFF);
    }
}

TEST(DeviceIdentity, SerialNumberWordFromRegisters)
{
    EXPECT_EQ(serialFromRegisters(0x31, 7, 0x15, 0x34, 0x02), 0x31547234u);
    EXPECT_EQ(serialFromRegisters(0x31, 7, 0x15, 0x34, 0xF2), 0x31547234u); // number bits 8-11 only
    EXPECT_EQ(serialFromRegisters(0x61, 0x23, 0x11, 0x56, 0x04), 0x61163456u);
    EXPECT_EQ(serialFromRegisters(0x31, 0, 0x15, 0x34, 0x02), 0xFFFFFFFFu);   // B 0: never programmed
    EXPECT_EQ(serialFromRegisters(0x31, 255, 0x15, 0x34, 0x02), 0xFFFFFFFFu); // B 255: erased
}

TEST(DeviceIdentity, SerialNumberTexts)
{
    struct Case
    {
        uint32_t word;
        uint8_t model;
        const char* text;    // the word's text form
        const char* rowText; // what a row of that model shows
    };
    const Case cases[] = {
        {0x1A1454D2, 0x1A, "1a17051234", "1a17051234"},
        {0x0A38670F, 0x0A, "0a35061807", "0a35061807"},
        {0x61123456, 0x61, "6101351110", "6101351110"}, // bits 12-17 are B although 18-19 feed A
        {0x31547234, 0x31, "3121070564", "3121070564"},
        {0x14FFFFFE, 0x14, "1463634094", "1463634094"},
        {0x14000001, 0x14, "1400000001", "1400000001"},
        {0x61123456, 0x60, "6101351110", "-"},          // top byte is not the model
        {0x00000000, 0x00, "0000000000", "-"},          // no serial number
        {0xFFFFFFFF, 0xFF, "ff63634095", "-"},          // invalid serial number
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(serialNumberText(c.word), juce::String(c.text));
        EXPECT_EQ(rowSerialNumberText(c.word, c.model), juce::String(c.rowText));
    }
}

TEST(DeviceIdentity, FirmwareDateWord)
{
    struct Case
    {
        int year, month, day;
        uint16_t word;
        int yearOffset;
    };
    const Case cases[] = {
        {2004, 10, 31, 0x4A1F, 4},
        {2020, 6, 8, 0x4628, 20},
        {2019, 8, 8, 0x3828, 19},
        {2011, 12, 29, 0xBC1D, 11},
        {2100, 1, 1, 0x41C1, 100},
        {2101, 1, 1, 0x51C1, 101},
        {2127, 12, 31, 0xFCFF, 127},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(firmwareDateWord(c.year, c.month, c.day), c.word);
        EXPECT_EQ(firmwareDateYearOffset(c.word), c.yearOffset);
        EXPECT_EQ(firmwareDateMonth(c.word), c.month);
        EXPECT_EQ(firmwareDateDay(c.word), c.day);
    }
}

TEST(DeviceIdentity, ModelAndAdapterNames)
{
    EXPECT_EQ(modelName(0x6016), "Cantor(k)-TB3");
    EXPECT_EQ(modelName(0x2614), "Cantor 16-TB");
    EXPECT_EQ(modelName(0x14), "Tarn DI-DI");
    EXPECT_EQ(modelName(0x02), "DE-VAR");
    EXPECT_EQ(modelName(0x6032), "Cantor(k)-USB");
    EXPECT_EQ(modelName(0x2616), "Unknown! [2616]");
    EXPECT_EQ(modelName(0x61), "Unknown! [0061]");
    EXPECT_EQ(modelName(0xFFFF), "Unknown! [ffff]");
    // A text of its own, not a buffer that the next call overwrites.
    const juce::String first = modelName(0x2616);
    modelName(0x2716);
    EXPECT_EQ(first, "Unknown! [2616]");

    EXPECT_STREQ(adapterName(0x61), "Tarn Rook");
    EXPECT_STREQ(adapterName(0x2614), "Cantor 16");
    EXPECT_STREQ(adapterName(0x6016), "Cantor(k)-TB3");
    EXPECT_STREQ(adapterName(0x02), "Unknown!");
    EXPECT_STREQ(CMixerAPI::GetAdapterName(0x3114), "Duma-TB");
}

} // namespace
