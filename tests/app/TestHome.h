#pragma once

#include "tests/common/TempFolder.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <string>
#include <vector>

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

// Points HOME at a fresh temporary folder, clears the variables that would
// send the application's folders and locale elsewhere and points the
// download server at loopback; restores them all afterwards.
class TestHome
{
public:
    TestHome()
    {
        for (const char* name : {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE",
                                 "TARN_FIRMWARE_BASE_ADDRESS"})
        {
            const char* v = std::getenv(name);
            saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
            unsetenv(name);
        }
        home = tarn::test::uniqueTempFolder("TarnHome");
        home.createDirectory();
        setenv("HOME", home.getFullPathName().toRawUTF8(), 1);
        // The downloads go to a loopback port where nothing listens unless a
        // test serves them: no test reaches out to the network.
        setenv("TARN_FIRMWARE_BASE_ADDRESS", refusedBaseAddress, 1);
    }

    static constexpr const char* refusedBaseAddress = "http://127.0.0.1:9/firmware/";

    ~TestHome()
    {
        home.deleteRecursively();
        for (const auto& s : saved)
        {
            if (s.wasSet)
                setenv(s.name, s.value.c_str(), 1);
            else
                unsetenv(s.name);
        }
    }

    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const juce::File& folder() const { return home; }
    juce::File logFile() const { return home.getChildFile(".local/state/Tarn/TarnFirmware.log"); }

    juce::StringArray logLines() const { return logLinesOf(logFile()); }

private:
    struct Saved
    {
        const char* name;
        bool wasSet;
        std::string value;
    };
    std::vector<Saved> saved;
    juce::File home;
};

} // namespace tarn::test
