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
    : warningBoxes(std::make_shared<Prompter*>(&orDefault(p.prompter, tarn::prompter()))),
      value{orDefault(p.clock, tarn::clock()),
            **warningBoxes,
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
    // waits for the message thread.
    value.weftWarning = [boxes = std::weak_ptr<Prompter*>(warningBoxes)](const juce::String& title,
                                                                         const juce::String& text) {
        juce::MessageManager::callAsync([boxes, title, text] {
            if (const auto shown = boxes.lock())
                (*shown)->showMessage(Prompter::Icon::warning, title, text);
        });
    };
}

} // namespace tarn::app
