#include "app/model/CommandLine.h"

#include "base/Log.h"
#include "base/Settings.h"
#include "base/Text.h"
#include "device/DeviceIdentity.h"

namespace tarn::app
{

namespace
{

constexpr int serialLength = 10;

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

bool isWordCharacter(juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit(c); }

} // namespace

juce::String serialNumberCharacters(const juce::String& line)
{
    for (int pos = line.indexOf("SN="); pos >= 0; pos = line.indexOf(pos + 1, "SN="))
    {
        if (pos > 0 && isWordCharacter(line[pos - 1]))
            continue;

        int start = pos + 3;
        if (start < line.length() && ! isWordCharacter(line[start]))
            ++start; // the separator between "SN=" and the number
        return line.substring(start, start + serialLength);
    }
    return {};
}

uint32_t packSerialNumber(const juce::String& characters)
{
    const uint32_t product = leadingValue(characters.substring(0, 2), 16) & 0xFF;
    const uint32_t second = leadingValue(characters.substring(2, 4), 10);
    const uint32_t third = leadingValue(characters.substring(4, 6), 10);
    const uint32_t fourth = leadingValue(characters.substring(6, 10), 10);

    return tarn::device::composeSerialNumber(product, second, third, fourth);
}

CommandLineSettings parseCommandLine(const juce::String& line)
{
    CommandLineSettings s;
    s.createXml = line.contains("CREATEXML");
    s.prom1 = line.contains("PROM1");
    s.prom2 = line.contains("PROM2");
    s.autoUpdate = line.contains("AUTOUPDATE");

    const juce::String serial = serialNumberCharacters(line);
    if (serial.isNotEmpty())
        s.serialNumber = packSerialNumber(serial);
    return s;
}

std::vector<std::string> checkedArguments(int argc, const char* const* argv)
{
    std::vector<std::string> words;
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
    {
        const std::string_view word(argv[i]);
        words.emplace_back(tarn::isValidUtf8(word) ? std::string(word) : tarn::printableBytes(word).toStdString());
    }
    return words;
}

int runApplication(int argc, char* argv[], juce::JUCEApplicationBase* (*create)())
{
    const std::vector<std::string> words = checkedArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const auto& w : words)
        pointers.push_back(w.c_str());
    pointers.push_back(nullptr);
    juce::JUCEApplicationBase::createInstance = create;
    return juce::JUCEApplicationBase::main(static_cast<int>(words.size()), pointers.data());
}

} // namespace tarn::app
