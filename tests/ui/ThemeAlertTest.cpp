// Message boxes of the theme. An alert window puts itself on the desktop,
// so these tests need a display.
#include "tests/ui/ThemeTestSupport.h"
#include "ui/LookAndFeel_Tarn.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// The framework installs its tolerant X error handlers only for an
// application; without a window manager some of its property queries fail
// harmlessly, and Xlib's default handler would end the test program.
// The handlers are chosen when the display is first opened, which an
// earlier test of this program may do, so this is set before main runs.
juce::JUCEApplicationBase* noApplication() { return nullptr; }
[[maybe_unused]] const bool tolerantXErrors = (juce::JUCEApplicationBase::createInstance = &noApplication, true);

class ThemeAlert : public testing::Test
{
protected:
    void SetUp() override
    {
        if (! tarn::test::haveDisplay())
            GTEST_SKIP() << "no DISPLAY";
        ASSERT_TRUE(tarn::test::makeApplicationFontFromRoboto());
        // The alert window measures its texts with the default look-and-feel.
        juce::LookAndFeel::setDefaultLookAndFeel(&lf);
    }
    void TearDown() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        tarn::fonts::releaseAll();
    }

    juce::LookAndFeel_Tarn lf;
};

std::vector<juce::Rectangle<int>> buttonBounds(juce::AlertWindow& aw)
{
    std::vector<juce::Rectangle<int>> bounds;
    for (auto* child : aw.getChildren())
        if (dynamic_cast<juce::TextButton*>(child) != nullptr)
            bounds.push_back(child->getBounds());
    return bounds;
}

TEST_F(ThemeAlert, WindowIsTheFrameworksEnlargedWithButtonsMoved)
{
    struct Case
    {
        juce::MessageBoxIconType icon;
        int buttons;
    };
    const Case cases[] = {
        {juce::MessageBoxIconType::WarningIcon, 1},
        {juce::MessageBoxIconType::InfoIcon, 2},
        {juce::MessageBoxIconType::QuestionIcon, 3},
        {juce::MessageBoxIconType::NoIcon, 2},
    };
    juce::LookAndFeel_V2 plain;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.buttons);
        const auto make = [&](juce::LookAndFeel& maker) {
            return std::unique_ptr<juce::AlertWindow>(maker.createAlertWindow(
                "Firmware update", "The device will restart when the update is done.", "OK", "Cancel", "Later",
                c.icon, c.buttons, nullptr));
        };
        const auto ours = make(lf);
        const auto reference = make(plain);
        EXPECT_EQ(ours->getBounds(), reference->getBounds().expanded(25, 25));

        const auto moved = buttonBounds(*ours);
        const auto original = buttonBounds(*reference);
        ASSERT_EQ(moved.size(), (size_t) c.buttons);
        ASSERT_EQ(moved.size(), original.size());
        for (size_t i = 0; i < moved.size(); ++i)
        {
            EXPECT_EQ(moved[i], original[i] + juce::Point<int>(25, 40));
            EXPECT_EQ(moved[i].getHeight(), 40);
        }
    }
}

TEST_F(ThemeAlert, BoxIsOutlinedAndFilledInTheThemeColours)
{
    std::unique_ptr<juce::AlertWindow> aw(lf.createAlertWindow("Firmware update", "Unplug nothing.", "OK", {}, {},
                                                                juce::MessageBoxIconType::NoIcon, 1, nullptr));
    const juce::Image shot = aw->createComponentSnapshot(aw->getLocalBounds());
    const int midY = aw->getHeight() / 2;
    EXPECT_TRUE(tarn::test::near(shot.getPixelAt(0, midY), juce::Colour(0xff8e989b), 1))
        << shot.getPixelAt(0, midY).toString();
    EXPECT_EQ(shot.getPixelAt(4, midY), juce::Colour(0xff162933));
}

TEST_F(ThemeAlert, TextFieldInAMessageBoxHasOnlyABottomLine)
{
    juce::AlertWindow aw("Name", "Enter a name.", juce::MessageBoxIconType::NoIcon);
    aw.addTextEditor("name", "", "Name:");
    auto* editor = aw.getTextEditor("name");
    ASSERT_NE(editor, nullptr);
    const int w = editor->getWidth(), h = editor->getHeight();
    ASSERT_GT(w, 20);
    ASSERT_GT(h, 4);

    juce::Image image(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(image);
        lf.fillTextEditorBackground(g, w, h, *editor);
        lf.drawTextEditorOutline(g, w, h, *editor);
    }
    EXPECT_EQ(image.getPixelAt(w / 2, h - 1), juce::Colour(0xff8e989b));
    EXPECT_EQ(image.getPixelAt(w / 2, 0), juce::Colour(0xff162933));
    EXPECT_EQ(image.getPixelAt(0, h / 2), juce::Colour(0xff162933));
    EXPECT_EQ(image.getPixelAt(w - 1, h / 2), juce::Colour(0xff162933));
}

} // namespace
