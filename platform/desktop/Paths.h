#pragma once

#include <juce_core/juce_core.h>

namespace tarn::desktop
{

// The application's folders. Each is resolved again on every call from the
// framework's special locations (and so from HOME), so that tests can
// redirect them through the environment.

// Where the log file lives: "Tarn" in the user's state folder
// ($XDG_STATE_HOME, by default ~/.local/state).
juce::File logFolder();

// Firmware files, archives and the catalogue: "Tarn" in the user's
// application-data folder (~/.config).
juce::File supportFolder();

// The user's downloads folder (XDG_DOWNLOAD_DIR of ~/.config/user-dirs.dirs
// when it names an existing folder, otherwise ~/Downloads).
juce::File downloadsFolder();

} // namespace tarn::desktop
