/*
 * Fills a DownloadSettings from the user's support and downloads folders, the given server address
 * and the operating system's text.
 */
#include "app/view/UserDownloadSettings.h"

#include "platform/desktop/OperatingSystem.h"

namespace tarn::app
{

DownloadSettings downloadSettingsFor(const tarn::desktop::UserFolders& folders, std::string baseAddress,
                                     tarn::update::ProgramLauncher* launcher)
{
    DownloadSettings s;
    s.supportFolder = folders.support;
    s.downloadsFolder = folders.downloads;
    s.baseAddress = std::move(baseAddress);
    s.operatingSystemText = tarn::desktop::operatingSystem().text().toStdString();
    // Only the pointer is stored; the caller keeps the launcher alive.
    s.launcher = launcher;
    return s;
}

} // namespace tarn::app
