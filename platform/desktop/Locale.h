#pragma once

#include "base/Locale.h"

#include <juce_core/juce_core.h>

namespace tarn::desktop
{

using Locale = tarn::Locale;

// The locale named by the environment: the first non-empty of LC_ALL,
// LC_MESSAGES and LANG, as glibc chooses the message language; LANGUAGE,
// when set and the locale is not C, lists the preferred languages.
Locale localeFromEnvironment(const juce::String& lcAll, const juce::String& lcMessages,
                             const juce::String& lang, const juce::String& languageList);

// The same for this process's environment. Read from the environment rather
// than from the C library, whose query switches the process-wide locale.
Locale currentLocale();

} // namespace tarn::desktop
