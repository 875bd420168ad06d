#pragma once

#include <juce_core/juce_core.h>

namespace tarn::desktop
{

// The user's locale as the application reports and uses it.
struct Locale
{
    juce::String language;        // "ja"; "en" for the C and POSIX locales; Hebrew is "iw"
    juce::String region;          // "JP"; empty when the locale names none
    juce::String displayLanguage; // the first preferred language, as "de-AT"
};

// The locale named by the environment: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG, as glibc chooses the message language; LANGUAGE,
// when set and the locale is not C, lists the preferred languages.
Locale localeFromEnvironment(const juce::String& lcAll, const juce::String& lcMessages,
                             const juce::String& lang, const juce::String& languageList);

// The same for this process's environment. Read from the environment rather
// than from the C library, whose query switches the process-wide locale.
Locale currentLocale();

} // namespace tarn::desktop
