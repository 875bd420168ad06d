/*
 * Turns the locale variables into a Locale. The first non-empty of LC_ALL, LC_MESSAGES and LANG is
 * split into language and region, and C, POSIX or nothing falls back to English. The first usable
 * LANGUAGE entry becomes the display language. currentLocale feeds the process environment into
 * localeFromEnvironment, which tests can call with their own strings.
 */
#include "platform/desktop/Locale.h"

#include <cstdlib>

namespace tarn::desktop
{

namespace
{

struct LocaleName
{
    juce::String language, region;
};

// language[_territory][.codeset][@modifier]
LocaleName splitLocaleName(const juce::String& name)
{
    // The modifier is cut before the codeset, so "de_DE.UTF-8@euro" gives "de_DE", then language
    // "de" and region "DE"; a name without "_" leaves the region empty.
    const juce::String withoutModifier = name.upToFirstOccurrenceOf("@", false, false);
    const juce::String withoutCodeset = withoutModifier.upToFirstOccurrenceOf(".", false, false);
    return {withoutCodeset.upToFirstOccurrenceOf("_", false, false),
            withoutCodeset.fromFirstOccurrenceOf("_", false, false)};
}

bool isPortableLocale(const juce::String& name)
{
    const juce::String base = name.upToFirstOccurrenceOf(".", false, false);
    // An empty name counts as portable, so an unset environment also gives English; "C.UTF-8" is
    // judged by its base "C".
    return base.isEmpty() || base == "C" || base == "POSIX";
}

// The application's language table keeps the older code of Hebrew, the one
// its other platforms report; glibc names it "he".
juce::String platformLanguageCode(const juce::String& language)
{
    return language == "he" ? juce::String("iw") : language;
}

juce::String tagOf(const LocaleName& n) { return n.region.isEmpty() ? n.language : n.language + "-" + n.region; }

juce::String environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? juce::String::fromUTF8(value) : juce::String();
}

} // namespace

Locale localeFromEnvironment(const juce::String& lcAll, const juce::String& lcMessages,
                             const juce::String& lang, const juce::String& languageList)
{
    const juce::String name = lcAll.isNotEmpty() ? lcAll : lcMessages.isNotEmpty() ? lcMessages : lang;

    if (isPortableLocale(name))
        return {"en", {}, "en"};

    const LocaleName parts = splitLocaleName(name);
    if (parts.language.isEmpty())
        return {"en", {}, "en"};

    Locale result{platformLanguageCode(parts.language), parts.region, tagOf(parts)};

    // LANGUAGE is reached only for a non-portable locale, and its first entry with a language
    // wins: "pt_BR:en" sets the display language to "pt-BR" and leaves the language and region of
    // the locale as they are.
    for (const auto& entry : juce::StringArray::fromTokens(languageList, ":", {}))
    {
        const LocaleName preferred = splitLocaleName(entry.trim());
        if (preferred.language.isNotEmpty())
        {
            result.displayLanguage = tagOf(preferred);
            break;
        }
    }
    return result;
}

Locale currentLocale()
{
    return localeFromEnvironment(environment("LC_ALL"), environment("LC_MESSAGES"), environment("LANG"),
                                 environment("LANGUAGE"));
}

} // namespace tarn::desktop
