/*
 * Checks how the application's fonts are picked and made. chooseFallbackFont maps a language code
 * and the installed families to a slot and a family, or to an empty choice. makeTypefaces and
 * makeFonts fill process-wide typeface and font pointers, and releaseAll clears them.
 * installedFontFamilies reads its list from a source that a test can replace and later restore.
 */
#include "ui/AppFonts.h"
#include "platform/desktop/FontFamilies.h"
#include "ui/Fonts.h"

#include <gtest/gtest.h>

namespace
{

using tarn::app::FallbackFontChoice;
using tarn::app::FallbackSlot;

TEST(FallbackFont, FirstInstalledChoiceForTheLanguage)
{
    // Every family the cases name, so each language's pick from this list shows which of its
    // candidates comes first. The one-family cases show that the next candidate is taken when the
    // first is missing.
    const juce::StringArray both{"DejaVu Sans", "Yu Gothic", "Hiragino Sans", "Microsoft YaHei", "PingFang SC",
                                 "Malgun Gothic", "Apple SD Gothic Neo"};
    struct Case
    {
        const char* language;
        juce::StringArray installed;
        FallbackFontChoice expected;
    };
    // An empty expected choice means no fallback font. The cases give it for a language without
    // one ("de"), for an upper-case code ("JA"), and when none of the language's families is
    // installed.
    const Case cases[] = {
        {"ja", both, {FallbackSlot::japanese, "Yu Gothic"}},
        {"ja", {"Hiragino Sans"}, {FallbackSlot::japanese, "Hiragino Sans"}},
        {"ja", {"yu gothic", "Hiragino"}, {}}, // exact names only
        {"ja", {}, {}},
        {"zh", both, {FallbackSlot::chinese, "Microsoft YaHei"}},
        {"zh", {"PingFang SC"}, {FallbackSlot::chinese, "PingFang SC"}},
        {"ko", both, {FallbackSlot::korean, "Malgun Gothic"}},
        {"ko", {"Apple SD Gothic Neo"}, {FallbackSlot::korean, "Apple SD Gothic Neo"}},
        {"ko", {"Yu Gothic"}, {}},
        {"de", both, {}},
        {"JA", both, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((juce::String(c.language) + " " + c.installed.joinIntoString(",")).toStdString());
        EXPECT_TRUE(tarn::app::chooseFallbackFont(c.language, c.installed) == c.expected);
    }
}

class ProcessFonts : public ::testing::Test
{
protected:
    // Releasing every process font after each test matters because makeTypefaces makes its
    // typefaces only once, so without this a later test would start with the typefaces still set.
    void TearDown() override { tarn::fonts::releaseAll(); }
};

TEST_F(ProcessFonts, EmbeddedTypefacesAndTheLanguagesFallbackFont)
{
    tarn::app::makeTypefaces();
    ASSERT_NE(applicationTypeface, nullptr);
    ASSERT_NE(hebrewTypeface, nullptr);
    EXPECT_EQ(applicationTypeface->getName(), "Roboto");
    EXPECT_EQ(hebrewTypeface->getName(), "Noto Sans Hebrew");

    // Made once per process.
    const juce::Typeface* first = applicationTypeface.get();
    tarn::app::makeTypefaces();
    EXPECT_EQ(applicationTypeface.get(), first);

    // Malgun Gothic, a Korean choice, is installed too, yet only the Japanese slot is filled; the
    // Chinese and Korean pointers stay null.
    tarn::app::makeFonts("ja", {"Hiragino Sans", "Malgun Gothic"});
    ASSERT_NE(applicationFont, nullptr);
    ASSERT_NE(hebrewFont, nullptr);
    EXPECT_EQ(applicationFont->getHeight(), 16.0f);
    EXPECT_EQ(applicationFont->getTypefacePtr().get(), first);
    EXPECT_EQ(hebrewFont->getTypefacePtr().get(), hebrewTypeface.get());
    ASSERT_NE(japaneseFont, nullptr);
    EXPECT_EQ(japaneseFont->getTypefaceName(), "Hiragino Sans");
    EXPECT_TRUE(japaneseFont->isBold());
    EXPECT_EQ(japaneseFont->getHeight(), 16.0f);
    EXPECT_EQ(chineseFont, nullptr);
    EXPECT_EQ(koreanFont, nullptr);

    // A later call for another language drops the earlier fallback font.
    tarn::app::makeFonts("de", {"Hiragino Sans", "Malgun Gothic"});
    EXPECT_EQ(japaneseFont, nullptr);
    EXPECT_EQ(koreanFont, nullptr);
    EXPECT_NE(applicationFont, nullptr);

    // Unlike releaseFonts, releaseAll also drops the typefaces, so the next makeTypefaces builds
    // them anew.
    tarn::fonts::releaseAll();
    EXPECT_EQ(applicationFont, nullptr);
    EXPECT_EQ(hebrewFont, nullptr);
    EXPECT_EQ(applicationTypeface, nullptr);
}

TEST(FontFamilies, HiddenFamiliesAreLeftOut)
{
    // The injected list puts hidden names first and in the middle; the two names starting with a
    // dot are dropped, and the others keep their order.
    tarn::desktop::setFontFamilySource([] { return juce::StringArray{".SF NS", "Roboto", ".Hidden", "Noto Sans"}; });
    EXPECT_EQ(tarn::desktop::installedFontFamilies(), (juce::StringArray{"Roboto", "Noto Sans"}));
    // An empty source returns installedFontFamilies to the framework's own list, so later tests do
    // not read the injected one.
    tarn::desktop::setFontFamilySource({});

    // The framework's own list: the fonts the setup installs are there.
    EXPECT_TRUE(tarn::desktop::installedFontFamilies().contains("Roboto"));
}

} // namespace
