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
    f.cpuSpeedMHz = juce::jmax(0, juce::SystemStats::getCpuSpeedInMegahertz());
    f.memoryMB = juce::jmax(0, juce::SystemStats::getMemorySizeInMegabytes());
    f.executable = juce::File::getSpecialLocation(juce::File::currentExecutableFile).getFullPathName();
    f.locale = locale;
    return f;
}

juce::String systemInformationText(const SystemFacts& f)
{
    juce::String s;
    s << "Operating system: " << f.operatingSystem << "\n"
      << "Is 64-bit: " << (f.is64Bit ? "Yes" : "No") << "\n"
      << "CPU vendor: " << f.cpuVendor << "\n"
      << "CPU speed: " << f.cpuSpeedMHz << "MHz\n"
      << "Memory size: " << f.memoryMB << "MB\n"
      << "Current executable file: " << f.executable << "\n"
      << "User Language: " << f.locale.language << "\n"
      << "User Region: " << f.locale.region << "\n"
      << "Display Language: " << f.locale.displayLanguage << "\n";
    return s;
}

juce::String welcomeText(const char* buildDate)
{
    return juce::String(applicationName) + " " + applicationVersion + " Build date: " + buildDate;
}

} // namespace tarn::app
