/*
 * Builds the application's typefaces from embedded font data, then builds the fonts for one
 * language from those typefaces and from the installed font families. makeTypefaces must run
 * before makeFonts; otherwise fontOf receives a null typeface and the application and Hebrew fonts
 * stay null. Each makeFonts call clears all three CJK fonts and refills at most the one slot that
 * the language chooses.
 */
#include "ui/AppFonts.h"

#include "ui/Fonts.h"

#include <TarnFontData.h>

namespace tarn::app
{

namespace
{

struct FallbackRow
{
    const char* language;
    const char* first;
    const char* second;
    FallbackSlot slot;
};

// In each row the first family is preferred, and the second is used only when the first is not
// installed.
const FallbackRow fallbackRows[] = {
    {"ja", "Yu Gothic", "Hiragino Sans", FallbackSlot::japanese},
    {"zh", "Microsoft YaHei", "PingFang SC", FallbackSlot::chinese},
    {"ko", "Malgun Gothic", "Apple SD Gothic Neo", FallbackSlot::korean},
};

std::unique_ptr<juce::Font> fontOf(const juce::Typeface::Ptr& typeface)
{
    if (typeface == nullptr)
        return nullptr;
    return std::make_unique<juce::Font>(juce::Font(typeface).withHeight(fonts::height));
}

} // namespace

// Only the row whose code equals the language is searched, and the break stops at that row. For
// example, "ko" with only Apple SD Gothic Neo installed gives the korean slot with that family.
// With no match, a default-constructed choice is returned.
FallbackFontChoice chooseFallbackFont(const juce::String& languageCode, const juce::StringArray& installed)
{
    for (const auto& row : fallbackRows)
    {
        if (languageCode != row.language)
            continue;
        for (const char* family : {row.first, row.second})
            if (installed.contains(family, false))
                return {row.slot, family};
        break;
    }
    return {};
}

void makeTypefaces()
{
    // The null checks mean each typeface is created once, however many times this is called.
    if (applicationTypeface == nullptr)
        applicationTypeface = juce::Typeface::createSystemTypefaceFor(TarnFontData::RobotoBold_ttf,
                                                                       TarnFontData::RobotoBold_ttfSize);
    if (hebrewTypeface == nullptr)
        hebrewTypeface = juce::Typeface::createSystemTypefaceFor(TarnFontData::NotoSansHebrewBold_ttf,
                                                                  TarnFontData::NotoSansHebrewBold_ttfSize);
}

void makeFonts(const juce::String& languageCode, const juce::StringArray& installed)
{
    applicationFont = fontOf(applicationTypeface);
    hebrewFont = fontOf(hebrewTypeface);
    japaneseFont.reset();
    chineseFont.reset();
    koreanFont.reset();

    const FallbackFontChoice choice = chooseFallbackFont(languageCode, installed);
    // The font is built even for the none slot, where it is then dropped.
    auto font = std::make_unique<juce::Font>(choice.family, fonts::height, juce::Font::bold);
    switch (choice.slot)
    {
    case FallbackSlot::japanese: japaneseFont = std::move(font); break;
    case FallbackSlot::chinese: chineseFont = std::move(font); break;
    case FallbackSlot::korean: koreanFont = std::move(font); break;
    case FallbackSlot::none: break;
    }
}

} // namespace tarn::app
