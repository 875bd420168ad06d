/*
 * The JUCE application object, which builds and tears down the whole program. initialise installs
 * the command line's settings, stops sibling applications, builds the start-up services and the
 * fonts, and then shows the main window. shutdown destroys these in reverse order. A quit asked
 * for while a programming job runs is put off: DeferredQuit polls every 100 ms and quits once the
 * main component allows it.
 */
#include "app/view/TarnFirmwareApplication.h"

#include "ui/AppFonts.h"
#include "app/AppInfo.h"
#include "app/model/CommandLine.h"
#include "app/view/MainComponent.h"
#include "base/FileLogger.h"
#include "platform/desktop/FontFamilies.h"
#include "ui/Fonts.h"

// Bundle identifiers of other applications that are asked to terminate at start-up.
const char* const siblingApplicationBundleIds[4] = {
    "com.tarnaudio.TarnMixer",
    "com.tarnaudio.DumaRemote",
    "com.tarnaudio.Quorvane",
    "com.tarnaudio.Rook-Remote",
};

void terminateSiblingApplications(tarn::desktop::RunningApplications& applications)
{
    for (const char* id : siblingApplicationBundleIds)
        applications.terminate(id);
}

// Polls for the end of the programming job that holds off a quit.
class TarnFirmwareApplication::DeferredQuit final : public juce::Timer
{
public:
    explicit DeferredQuit(TarnFirmwareApplication& a) : app(a) {}

    // Runs every 100 ms; it quits on the first tick that finds no programming job running.
    void timerCallback() override
    {
        if (app.programmingJobRuns())
            return;
        stopTimer();
        app.quit();
    }

private:
    TarnFirmwareApplication& app;
};

TarnFirmwareApplication::TarnFirmwareApplication() = default;

TarnFirmwareApplication::TarnFirmwareApplication(tarn::app::StartupServices::Parts parts)
    : serviceParts(std::move(parts))
{
}

TarnFirmwareApplication::~TarnFirmwareApplication()
{
    // The window goes first because its main component borrows the services.
    mainWindow.reset();
    services.reset();
}

const juce::String TarnFirmwareApplication::getApplicationName() { return tarn::app::applicationName; }

const juce::String TarnFirmwareApplication::getApplicationVersion() { return tarn::app::applicationVersion; }

bool TarnFirmwareApplication::moreThanOneInstanceAllowed() { return false; }

void TarnFirmwareApplication::initialise(const juce::String& commandLine)
{
    setApplicationReturnValue(0);

    // Installed before the services are built, since they read the settings only once.
    settings = std::make_unique<tarn::ScopedSettings>(tarn::app::parseCommandLine(commandLine));

    terminateSiblingApplications(tarn::desktop::runningApplications());

    // The fonts exist before the window and its look-and-feel can draw.
    const juce::StringArray families = tarn::desktop::installedFontFamilies();
    // The services read the settings just installed and the process's
    // defaults once, here.
    services = std::make_unique<tarn::app::StartupServices>(serviceParts);
    // After the services, because makeFonts needs the locale's language, which the services hold.
    tarn::app::makeTypefaces();
    tarn::app::makeFonts(services->services().locale.language, families);

    // The window borrows the services' AppServices, so services must outlive it.
    mainWindow = std::make_unique<MainAppWindow>(services->services());
    mainWindow->setVisible(true);
}

void TarnFirmwareApplication::shutdown()
{
    // Reset first so that its timer cannot call quit in the middle of the teardown.
    deferredQuit.reset();
    mainWindow.reset();
    services.reset();

    // Released here, while the framework still runs, not by static destructors.
    tarn::fonts::releaseAll();
    tarn::releaseFileLogger();
}

void TarnFirmwareApplication::anotherInstanceStarted(const juce::String&) {}

void TarnFirmwareApplication::systemRequestedQuit()
{
    if (programmingJobRuns())
    {
        // Reused on repeated requests: startTimer restarts the same 100 ms poll rather than adding
        // a second one.
        if (deferredQuit == nullptr)
            deferredQuit = std::make_unique<DeferredQuit>(*this);
        deferredQuit->startTimer(100);
        return;
    }
    quit();
}

bool TarnFirmwareApplication::programmingJobRuns() const
{
    // False without a window or component, so a quit before the window exists, or after it is
    // gone, goes straight through.
    return mainWindow != nullptr && mainWindow->mainComponent != nullptr
           && ! mainWindow->mainComponent->quitAllowed();
}
