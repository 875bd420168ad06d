#pragma once

#include <juce_core/juce_core.h>

namespace tarn
{

// The user's locale as the application reports and uses it: read once at
// start-up by the desktop layer and handed on as a value.
struct Locale
{
    juce::String language;        // "ja"; "en" for the C and POSIX locales; Hebrew is "iw"
    juce::String region;          // "JP"; empty when the locale names none
    juce::String displayLanguage; // the first preferred language, as "de-AT"
};

} // namespace tarn
