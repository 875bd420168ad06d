/*
 * Resolves the user's home, log, support and downloads folders from the environment on every call.
 * It follows the XDG rules and falls back to folders below home. Environment values go through
 * checkedPath, which accepts only absolute, valid UTF-8 paths. foldersBelow builds the same layout
 * from a given home without the XDG variables, though it still reads that home's user-dirs.dirs.
 */
#include "platform/desktop/Paths.h"

#include "base/Text.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarn::desktop
{

namespace
{

// An absolute path from outside, as a framework file once it is known to be
// valid UTF-8.
std::optional<juce::File> checkedPath(const char* value)
{
    // Unset and relative values, such as "~/x", are rejected before any conversion.
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    const auto text = tarn::stringFromUtf8(value);
    if (! text)
        return std::nullopt;
    return juce::File(*text);
}

juce::File home() { return homeFolder(); }

// The XDG base-directory rule: only an absolute path counts.
juce::File baseFolder(const char* variable, const char* fallbackBelowHome)
{
    if (const auto folder = folderFromEnvironment(variable))
        return *folder;
    return home().getChildFile(fallbackBelowHome);
}

} // namespace

std::optional<juce::File> folderFromEnvironment(const char* variable) { return checkedPath(std::getenv(variable)); }

juce::File homeFolder()
{
    if (const auto folder = folderFromEnvironment("HOME"))
        return *folder;
    // When this buffer is too small or the account has no entry, the lookup fails and "/" is
    // returned.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        if (const auto folder = checkedPath(found->pw_dir))
            return *folder;
    return juce::File("/");
}

juce::File logFolder() { return baseFolder("XDG_STATE_HOME", ".local/state").getChildFile("Tarn"); }

juce::File supportFolder() { return baseFolder("XDG_CONFIG_HOME", ".config").getChildFile("Tarn"); }

namespace
{

juce::File downloadsFolderBelow(const juce::File& home)
{
    juce::StringArray lines;
    home.getChildFile(".config/user-dirs.dirs").readLines(lines);
    for (const auto& raw : lines)
    {
        const juce::String line = raw.trimStart();
        if (! line.startsWith("XDG_DOWNLOAD_DIR="))
            continue;
        // Only a literal $HOME is expanded, so a value such as "$XDG_X/d" stays relative and fails
        // the absolute-path check.
        const juce::String value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
        const juce::String path = value.replace("$HOME", home.getFullPathName());
        // A listed folder that does not exist does not stop the search: later lines are tried,
        // then ~/Downloads.
        if (juce::File::isAbsolutePath(path) && juce::File(path).isDirectory())
            return juce::File(path);
    }
    return home.getChildFile("Downloads");
}

} // namespace

juce::File downloadsFolder() { return downloadsFolderBelow(home()); }

UserFolders userFolders() { return {logFolder(), supportFolder(), downloadsFolder()}; }

UserFolders foldersBelow(const juce::File& home)
{
    return {home.getChildFile(".local/state/Tarn"), home.getChildFile(".config/Tarn"), downloadsFolderBelow(home)};
}

} // namespace tarn::desktop
