#pragma once

#include <juce_core/juce_core.h>

namespace tarn::desktop
{

// The operating system as the log's system information and the download
// requests name it, e.g. "Debian GNU/Linux" and "12".
struct OperatingSystem
{
    juce::String name;
    juce::String version;

    // Name and version joined by a blank; the name alone without a version.
    juce::String text() const;
};

// From the text of an os-release file (NAME and VERSION_ID). Without a NAME
// the system is "Linux" with the kernel release as its version.
OperatingSystem operatingSystemFromOsRelease(const juce::String& osRelease, const juce::String& kernelRelease);

// This system's, read once per process (/etc/os-release, then
// /usr/lib/os-release) so that every user sees the same text.
const OperatingSystem& operatingSystem();

} // namespace tarn::desktop
