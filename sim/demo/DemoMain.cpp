// The demonstration's entry point: TarnFirmware's own application, started
// on the simulated driver and MIDI service with the demonstration's devices,
// in a home folder of its own so that the user's firmware library and log
// stay untouched.
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/model/CommandLine.h"
#include "app/view/TarnFirmwareApplication.h"
#include "platform/desktop/Paths.h"

namespace
{

// The demonstration's services, for the application that main starts.
tarn::app::StartupServices::Parts demoParts;

juce::JUCEApplicationBase* createApplication() { return new TarnFirmwareApplication(demoParts); }

// TARN_DEMO_HOME, or ~/.local/share/TarnFirmwareDemo (each only when it is
// valid UTF-8 and absolute): the application's folders are below it.
juce::File demoHome()
{
    const juce::File home = tarn::desktop::folderFromEnvironment("TARN_DEMO_HOME")
                                .value_or(tarn::desktop::homeFolder().getChildFile(".local/share/TarnFirmwareDemo"));
    home.createDirectory();
    return home;
}

} // namespace

int main(int argc, char* argv[])
{
    const tarn::desktop::UserFolders folders = tarn::desktop::foldersBelow(demoHome());
    tarn::demo::writeDemoFirmwareLibrary(folders.support);

    // The application's services, with the simulators the first scan finds.
    const auto driver = tarn::demo::makeDemoDriver();
    tarn::demo::DemoTransportFactory transports;
    demoParts.driver = driver.get();
    demoParts.transports = &transports;
    demoParts.folders = folders;

    return tarn::app::runApplication(argc, argv, &createApplication);
}
