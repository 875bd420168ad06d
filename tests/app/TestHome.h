#pragma once

#include "platform/desktop/Paths.h"
#include "tests/common/TempFolder.h"

#include <juce_core/juce_core.h>

namespace tarn::test
{

// A log file's lines: the file split at each CR LF (empty lines dropped);
// LF alone, as inside the system information, does not split.
inline juce::StringArray logLinesOf(const juce::File& log)
{
    const juce::String text = log.loadFileAsString();
    juce::StringArray lines;
    int start = 0;
    for (int end = text.indexOf("\r\n"); end >= 0; start = end + 2, end = text.indexOf(start, "\r\n"))
        lines.add(text.substring(start, end));
    lines.add(text.substring(start));
    lines.removeEmptyStrings(false);
    return lines;
}

// A fresh scratch home folder, removed afterwards: the application's folders
// are below it, as they are below a user's home that sets no XDG variable.
// It changes nothing in the process's environment; the services a test
// builds name its folders.
class TestHome
{
public:
    TestHome() : home(tarn::test::uniqueTempFolder("TarnHome")) { home.createDirectory(); }
    ~TestHome() { home.deleteRecursively(); }

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    // The downloads go to a loopback port where nothing listens unless a
    // test serves them: no test reaches out to the network.
    static constexpr const char* refusedBaseAddress = "http://127.0.0.1:9/firmware/";

    const juce::File& folder() const { return home; }
    tarn::desktop::UserFolders folders() const { return tarn::desktop::foldersBelow(home); }
    juce::File support() const { return folders().support; }
    juce::File logFile() const { return folders().log.getChildFile("TarnFirmware.log"); }

    juce::StringArray logLines() const { return logLinesOf(logFile()); }

private:
    juce::File home;
};

} // namespace tarn::test
