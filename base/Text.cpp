#include "base/Text.h"

namespace tarn
{
namespace
{

// Length of the valid sequence at the start of bytes, or 0 when there is none.
size_t validSequenceLength(std::string_view bytes)
{
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    if (b0 == 0)
        return 0;
    if (b0 < 0x80)
        return 1;

    size_t length = 0;
    uint32_t min = 0;
    uint32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { length = 2; min = 0x80; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; min = 0x800; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = b0 & 0x07; }
    else return 0;

    if (bytes.size() < length)
        return 0;
    for (size_t i = 1; i < length; ++i)
    {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

juce::String hexEscape(unsigned value)
{
    return "\\x" + juce::String::toHexString(static_cast<int>(value)).paddedLeft('0', 2);
}

// A character by its code point, \xNN for the C0 controls and DEL, \uNNNN
// above them: a raw byte escaped as \xNN stays told apart from a character.
juce::String escape(uint32_t c)
{
    if (c <= 0x7F)
        return hexEscape(c);
    return "\\u" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 4);
}

} // namespace

bool isControlCharacter(uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028
           || c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool isValidUtf8(std::string_view bytes)
{
    while (! bytes.empty())
    {
        const auto n = validSequenceLength(bytes);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::optional<juce::String> stringFromUtf8(std::string_view bytes)
{
    if (! isValidUtf8(bytes))
        return std::nullopt;
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

juce::String printable(const juce::String& text)
{
    // Most text has nothing to escape: it is returned as it is, unbuilt.
    auto scan = text.getCharPointer();
    while (! scan.isEmpty() && ! isControlCharacter(static_cast<uint32_t>(*scan)))
        ++scan;
    if (scan.isEmpty())
        return text;
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = static_cast<uint32_t>(*p);
        out += isControlCharacter(c) ? escape(c) : juce::String::charToString(*p);
    }
    return out;
}

juce::String printableBytes(std::string_view bytes)
{
    if (isValidUtf8(bytes))
        return printable(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    juce::String out;
    while (! bytes.empty())
    {
        const auto n = validSequenceLength(bytes);
        if (n == 0)
        {
            out += hexEscape(static_cast<unsigned char>(bytes[0]));
            bytes.remove_prefix(1);
            continue;
        }
        out += printable(juce::String::fromUTF8(bytes.data(), static_cast<int>(n)));
        bytes.remove_prefix(n);
    }
    return out;
}

} // namespace tarn
