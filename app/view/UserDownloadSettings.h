#pragma once

#include "app/downloads/DownloadSlot.h"

namespace tarn::app
{

// This user's folders, the server folder (build setting or environment), the
// system's OS text and the build's update key; the launcher is borrowed.
DownloadSettings downloadSettingsForThisUser(tarn::update::ProgramLauncher* launcher);

} // namespace tarn::app
