#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tarn::desktop
{

// The application's folders. Each is resolved again on every call from the
// environment (HOME and the XDG variables), so that tests can redirect them.
// A variable's value is used only when it is valid UTF-8 and an absolute
// path: the framework's string conversion must never see malformed bytes.

// The value of a folder variable when it is set, valid UTF-8 and absolute.
std::optional<juce::File> folderFromEnvironment(const char* variable);

// $HOME when usable, else the account's home folder, else "/".
juce::File homeFolder();

// Where the log file lives: "Tarn" in the user's state folder
// ($XDG_STATE_HOME, by default ~/.local/state).
juce::File logFolder();

// Firmware files, archives and the catalogue: "Tarn" in the user's
// configuration folder ($XDG_CONFIG_HOME, by default ~/.config).
juce::File supportFolder();

// The user's downloads folder (XDG_DOWNLOAD_DIR of ~/.config/user-dirs.dirs
// when it names an existing folder, otherwise ~/Downloads).
juce::File downloadsFolder();

// The three folders together: the log's, the support folder and the
// downloads folder.
struct UserFolders
{
    juce::File log;
    juce::File support;
    juce::File downloads;
};
// This process's, by its environment as it is now: what start-up reads once.
UserFolders userFolders();
// Those of a user whose home is home and who sets no XDG variable (the
// demonstration's own home, a test's scratch home).
UserFolders foldersBelow(const juce::File& home);

} // namespace tarn::desktop
