/*
 * Checks LookAndFeel_Tarn's colours against a table of colour ids, ARGB values and uses. A
 * parameterised test makes one case per row and checks that the id is specified and holds the
 * row's value. Shape tests pin the table at 123 distinct ids and show that an id left out of the
 * table keeps LookAndFeel_V4's value. A last test checks the theme's own colour scheme while the
 * base's current scheme stays the dark one.
 */
#include "ui/LookAndFeel_Tarn.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>

namespace
{

// One expected colour of the theme.
struct ColourRow
{
    // The framework's colour id, as findColour and isColourSpecified take it.
    int id;
    // The expected colour as 0xAARRGGBB; for instance 0x6642a2c8 is 0x66 alpha over 42a2c8.
    juce::uint32 argb;
    // Shown in the failure trace and turned into the test's name by rowName, so it need not be
    // unique or an identifier.
    const char* use;
};

// The theme's component colours as the look-and-feel must hold them. The
// keyboard rows sit on the framework's keyboard ids by their use (up/down
// button background and arrow, shadow).
const ColourRow themeColours[] = {
    {0x1000100, 0xff162933, "TextButton::buttonColourId"},
    {0x1000101, 0xff181f22, "TextButton::buttonOnColourId"},
    {0x1000103, 0xffffffff, "TextButton::textColourOnId"},
    {0x1000102, 0xffffffff, "TextButton::textColourOffId"},
    {0x1006501, 0xffffffff, "ToggleButton::textColourId"},
    {0x1006502, 0xffffffff, "ToggleButton::tickColourId"},
    {0x1006503, 0x80ffffff, "ToggleButton::tickDisabledColourId"},
    {0x1000200, 0xff162933, "TextEditor::backgroundColourId"},
    {0x1000201, 0xffffffff, "TextEditor::textColourId"},
    {0x1000202, 0x6642a2c8, "TextEditor::highlightColourId"},
    {0x1000203, 0xffffffff, "TextEditor::highlightedTextColourId"},
    {0x1000205, 0xff8e989b, "TextEditor::outlineColourId"},
    {0x1000206, 0xff8e989b, "TextEditor::focusedOutlineColourId"},
    {0x1000207, 0x00000000, "TextEditor::shadowColourId"},
    {0x1000204, 0xff42a2c8, "CaretComponent::caretColourId"},
    {0x1000280, 0x00000000, "Label::backgroundColourId"},
    {0x1000281, 0xffffffff, "Label::textColourId"},
    {0x1000282, 0x00000000, "Label::outlineColourId"},
    {0x1000284, 0xffffffff, "Label::textWhenEditingColourId"},
    {0x1000300, 0x00000000, "ScrollBar::backgroundColourId"},
    {0x1000400, 0xff42a2c8, "ScrollBar::thumbColourId"},
    {0x1000401, 0x00000000, "ScrollBar::trackColourId"},
    {0x1000501, 0x00000000, "TreeView::linesColourId"},
    {0x1000500, 0x00000000, "TreeView::backgroundColourId"},
    {0x1000502, 0xff8e989b, "TreeView::dragAndDropIndicatorColourId"},
    {0x1000503, 0x00000000, "TreeView::selectedItemBackgroundColourId"},
    {0x1000504, 0x00000000, "TreeView::oddItemsColourId"},
    {0x1000505, 0x00000000, "TreeView::evenItemsColourId"},
    {0x1000700, 0xff323e44, "PopupMenu::backgroundColourId"},
    {0x1000600, 0xffffffff, "PopupMenu::textColourId"},
    {0x1000601, 0xffffffff, "PopupMenu::headerTextColourId"},
    {0x1000800, 0xffffffff, "PopupMenu::highlightedTextColourId"},
    {0x1000900, 0xff181f22, "PopupMenu::highlightedBackgroundColourId"},
    {0x1000d00, 0xff8e989b, "ComboBox::buttonColourId"},
    {0x1000c00, 0xff8e989b, "ComboBox::outlineColourId"},
    {0x1000a00, 0xffffffff, "ComboBox::textColourId"},
    {0x1000b00, 0xff162933, "ComboBox::backgroundColourId"},
    {0x1000e00, 0xffffffff, "ComboBox::arrowColourId"},
    {0x1000f00, 0xff8e989b, "ComboBox::focusedOutlineColourId"},
    {0x1008300, 0xff162933, "PropertyComponent::backgroundColourId"},
    {0x1008301, 0xffffffff, "PropertyComponent::labelTextColourId"},
    {0x100e401, 0xff162933, "TextPropertyComponent::backgroundColourId"},
    {0x100e402, 0xffffffff, "TextPropertyComponent::textColourId"},
    {0x100e403, 0xff8e989b, "TextPropertyComponent::outlineColourId"},
    {0x100e801, 0xff162933, "BooleanPropertyComponent::backgroundColourId"},
    {0x100e803, 0xff8e989b, "BooleanPropertyComponent::outlineColourId"},
    {0x1002800, 0xff162933, "ListBox::backgroundColourId"},
    {0x1002810, 0xff8e989b, "ListBox::outlineColourId"},
    {0x1002820, 0xffffffff, "ListBox::textColourId"},
    {0x1001200, 0xff162933, "Slider::backgroundColourId"},
    {0x1001300, 0xff42a2c8, "Slider::thumbColourId"},
    {0x1001310, 0xff181f22, "Slider::trackColourId"},
    {0x1001311, 0xff181f22, "Slider::rotarySliderFillColourId"},
    {0x1001312, 0xff162933, "Slider::rotarySliderOutlineColourId"},
    {0x1001400, 0xffffffff, "Slider::textBoxTextColourId"},
    {0x1001500, 0x00162933, "Slider::textBoxBackgroundColourId"},
    {0x1001600, 0x6642a2c8, "Slider::textBoxHighlightColourId"},
    {0x1001700, 0xff8e989b, "Slider::textBoxOutlineColourId"},
    {0x1005700, 0xff323e44, "ResizableWindow::backgroundColourId"},
    {0x1005701, 0xffffffff, "DocumentWindow::textColourId"},
    {0x1001800, 0xff162933, "AlertWindow::backgroundColourId"},
    {0x1001810, 0xffffffff, "AlertWindow::textColourId"},
    {0x1001820, 0xff8e989b, "AlertWindow::outlineColourId"},
    {0x1001900, 0xff162933, "ProgressBar::backgroundColourId"},
    {0x1001a00, 0xff181f22, "ProgressBar::foregroundColourId"},
    {0x1001b00, 0xff181f22, "TooltipWindow::backgroundColourId"},
    {0x1001c00, 0xffffffff, "TooltipWindow::textColourId"},
    {0x1001c10, 0x00000000, "TooltipWindow::outlineColourId"},
    {0x1005800, 0x00000000, "TabbedComponent::backgroundColourId"},
    {0x1005801, 0xff8e989b, "TabbedComponent::outlineColourId"},
    {0x1005812, 0x808e989b, "TabbedButtonBar::tabOutlineColourId"},
    {0x1005814, 0xff8e989b, "TabbedButtonBar::frontOutlineColourId"},
    {0x1003200, 0x66162933, "Toolbar::backgroundColourId"},
    {0x1003210, 0xff8e989b, "Toolbar::separatorColourId"},
    {0x1003220, 0xff45545c, "Toolbar::buttonMouseOverBackgroundColourId"},
    {0x1003230, 0xff8b9499, "Toolbar::buttonMouseDownBackgroundColourId"},
    {0x1003240, 0xffffffff, "Toolbar::labelTextColourId"},
    {0x1003250, 0xff8e989b, "Toolbar::editingModeOutlineColourId"},
    {0x1004010, 0xffffffff, "DrawableButton::textColourId"},
    {0x1004013, 0xffffffff, "DrawableButton::textColourOnId"},
    {0x1004011, 0x00000000, "DrawableButton::backgroundColourId"},
    {0x1004012, 0xff181f22, "DrawableButton::backgroundOnColourId"},
    {0x1001f00, 0xff9999ff, "HyperlinkButton::textColourId"},
    {0x1005400, 0xff8e989b, "GroupComponent::outlineColourId"},
    {0x1005410, 0xffffffff, "GroupComponent::textColourId"},
    {0x1000af0, 0xff162933, "BubbleComponent::backgroundColourId"},
    {0x1000af1, 0xff8e989b, "BubbleComponent::outlineColourId"},
    {0x1000540, 0xff181f22, "DirectoryContentsDisplayComponent::highlightColourId"},
    {0x1000541, 0xffffffff, "DirectoryContentsDisplayComponent::textColourId"},
    {0x1000542, 0xffffffff, "DirectoryContentsDisplayComponent::highlightedTextColourId"},
    {0x1000440, 0xff42a2c8, "lasso fill"},
    {0x1000441, 0xff8e989b, "lasso outline"},
    {0x1005000, 0xffffffff, "MIDI keyboard: white note"},
    {0x1005001, 0xff000000, "MIDI keyboard: black note"},
    {0x1005002, 0x66000000, "MIDI keyboard: key separator line"},
    {0x1005003, 0x80ffff00, "MIDI keyboard: mouse-over key overlay"},
    {0x1005004, 0xffb6b600, "MIDI keyboard: key-down overlay"},
    {0x1005005, 0xff000000, "MIDI keyboard: text label"},
    {0x1004000, 0xffd3d3d3, "MIDI keyboard: up/down button background"},
    {0x1004001, 0xff000000, "MIDI keyboard: up/down button arrow"},
    {0x1005006, 0x4c000000, "MIDI keyboard: shadow"},
    {0x1004500, 0xff162933, "code editor: background"},
    {0x1004502, 0x6642a2c8, "code editor: highlight"},
    {0x1004503, 0xffffffff, "code editor: default text"},
    {0x1004504, 0x80181f22, "code editor: line-number background"},
    {0x1004505, 0xff42a2c8, "code editor: line-number text"},
    {0x1007000, 0xff162933, "colour selector: background"},
    {0x1007001, 0xffffffff, "colour selector: label text"},
    {0x100ad00, 0xff162933, "key-mapping editor: background"},
    {0x100ad01, 0xffffffff, "key-mapping editor: text"},
    {0x1004100, 0xff323e44, "FileSearchPathListComponent::backgroundColourId"},
    {0x1000850, 0xffffffff, "FileChooserDialogBox::titleTextColourId"},
    {0x100f001, 0xff162933, "SidePanel::backgroundColour"},
    {0x100f002, 0xffffffff, "SidePanel::titleTextColour"},
    {0x100f003, 0xff0f1d24, "SidePanel::shadowBaseColour"},
    {0x100f004, 0xff42a2c8, "SidePanel::dismissButtonNormalColour"},
    {0x100f005, 0xff2f738e, "SidePanel::dismissButtonOverColour"},
    {0x100f006, 0xff78bcd7, "SidePanel::dismissButtonDownColour"},
    {0x1000640, 0xff323e44, "FileBrowserComponent::currentPathBoxBackgroundColourId"},
    {0x1000641, 0xffffffff, "FileBrowserComponent::currentPathBoxTextColourId"},
    {0x1000642, 0xffffffff, "FileBrowserComponent::currentPathBoxArrowColourId"},
    {0x1000643, 0xff323e44, "FileBrowserComponent::filenameBoxBackgroundColourId"},
    {0x1000644, 0xffffffff, "FileBrowserComponent::filenameBoxTextColourId"},
};

// The parameter is one table row. Each instance builds its own LookAndFeel_Tarn, so no row's check
// sees a colour that another test changed.
class ThemeColourTable : public testing::TestWithParam<ColourRow>
{
protected:
    juce::LookAndFeel_Tarn lf;
    juce::LookAndFeel_Tarn& theme() { return lf; }
};

TEST_P(ThemeColourTable, HoldsTheThemeColour)
{
    const ColourRow& row = GetParam();
    SCOPED_TRACE(row.use);
    // Checked before the value because findColour also answers for an id nobody set, and a row
    // could match that answer by chance.
    EXPECT_TRUE(theme().isColourSpecified(row.id));
    // Comparing hex strings makes a mismatch print both colours as readable text, such as ff162933
    // against ff181f22.
    EXPECT_EQ(juce::String::toHexString((juce::int64) theme().findColour(row.id).getARGB()),
              juce::String::toHexString((juce::int64) row.argb));
}

// Builds a test name gtest accepts. The row's index goes in front, so two uses that clean up to
// the same text still give distinct names, and every character that is not a letter or digit
// becomes '_'. Row 0, "TextButton::buttonColourId", becomes "0_TextButton__buttonColourId".
std::string rowName(const testing::TestParamInfo<ColourRow>& info)
{
    std::string name = std::to_string(info.index) + "_";
    // The cast to unsigned char keeps isalnum defined for bytes above 127, which a plain char can
    // hold as negative.
    for (const char* c = info.param.use; *c != '\0'; ++c)
        name += std::isalnum((unsigned char) *c) ? *c : '_';
    return name;
}

// Expands to one HoldsTheThemeColour test per row of themeColours, named by rowName.
INSTANTIATE_TEST_SUITE_P(AllRows, ThemeColourTable, testing::ValuesIn(themeColours), rowName);

TEST(ThemeColourTableShape, OneRowPerDistinctId)
{
    std::set<int> ids;
    for (const auto& row : themeColours)
        ids.insert(row.id);
    // The array size pins the table at 123 rows, so adding or dropping a row means changing this
    // count too.
    EXPECT_EQ(std::size(themeColours), 123u);
    // As many distinct ids as rows means no id is listed twice, where two rows could give one
    // colour different values and one of them would always fail.
    EXPECT_EQ(ids.size(), 123u);
}

TEST(ThemeColourTableShape, UnlistedIdsKeepTheBaseValue)
{
    juce::LookAndFeel_Tarn lf;
    const auto theme = [&]() -> juce::LookAndFeel_Tarn& { return lf; };
    // A plain LookAndFeel_V4 holds the values the theme inherits for ids it does not set.
    const juce::LookAndFeel_V4 base;
    // A keyboard colour of the framework's other keyboard, which the theme leaves alone.
    const int mpeWhiteNote = 0x1006000;
    // Asserted on the base first, so the equality below shows a value carried over from the base
    // rather than two unset ids agreeing.
    ASSERT_TRUE(base.isColourSpecified(mpeWhiteNote));
    EXPECT_TRUE(theme().isColourSpecified(mpeWhiteNote));
    EXPECT_EQ(theme().findColour(mpeWhiteNote), base.findColour(mpeWhiteNote));
    // Pins the base's value, so a change to the base's default also shows up here.
    EXPECT_EQ(theme().findColour(mpeWhiteNote), juce::Colour(0xff1a1c27));

    // An id neither sets.
    EXPECT_FALSE(theme().isColourSpecified(0x1234567));
}

TEST(ThemeScheme, IsTheThemesWhileTheBaseKeepsItsDarkScheme)
{
    juce::LookAndFeel_Tarn lf;
    const auto theme = [&]() -> juce::LookAndFeel_Tarn& { return lf; };
    using UI = juce::LookAndFeel_V4::ColourScheme::UIColour;
    // The theme's own scheme, held apart from the scheme the base reports as current.
    const auto& s = theme().getThemeScheme();
    const std::pair<UI, juce::uint32> expected[] = {
        {UI::windowBackground, 0xff323e44}, {UI::widgetBackground, 0xff162933}, {UI::menuBackground, 0xff323e44},
        {UI::outline, 0xff8e989b},          {UI::defaultText, 0xffffffff},      {UI::defaultFill, 0xff42a2c8},
        {UI::highlightedText, 0xffffffff},  {UI::highlightedFill, 0xff181f22},  {UI::menuText, 0xffffffff},
    };
    // The cast prints the enum's number on failure, since UIColour has no printer of its own.
    for (const auto& [entry, argb] : expected)
        EXPECT_EQ(s.getUIColour(entry), juce::Colour(argb)) << (int) entry;

    // The base's current scheme staying dark shows that the theme's colours come from its own
    // scheme and table, not from replacing the base's scheme.
    EXPECT_TRUE(theme().getCurrentColourScheme() == juce::LookAndFeel_V4::getDarkColourScheme());
}

} // namespace
