/*
 * Gathers facts about this computer from JUCE's SystemStats, the platform layer and the locale
 * read at start-up, and formats them as one log entry. currentSystemFacts is meant to be called
 * first, and its result goes to systemInformationText. welcomeText builds the header line from the
 * application's name, its version and a build date.
 */
#include "app/view/SystemInformation.h"

#include "app/AppInfo.h"
#include "platform/desktop/OperatingSystem.h"

namespace tarn::app
{

SystemFacts currentSystemFacts(const desktop::Locale& locale)
{
    SystemFacts f;
    f.operatingSystem = desktop::operatingSystem().text();
    f.is64Bit = juce::SystemStats::isOperatingSystem64Bit();
    f.cpuVendor = juce::SystemStats::getCpuVendor();
    // jmax turns a negative report into 0, so the log never shows a negative speed or size.
    f.cpuSpeedMHz = juce::jmax(0, juce::SystemStats::getCpuSpeedInMegahertz());
    f.memoryMB = juce::jmax(0, juce::SystemStats::getMemorySizeInMegabytes());
    f.executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    f.locale = locale;
    return f;
}

tarn::LogLine systemInformationText(const SystemFacts& f)
{
    // The nine placeholders are filled in order by the arguments that follow; the 64-bit flag is
    // written as "Yes" or "No".
    return { "Operating system: {}\n"
             "Is 64-bit: {}\n"
             "CPU vendor: {}\n"
             "CPU speed: {}MHz\n"
             "Memory size: {}MB\n"
             "Current executable file: {}\n"
             "User Language: {}\n"
             "User Region: {}\n"
             "Display Language: {}\n",
             f.operatingSystem,
             f.is64Bit ? "Yes" : "No",
             f.cpuVendor,
             f.cpuSpeedMHz,
             f.memoryMB,
             f.executable,
             f.locale.language,
             f.locale.region,
             f.locale.displayLanguage };
}

juce::String welcomeText(const char* buildDate)
{
    return juce::String(applicationName) + " " + applicationVersion + " Build date: " + buildDate;
}

} // namespace tarn::app
