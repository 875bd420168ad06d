/*
 * Converts serial-number words to and from their register fields and their ten-character text
 * form, unpacks firmware date words, and looks up display names for model and adapter codes in two
 * fixed tables. packSerialNumber and serialFromRegisters both end in composeSerialNumber.
 * serialNumberText splits a word back through serialFieldA, serialFieldB and serialNumberField, so
 * the bit layout lives in those four functions. Unknown codes give a placeholder name instead of
 * failing.
 */
#include "device/DeviceIdentity.h"

#include <iterator>

namespace tarn::device
{

namespace
{

struct CodeName
{
    uint16_t code;
    const char* name;
};

constexpr CodeName kModelNames[] = {
    {0x02, "DE-VAR"},           {0x13, "RO-ZORI"},          {0x14, "Tarn DI-DI"},
    {0x15, "DI-RUZEZ"},         {0x16, "Tarn DU-DI3"},      {0x18, "DE-ZE"},
    {0x19, "VO-DO"},            {0x26, "Cantor-16"},        {0x27, "Cantor-8"},
    {0x28, "Tarn DGX40e"},      {0x29, "Tarn DGX40e-SRC"},  {0x30, "Tarn DGX40e-50"},
    {0x31, "Duma"},             {0x32, "VE-DER"},           {0x33, "Tarn M48"},
    {0x34, "Tarn M24"},         {0x60, "Cantor(k)"},        {0x2613, "Cantor 16-MADI"},
    {0x2614, "Cantor 16-TB"},   {0x2615, "Cantor 16-DNT"},  {0x2618, "Cantor 16-HD"},
    {0x2619, "Cantor 16-FW"},   {0x2632, "Cantor 16-USB"},  {0x2713, "Cantor 8-MADI"},
    {0x2714, "Cantor 8-TB"},    {0x2715, "Cantor 8-DNT"},   {0x2718, "Cantor 8-HD"},
    {0x2719, "Cantor 8-FW"},    {0x2732, "Cantor 8-USB"},   {0x3114, "Duma-TB"},
    {0x3115, "Duma-DNT"},       {0x3116, "Duma-TB3"},       {0x3132, "Duma-USB"},
    {0x6014, "Cantor(k)-TB"},   {0x6015, "Cantor(k)-DNT"},  {0x6016, "Cantor(k)-TB3"},
    {0x6032, "Cantor(k)-USB"},
};
// A name added or removed without updating this count stops the build.
static_assert(std::size(kModelNames) == 37);

constexpr CodeName kAdapterNames[] = {
    {0x14, "Tarn DI-DI"},        {0x16, "Tarn DU-DI3"},      {0x20, "TarnTWO-A"},
    {0x21, "TarnTWO-B"},         {0x22, "TarnTWO-C"},        {0x23, "Tarn K19"},
    {0x24, "Tarn DGX40"},        {0x25, "Tarn DGX40-SRC"},   {0x28, "Tarn DGX40e"},
    {0x29, "Tarn DGX40e-SRC"},   {0x30, "Tarn DGX40e-50"},   {0x33, "Tarn M48"},
    {0x34, "Tarn M24"},          {0x61, "Tarn Rook"},        {0x2614, "Cantor 16"},
    {0x2714, "Cantor 8"},        {0x3114, "Duma-TB"},        {0x3116, "Duma-TB3"},
    {0x6014, "Cantor(k)-TB"},    {0x6016, "Cantor(k)-TB3"},
};

// Linear search that returns the first entry with the code, or null. A duplicate code later in the
// table is never reached.
template <size_t N>
const char* find(const CodeName (&table)[N], uint16_t code)
{
    for (const auto& e : table)
        if (e.code == code)
            return e.name;
    return nullptr;
}

} // namespace

namespace
{

// Reads digits from the start of the field and stops at the first non-digit. An empty field, or
// one that starts with a non-digit, gives 0, so "3x" in base 10 gives 3. Letters count as digits
// only in base 16, and overflow wraps modulo 2^32.
uint32_t leadingValue(const juce::String& field, uint32_t base)
{
    uint32_t value = 0;
    for (const auto c : field)
    {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = static_cast<int>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<int>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<int>(c - 'A' + 10);
        if (digit < 0)
            break;
        value = value * base + static_cast<uint32_t>(digit);
    }
    return value;
}

} // namespace

uint32_t packSerialNumber(const juce::String& characters)
{
    // Example: "6105230042" gives product 0x61, A 5, B 23 and number 42, which compose to
    // 0x6151702A.
    const uint32_t product = leadingValue(characters.substring(0, 2), 16) & 0xFF;
    const uint32_t second = leadingValue(characters.substring(2, 4), 10);
    const uint32_t third = leadingValue(characters.substring(4, 6), 10);
    const uint32_t fourth = leadingValue(characters.substring(6, 10), 10);

    return composeSerialNumber(product, second, third, fourth);
}

uint32_t composeSerialNumber(uint32_t product, uint32_t fieldA, uint32_t fieldB, uint32_t number)
{
    // Field A is split: its bits 0-3 go to bits 20-23 and its bits 4-5 (mask 0x30, shifted by 14)
    // to bits 18-19. For example, A = 37 (0x25) puts 5 in bits 20-23 and 2 in bits 18-19.
    return ((product & 0xFF) << 24) | ((fieldA & 0xF) << 20) | ((fieldA & 0x30) << 14) | ((fieldB & 0x3F) << 12)
           | (number & 0xFFF);
}

uint32_t serialFromRegisters(uint8_t model, uint8_t fieldB, uint8_t fieldA, uint8_t numberLow, uint8_t numberHigh)
{
    if (fieldB == 0 || fieldB == 0xFF)
        return kSerialInvalid;
    // The number is rebuilt from the low four bits of the high register above the eight bits of
    // the low register, so high 0x13 and low 0x2A give 0x32A.
    return composeSerialNumber(model, fieldA, fieldB, static_cast<uint32_t>(numberHigh & 0x0F) << 8 | numberLow);
}

// Undoes composeSerialNumber's split: bits 20-23 give A's low four bits and bits 18-19 give its
// bits 4-5.
uint32_t serialFieldA(uint32_t word) { return ((word >> 20) & 0xF) | (((word >> 18) & 0x3) << 4); }
uint32_t serialFieldB(uint32_t word) { return (word >> 12) & 0x3F; }
uint32_t serialNumberField(uint32_t word) { return word & 0xFFF; }

juce::String serialNumberText(uint32_t word)
{
    const long product = static_cast<long>((word >> 24) & 0xFF);
    const long second = static_cast<long>(serialFieldA(word));
    const long third = static_cast<long>(serialFieldB(word));
    const long fourth = static_cast<long>(serialNumberField(word));
    char text[32];
    // The product prints as two hex digits and the rest as zero-padded decimal, so 0x6151702A
    // gives "6105230042". A and B reach at most 63 and the number at most 4095, which still fit
    // their widths.
    std::snprintf(text, sizeof text, "%02lx%02ld%02ld%04ld", product, second, third, fourth);
    return juce::String(text);
}

juce::String rowSerialNumberText(uint32_t word, uint8_t modelId)
{
    if (word == kSerialNone || word == kSerialInvalid || (word >> 24) != modelId)
        return "-";
    return serialNumberText(word);
}

int firmwareDateYearOffset(uint32_t word)
{
    // The year's low four bits sit in bits 12-15 and its high three bits in bits 5-7. For example,
    // 4 and 1 give 20.
    return static_cast<int>(((word >> 12) & 0xF) | (((word >> 5) & 0x7) << 4));
}

int firmwareDateMonth(uint32_t word) { return static_cast<int>((word >> 8) & 0xF); }

int firmwareDateDay(uint32_t word) { return static_cast<int>(word & 0x1F); }

juce::String modelName(uint16_t code)
{
    if (const char* name = find(kModelNames, code))
        return name;
    char text[32];
    // A code not in the table is shown as four hex digits, so 0x1234 gives "Unknown! [1234]".
    std::snprintf(text, sizeof text, "Unknown! [%04x]", code);
    return juce::String(text);
}

const char* adapterName(uint16_t kind)
{
    const char* name = find(kAdapterNames, kind);
    // The fallback is a string literal like the table names, so the pointer is never null and
    // needs no freeing.
    return name != nullptr ? name : "Unknown!";
}

} // namespace tarn::device
