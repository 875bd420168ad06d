/*
 * Spreads glyph loading over timer ticks so no single tick loads many glyphs. The constructor
 * keeps one font per distinct typeface and starts the timer unless there is nothing to load. Each
 * tick, warmSome moves a cursor through every character of one kept font, then on to the next
 * font, and stops the timer once the cursor passes the last one.
 */
#include "ui/GlyphWarmer.h"

#include <algorithm>

namespace tarn
{

GlyphWarmer::GlyphWarmer(const std::vector<juce::Font>& fonts, const juce::String& chars, int glyphsPerTick,
                         int intervalMs, Load loader)
    : characters(chars), perTick(std::max(1, glyphsPerTick)), load(std::move(loader))
{
    // Glyphs belong to the typeface, whatever the height: one font of each.
    std::vector<juce::Typeface*> seen;
    for (const auto& font : fonts)
    {
        juce::Typeface* t = font.getTypefacePtr().get();
        // Duplicates are found by typeface pointer, so several heights of one typeface keep only
        // the first font.
        if (std::find(seen.begin(), seen.end(), t) != seen.end())
            continue;
        seen.push_back(t);
        typefaces.push_back(font);
    }
    if (! load)
        load = [](const juce::Font& font, juce::juce_wchar c) { font.getStringWidthFloat(juce::String::charToString(c)); };
    // With no characters, clearing typefaces makes finished() true at once, so no timer starts and
    // warmSome loads nothing.
    if (characters.isEmpty())
        typefaces.clear();
    if (! finished())
        startTimer(std::max(1, intervalMs));
}

GlyphWarmer::~GlyphWarmer() { stopTimer(); }

bool GlyphWarmer::warmSome()
{
    for (int n = 0; n < perTick && ! finished(); ++n)
    {
        load(typefaces[typeface], characters[character]);
        // For example, 95 characters give 95 loads per typeface before the cursor moves to the
        // next.
        if (++character == characters.length())
        {
            character = 0;
            ++typeface;
        }
    }
    if (finished())
    {
        stopTimer();
        return false;
    }
    return true;
}

void GlyphWarmer::timerCallback() { warmSome(); }

std::vector<juce::Font> GlyphWarmer::alertFonts(juce::LookAndFeel& lookAndFeel)
{
    return {lookAndFeel.getAlertWindowTitleFont(), lookAndFeel.getAlertWindowMessageFont(),
            lookAndFeel.getAlertWindowFont()};
}

juce::String GlyphWarmer::printableAscii()
{
    juce::String s;
    for (char c = ' '; c <= '~'; ++c)
        s += c;
    return s;
}

} // namespace tarn
