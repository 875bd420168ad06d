#include "app/view/UserDownloadSettings.h"

#include "app/downloads/DownloadAddresses.h"
#include "platform/desktop/OperatingSystem.h"
#include "platform/desktop/Paths.h"

namespace tarn::app
{

DownloadSettings downloadSettingsForThisUser(tarn::update::ProgramLauncher* launcher)
{
    DownloadSettings s;
    s.supportFolder = tarn::desktop::supportFolder();
    s.downloadsFolder = tarn::desktop::downloadsFolder();
    s.baseAddress = firmwareBaseAddress();
    s.operatingSystemText = tarn::desktop::operatingSystem().text().toStdString();
    s.launcher = launcher;
    return s;
}

} // namespace tarn::app
