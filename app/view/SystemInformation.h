#pragma once

#include "base/Log.h"
#include "platform/desktop/Locale.h"

#include <juce_core/juce_core.h>

namespace tarn::app
{

// What the log's second entry tells about the computer.
struct SystemFacts
{
    juce::String operatingSystem; // name and version
    bool is64Bit = true;
    juce::String cpuVendor;
    int cpuSpeedMHz = 0; // 0 when the system reports none
    int memoryMB = 0;
    juce::String executable; // full path of the running program
    desktop::Locale locale;
};

// This computer's facts, with the user's locale as start-up read it.
SystemFacts currentSystemFacts(const desktop::Locale& locale);

// One entry of LF-separated lines, the last one also ended by LF; the
// system's texts in it are escaped.
tarn::LogLine systemInformationText(const SystemFacts& facts);

// The log header's welcome text: "TarnFirmware 1.0.8 Build date: " and the
// build date as the compiler writes it ("Jul 28 2026").
juce::String welcomeText(const char* buildDate);

} // namespace tarn::app
