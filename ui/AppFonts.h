#pragma once

#include <juce_graphics/juce_graphics.h>

namespace tarn::app
{

// Which process-wide font a language's fallback family becomes.
enum class FallbackSlot { none, japanese, chinese, korean };

struct FallbackFontChoice
{
    FallbackSlot slot = FallbackSlot::none;
    juce::String family; // empty when no family is installed or the language needs none

    bool operator==(const FallbackFontChoice&) const = default;
};

// The installed family for the language's notices: for "ja", "zh" and "ko"
// the first of two preferred families found among the installed ones (names
// compared exactly, case included).
FallbackFontChoice chooseFallbackFont(const juce::String& languageCode, const juce::StringArray& installedFamilies);

// Makes the two typefaces from the font files carried in the program, once
// per process.
void makeTypefaces();

// Sets applicationFont and hebrewFont (height 16) afresh, and the fallback
// font the language needs when one of its families is installed; the other
// fallback fonts are absent afterwards.
void makeFonts(const juce::String& languageCode, const juce::StringArray& installedFamilies);

} // namespace tarn::app
