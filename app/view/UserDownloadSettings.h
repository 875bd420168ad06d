#pragma once

#include "app/downloads/DownloadSlot.h"
#include "platform/desktop/Paths.h"

#include <string>

namespace tarn::app
{

// The download settings of a user with these folders and this server folder,
// with the system's OS text and the build's update key; the launcher is
// borrowed.
DownloadSettings downloadSettingsFor(const tarn::desktop::UserFolders& folders, std::string baseAddress,
                                     tarn::update::ProgramLauncher* launcher);

} // namespace tarn::app
