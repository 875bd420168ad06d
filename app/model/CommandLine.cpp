/*
 * Turns the command line into settings and makes the raw arguments fit for the framework.
 * parseCommandLine sets each flag on a plain substring match, then takes the serial's characters
 * from serialNumberCharacters and packs them. runApplication copies argv through checkedArguments,
 * points a null-terminated array into those copies, installs the factory and runs the framework's
 * main.
 */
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

bool isWordCharacter(juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit(c); }

} // namespace

juce::String serialNumberCharacters(const juce::String& line)
{
    for (int pos = line.indexOf("SN="); pos >= 0; pos = line.indexOf(pos + 1, "SN="))
    {
        // An "SN=" right after a letter or digit is part of a word, so the search moves on;
        // "XSN=1A17051234" gives no serial.
        if (pos > 0 && isWordCharacter(line[pos - 1]))
            continue;

        int start = pos + 3;
        // Exactly one non-word character is skipped, so "SN= 1A17051234" starts at '1'. substring
        // clamps at the line's end, giving fewer than ten characters.
        if (start < line.length() && ! isWordCharacter(line[start]))
            ++start; // the separator between "SN=" and the number
        return line.substring(start, start + serialLength);
    }
    return {};
}

uint32_t packSerialNumber(const juce::String& characters) { return tarn::device::packSerialNumber(characters); }

CommandLineSettings parseCommandLine(const juce::String& line)
{
    CommandLineSettings s;
    // contains matches inside longer words too, so "NOPROM1X" still sets prom1.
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
    // The loop stops at the first null entry even if argc claims more, so the count passed on is
    // the words actually copied.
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
    // The trailing null keeps argv[argc] null. The pointers stay valid because words lives until
    // main returns.
    pointers.push_back(nullptr);
    juce::JUCEApplicationBase::createInstance = create;
    return juce::JUCEApplicationBase::main(static_cast<int>(words.size()), pointers.data());
}

} // namespace tarn::app
