/*
 * Checks that the font getters cope with absent fonts. With applicationFont null, application()
 * and orApplication() give the framework's bold font at 16. With it set, orApplication() gives it
 * in place of a null slot, or gives the slot's own font once that slot is set. releaseFonts nulls
 * both again.
 */
#include "ui/Fonts.h"

#include <gtest/gtest.h>

namespace
{

TEST(ProcessFontGetters, NeverDereferenceAnAbsentFont)
{
    tarn::fonts::releaseAll();
    ASSERT_EQ(applicationFont, nullptr);

    // Without the application's font: the framework's bold font of the same height.
    const juce::Font fallback = tarn::fonts::application();
    EXPECT_EQ(fallback.getHeight(), 16.0f);
    EXPECT_TRUE(fallback.isBold());
    EXPECT_EQ(tarn::fonts::orApplication(hebrewFont).getHeight(), 16.0f);

    applicationFont = std::make_unique<juce::Font>("DejaVu Sans", 16.0f, juce::Font::plain);
    EXPECT_EQ(tarn::fonts::application().getTypefaceName(), "DejaVu Sans");
    EXPECT_EQ(tarn::fonts::orApplication(koreanFont).getTypefaceName(), "DejaVu Sans");
    koreanFont = std::make_unique<juce::Font>("Noto Sans", 16.0f, juce::Font::bold);
    EXPECT_EQ(tarn::fonts::orApplication(koreanFont).getTypefaceName(), "Noto Sans");

    tarn::fonts::releaseFonts();
    EXPECT_EQ(applicationFont, nullptr);
    EXPECT_EQ(koreanFont, nullptr);
}

} // namespace
