#pragma once

#include "app/model/AppServices.h"
#include "platform/desktop/Paths.h"
#include "platform/update/ProgramLauncher.h"

#include <optional>
#include <string>

namespace tarn::app
{

// The application's services for one run, built once at start-up and kept
// for the window's life. It owns what it makes (the update launcher, the
// Weft warning's way to the boxes) and borrows the rest.
class StartupServices
{
public:
    // What the product, the demo and a test give differently. Each part left
    // unset is the process's default, read once when the services are built:
    // the slot's service as installed then, this user's folders, the server
    // folder of the build (or of TARN_FIRMWARE_BASE_ADDRESS), the locale of
    // the environment.
    struct Parts
    {
        Clock* clock = nullptr;
        Prompter* prompter = nullptr;
        const ModifierKeySource* heldKeys = nullptr;
        QuitSink* quit = nullptr;
        TransportFactory* transports = nullptr;
        tarn::driver::DriverUserClient* driver = nullptr;
        const Settings* settings = nullptr;
        std::optional<tarn::desktop::UserFolders> folders;
        std::optional<std::string> baseAddress;
        std::optional<Locale> locale;
    };

    explicit StartupServices(const Parts& parts);
    // Every part the process's default.
    StartupServices();
    StartupServices(const StartupServices&) = delete;
    StartupServices& operator=(const StartupServices&) = delete;

    AppServices& services() { return value; }

private:
    // Starts a verified application update; the download slot borrows it.
    tarn::update::SpawnLauncher updateLauncher;
    AppServices value;
    // The Weft warning reaches the boxes only while these services live: a
    // warning posted from a scan that lands after them shows nothing.
    JUCE_DECLARE_WEAK_REFERENCEABLE(StartupServices)
};

} // namespace tarn::app
