/*
 * Defines the process-wide typefaces and fonts the header declares, a getter that falls back to a
 * framework bold font of the same height while applicationFont is absent, and helpers that empty
 * the five fonts and then the two typefaces.
 */
#include "ui/Fonts.h"

juce::Typeface::Ptr applicationTypeface;
juce::Typeface::Ptr hebrewTypeface;

std::unique_ptr<juce::Font> applicationFont;
std::unique_ptr<juce::Font> hebrewFont;
std::unique_ptr<juce::Font> japaneseFont;
std::unique_ptr<juce::Font> chineseFont;
std::unique_ptr<juce::Font> koreanFont;

namespace tarn::fonts
{

juce::Font application()
{
    if (applicationFont != nullptr)
        return *applicationFont;
    // Uses the same height as the made fonts, so text measured before makeFonts or after
    // releaseFonts keeps its size.
    return juce::Font(height, juce::Font::bold);
}

juce::Font orApplication(const std::unique_ptr<juce::Font>& font)
{
    return font != nullptr ? *font : application();
}

void releaseFonts()
{
    applicationFont.reset();
    hebrewFont.reset();
    japaneseFont.reset();
    chineseFont.reset();
    koreanFont.reset();
}

void releaseAll()
{
    releaseFonts();
    applicationTypeface = nullptr;
    hebrewTypeface = nullptr;
}

} // namespace tarn::fonts
