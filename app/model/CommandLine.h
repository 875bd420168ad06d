#pragma once

#include "base/Settings.h"

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarn::app
{

// The settings carried by the command line (the others keep their defaults).
using CommandLineSettings = tarn::Settings;

// Reads the command line (the arguments joined by blanks). The words
// CREATEXML, PROM1, PROM2 and AUTOUPDATE count wherever they appear, case
// included. The serial number is the ten characters after an "SN=" that
// begins a word, one separator after it skipped ("SN=1A17051234" and
// "SN= 1A17051234" alike); an "SN=" inside a word is not one.
CommandLineSettings parseCommandLine(const juce::String& commandLine);

// The program's arguments made safe for the framework, which makes a string
// of every word: a word that is not valid UTF-8 is replaced by its escaped
// form (its bad bytes as \xNN), so it can neither corrupt memory nor pass as
// a setting. Valid words are kept as they are.
std::vector<std::string> checkedArguments(int argc, const char* const* argv);

// Starts the framework's application made by create with the checked
// arguments; returns its exit code.
int runApplication(int argc, char* argv[], juce::JUCEApplicationBase* (*create)());

// The ten characters of the serial number in the line, or an empty text
// when there is none (fewer than ten when the line ends sooner).
juce::String serialNumberCharacters(const juce::String& commandLine);

// Packs the ten characters into the serial-number word
// (tarn::device::packSerialNumber).
uint32_t packSerialNumber(const juce::String& characters);

} // namespace tarn::app
