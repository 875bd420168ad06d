#include "app/view/StartupServices.h"

#include "app/downloads/DownloadAddresses.h"
#include "app/view/UserDownloadSettings.h"
#include "platform/desktop/Locale.h"
#include "ui/Prompt.h"

#include <juce_events/juce_events.h>

namespace tarn::app
{

namespace
{

template <typename T>
T& orDefault(T* given, T& fallback)
{
    return given != nullptr ? *given : fallback;
}

} // namespace

StartupServices::StartupServices() : StartupServices(Parts{}) {}

StartupServices::StartupServices(const Parts& p)
    : value{orDefault(p.clock, tarn::clock()),
            orDefault(p.prompter, tarn::prompter()),
            orDefault(p.heldKeys, tarn::modifierKeys()),
            orDefault(p.quit, quitSink()),
            orDefault(p.transports, transportFactory()),
            orDefault(p.driver, tarn::driver::userClient()),
            orDefault(p.settings, tarn::settings()),
            {},
            {},
            p.locale.value_or(tarn::desktop::currentLocale()),
            {}}
{
    const tarn::desktop::UserFolders folders = p.folders.value_or(tarn::desktop::userFolders());
    value.folders = {folders.support, folders.log};
    value.downloads =
        downloadSettingsFor(folders, p.baseAddress.value_or(firmwareBaseAddress()), &updateLauncher);
    // Judged on a scan or a worker, maybe inside a library callback: the box
    // waits for the message thread. The reference is made here, on the
    // message thread; the judging threads only copy it.
    value.weftWarning = [self = juce::WeakReference<StartupServices>(this)](const juce::String& title,
                                                                           const juce::String& text) {
        juce::MessageManager::callAsync([self, title, text] {
            if (StartupServices* services = self.get())
                services->value.prompter.showMessage(Prompter::Icon::warning, title, text);
        });
    };
}

} // namespace tarn::app
