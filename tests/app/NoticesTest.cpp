/*
 * Checks chooseNotices, which maps a language code and the set of installed notice fonts to a pair
 * of notice texts (power-off and close-apps) and the font to draw them in. The first test walks a
 * table of codes and font sets, and the second requires each listed language to have texts of its
 * own. The third pins the English, Swedish, German and Japanese texts to exact UTF-8 bytes.
 */
#include "app/view/Notices.h"

#include <gtest/gtest.h>

namespace
{

using tarn::app::AvailableNoticeFonts;
using tarn::app::NoticeFont;

const char* const englishPowerOff =
    "Once firmware programming is complete, the Tarn device must be turned off to activate the new firmware.";
const char* const englishCloseApps = "Please close all other applications before programming the firmware.";

// Expected bytes written as escapes, independent of this file's encoding.
const char* const swedishPowerOff = "N\xc3\xa4r programmeringen av den fasta programvaran \xc3\xa4r klar m\xc3\xa5ste Tarn - enheten st\xc3\xa4ngas av f\xc3\xb6r att aktivera den nya fasta programvaran.";
// The literal is split after the escape because a hex escape takes every hex digit that follows
// it, and the next letter is one.
const char* const germanCloseApps = "Bitte schlie\xc3\x9f" "en Sie alle anderen Anwendungen, bevor Sie die Firmware programmieren.";
const char* const japaneseCloseApps = "\xe3\x83\x95\xe3\x82\xa1\xe3\x83\xbc\xe3\x83\xa0\xe3\x82\xa6\xe3\x82\xa7\xe3\x82\xa2\xe3\x81\xae\xe3\x83\x97\xe3\x83\xad\xe3\x82\xb0\xe3\x83\xa9\xe3\x83\x9f\xe3\x83\xb3\xe3\x82\xb0\xe3\x82\x92\xe8\xa1\x8c\xe3\x81\x86\xe5\x89\x8d\xe3\x81\xab\xe3\x80\x81\xe4\xbb\x96\xe3\x81\xae\xe3\x82\xa2\xe3\x83\x97\xe3\x83\xaa\xe3\x82\xb1\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\xb3\xe3\x82\x92\xe3\x81\x99\xe3\x81\xb9\xe3\x81\xa6\xe9\x96\x89\xe3\x81\x98\xe3\x81\xa6\xe3\x81\x8f\xe3\x81\xa0\xe3\x81\x95\xe3\x81\x84\xe3\x80\x82";

// Turns expected bytes into a juce::String decoded as UTF-8, for the String comparisons below.
juce::String utf8(const char* bytes) { return juce::String::fromUTF8(bytes); }

TEST(Notices, LanguageCodeChoosesTextsAndFont)
{
    const AvailableNoticeFonts none{};
    const AvailableNoticeFonts all{true, true, true, true};
    struct Case
    {
        const char* code;
        AvailableNoticeFonts fonts;
        NoticeFont font;
        bool english;
    };
    // Codes are matched exactly as given: upper-case ES and the unlisted he and pl fall back to
    // English with the application font. The codes es, el and sv keep their own texts and need no
    // special font. For iw, ja, zh and ko, the texts come only with their font. Clearing that one
    // flag (the second, third or fourth for ja, zh and ko) or all flags for iw gives English and
    // the application font.
    const Case cases[] = {
        {"en", all, NoticeFont::application, true},
        {"pl", all, NoticeFont::application, true},
        {"", all, NoticeFont::application, true},
        {"ES", all, NoticeFont::application, true}, // compared with case
        {"es", none, NoticeFont::application, false},
        {"el", none, NoticeFont::application, false},
        {"sv", none, NoticeFont::application, false},
        {"he", all, NoticeFont::application, true}, // only the platform layer knows this code
        {"iw", all, NoticeFont::hebrew, false},
        {"iw", none, NoticeFont::application, true},
        {"ja", all, NoticeFont::japanese, false},
        {"ja", {true, false, true, true}, NoticeFont::application, true},
        {"zh", all, NoticeFont::chinese, false},
        {"zh", {true, true, false, true}, NoticeFont::application, true},
        {"ko", all, NoticeFont::korean, false},
        {"ko", {true, true, true, false}, NoticeFont::application, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        const auto n = tarn::app::chooseNotices(c.code, c.fonts);
        EXPECT_EQ(n.font, c.font);
        // A text equal to the English one marks the English fallback, so each case checks both
        // texts against it.
        EXPECT_EQ(n.powerOff == englishPowerOff, c.english);
        EXPECT_EQ(n.closeApps == englishCloseApps, c.english);
        // Every language's power-off text keeps the device name Tarn.
        EXPECT_TRUE(n.powerOff.contains("Tarn"));
    }
}

TEST(Notices, EveryLanguageHasItsOwnPairOfTexts)
{
    const AvailableNoticeFonts all{true, true, true, true};
    juce::StringArray seen;
    // Seventeen codes, each of which must give two texts that differ from each other and from
    // every text seen for an earlier code.
    for (const char* code : {"en", "es", "fr", "ru", "pt", "id", "it", "de", "sv", "da", "fi", "nl", "el", "iw", "ja", "zh", "ko"})
    {
        SCOPED_TRACE(code);
        const auto n = tarn::app::chooseNotices(code, all);
        EXPECT_FALSE(seen.contains(n.powerOff));
        EXPECT_FALSE(seen.contains(n.closeApps));
        EXPECT_NE(n.powerOff, n.closeApps);
        seen.add(n.powerOff);
        seen.add(n.closeApps);
    }
}

TEST(Notices, TextsAreTheExactBytes)
{
    const AvailableNoticeFonts all{true, true, true, true};
    EXPECT_EQ(tarn::app::chooseNotices("en", all).powerOff, utf8(englishPowerOff));
    EXPECT_EQ(tarn::app::chooseNotices("en", all).closeApps, utf8(englishCloseApps));

    const juce::String sv = tarn::app::chooseNotices("sv", all).powerOff;
    // STREQ on toRawUTF8 compares the stored bytes one by one, not two Strings' characters.
    EXPECT_STREQ(sv.toRawUTF8(), swedishPowerOff);
    EXPECT_STREQ(tarn::app::chooseNotices("de", all).closeApps.toRawUTF8(), germanCloseApps);
    EXPECT_STREQ(tarn::app::chooseNotices("ja", all).closeApps.toRawUTF8(), japaneseCloseApps);
}

} // namespace
