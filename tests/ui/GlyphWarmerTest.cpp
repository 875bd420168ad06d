#include "ui/GlyphWarmer.h"
#include "ui/LookAndFeel_Tarn.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

namespace
{

// Every glyph of each distinct typeface once, never more than a tick's
// share at a time, and the timer's work over once they are all in.
TEST(GlyphWarmer, LoadsEachTypefacesGlyphsOnceAFewATick)
{
    LookAndFeel_Tarn lookAndFeel;
    const auto fonts = tarn::GlyphWarmer::alertFonts(lookAndFeel);
    std::set<juce::Typeface*> distinct;
    for (const auto& f : fonts)
        distinct.insert(f.getTypefacePtr().get());
    // The title's bold face and the message's plain one, whatever their heights.
    ASSERT_EQ(distinct.size(), 2u);

    std::map<std::pair<juce::Typeface*, juce::juce_wchar>, int> loads;
    int thisTick = 0;
    const juce::String characters = tarn::GlyphWarmer::printableAscii();
    ASSERT_EQ(characters.length(), 95);
    ASSERT_EQ(characters[0], ' ');
    ASSERT_EQ(characters[94], '~');
    constexpr int perTick = 4;
    tarn::GlyphWarmer warmer(fonts, characters, perTick, 1000,
                             [&](const juce::Font& f, juce::juce_wchar c) {
                                 ++loads[{f.getTypefacePtr().get(), c}];
                                 ++thisTick;
                             });
    int ticks = 0;
    for (bool more = true; more && ticks < 1000; ++ticks)
    {
        thisTick = 0;
        more = warmer.warmSome();
        EXPECT_LE(thisTick, perTick);
    }
    EXPECT_TRUE(warmer.finished());
    EXPECT_EQ(ticks, (2 * 95 + perTick - 1) / perTick);
    EXPECT_EQ(loads.size(), 2u * 95u);
    for (const auto& [glyph, count] : loads)
    {
        EXPECT_EQ(count, 1);
        EXPECT_TRUE(distinct.count(glyph.first) == 1);
    }
    // Once finished, a tick loads nothing.
    thisTick = 0;
    EXPECT_FALSE(warmer.warmSome());
    EXPECT_EQ(thisTick, 0);
}

TEST(GlyphWarmer, NothingToLoadIsFinishedAtOnce)
{
    int loads = 0;
    const auto count = [&](const juce::Font&, juce::juce_wchar) { ++loads; };
    EXPECT_TRUE(tarn::GlyphWarmer({}, "abc", 4, 16, count).finished());
    EXPECT_TRUE(tarn::GlyphWarmer({juce::Font(12.0f)}, "", 4, 16, count).finished());
    EXPECT_EQ(loads, 0);
}

} // namespace
