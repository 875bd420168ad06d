#include "platform/desktop/Paths.h"

#include <cstdlib>

namespace tarn::desktop
{

namespace
{

juce::File home() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }

// The XDG base-directory rule: only an absolute path counts.
juce::File baseFolder(const char* variable, const char* fallbackBelowHome)
{
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        return juce::File(juce::String::fromUTF8(value));
    return home().getChildFile(fallbackBelowHome);
}

} // namespace

juce::File logFolder() { return baseFolder("XDG_STATE_HOME", ".local/state").getChildFile("Tarn"); }

juce::File supportFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("Tarn");
}

juce::File downloadsFolder()
{
    juce::StringArray lines;
    home().getChildFile(".config/user-dirs.dirs").readLines(lines);
    for (const auto& raw : lines)
    {
        const juce::String line = raw.trimStart();
        if (! line.startsWith("XDG_DOWNLOAD_DIR="))
            continue;
        const juce::String value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        const juce::String path = value.replace("$HOME", home().getFullPathName());
        if (juce::File::isAbsolutePath(path) && juce::File(path).isDirectory())
            return juce::File(path);
    }
    return home().getChildFile("Downloads");
}

} // namespace tarn::desktop
