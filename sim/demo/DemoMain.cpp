// The demonstration's entry point: TarnFirmware's own application, started
// on the simulated driver and MIDI service with the demonstration's devices,
// in a home folder of its own so that the user's firmware library and log
// stay untouched.
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/model/CommandLine.h"
#include "app/view/TarnFirmwareApplication.h"
#include "platform/desktop/Paths.h"
#include "platform/driver/DriverUserClient.h"

#include <cstdlib>

namespace
{

juce::JUCEApplicationBase* createApplication() { return new TarnFirmwareApplication(); }

// TARN_DEMO_HOME, or ~/.local/share/TarnFirmwareDemo. The application's
// folders follow HOME; an X display's authority file stays the user's.
void useDemoHome()
{
    // Each variable only when it is valid UTF-8 and absolute.
    const juce::File realHome = tarn::desktop::homeFolder();
    const juce::File demoHome = tarn::desktop::folderFromEnvironment("TARN_DEMO_HOME")
                                    .value_or(realHome.getChildFile(".local/share/TarnFirmwareDemo"));
    demoHome.createDirectory();
    if (std::getenv("XAUTHORITY") == nullptr && realHome.getChildFile(".Xauthority").existsAsFile())
        setenv("XAUTHORITY", realHome.getChildFile(".Xauthority").getFullPathName().toRawUTF8(), 1);
    setenv("HOME", demoHome.getFullPathName().toRawUTF8(), 1);
    unsetenv("XDG_STATE_HOME");
}

} // namespace

int main(int argc, char* argv[])
{
    useDemoHome();
    tarn::demo::writeDemoFirmwareLibrary(tarn::desktop::supportFolder());

    // Installed before the window opens, so the first scan finds the devices.
    const auto driver = tarn::demo::makeDemoDriver();
    tarn::driver::setUserClient(driver.get());
    tarn::demo::DemoTransportFactory transports;
    tarn::app::setTransportFactory(&transports);

    const int result = tarn::app::runApplication(argc, argv, &createApplication);
    tarn::app::setTransportFactory(nullptr);
    tarn::driver::setUserClient(nullptr);
    return result;
}
