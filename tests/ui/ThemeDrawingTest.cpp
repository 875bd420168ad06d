// Offscreen drawing of the theme, checked at chosen pixels (fonts differ
// between systems, so no whole images are compared).
#include "tests/ui/ThemeTestSupport.h"
#include "ui/LookAndFeel_Tarn.h"
#include "ui/LookAndFeel_Tarn_DocumentWindowButton.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace
{

using juce::Colour;
using juce::Image;
using tarn::test::argbAt;
using tarn::test::near;

// Reference colours shared by several tests. The sentinel pre-fills images in the empty-size
// tests, so any pixel that differs from it afterwards shows that something was drawn.
constexpr juce::uint32 titleBarArgb = 0xff162933;
constexpr juce::uint32 outlineArgb = 0xff8e989b;
constexpr juce::uint32 sentinelArgb = 0xff123456;

// Formats a colour as hex text, so a failing comparison prints readable ARGB values rather than
// integers. The cast selects the int64 overload of toHexString.
std::string hex(juce::uint32 argb) { return juce::String::toHexString((juce::int64) argb).toStdString(); }

// Defined as a macro so that gtest reports the caller's file and line and the message carries the
// coordinates. Comparing hex strings makes a failure show both colours.
#define EXPECT_ARGB(image, x, y, expected) EXPECT_EQ(hex(argbAt(image, x, y)), hex(expected)) << "at " << x << "," << y

// Each test gets a fresh LookAndFeel_Tarn. The shared application font is made before each test
// body and released after it, so *applicationFont is only used between SetUp and TearDown.
class Theme : public testing::Test
{
protected:
    // ASSERT_TRUE ends the test before its body when the font cannot be made, because most
    // expectations below are measured against that font.
    void SetUp() override { ASSERT_TRUE(tarn::test::makeApplicationFontFromRoboto()); }
    // Releases after every test, so each SetUp starts without fonts left over from the previous
    // test.
    void TearDown() override { tarn::fonts::releaseAll(); }

    // The image starts cleared to transparent because of the constructor's true argument. A
    // non-zero fill paints it opaque, so 0 means no fill.
    static Image blank(int w, int h, juce::uint32 fill = 0)
    {
        Image image(Image::ARGB, w, h, true);
        // Zero skips the clear, since the constructor has already cleared the image.
        if (fill != 0)
            image.clear(image.getBounds(), Colour(fill));
        return image;
    }

    // Rebuilt with the fixture for each TEST_F, so no state set on the theme carries from one test
    // to the next.
    juce::LookAndFeel_Tarn lf;
};

// A component drawn through the theme for the length of a test.
template <typename C>
struct Themed : C
{
    // The remaining arguments go to C's constructor. For example, Themed<juce::ScrollBar>(lf, 8,
    // 100, true) passes true to ScrollBar, then attaches the theme and sizes it 8 by 100.
    template <typename... Args>
    Themed(juce::LookAndFeel& lf, int w, int h, Args&&... args) : C(std::forward<Args>(args)...)
    {
        // this-> is required because C is a dependent base class, so its members are not found by
        // unqualified lookup.
        this->setLookAndFeel(&lf);
        this->setSize(w, h);
    }
    // Detaches the theme before the component goes away. The theme object must outlive the
    // component, which holds for the fixture's lf and a test-local component.
    ~Themed() override { this->setLookAndFeel(nullptr); }
};

// A framework-drawn title bar with minimise and close, off the desktop.
struct ThemedWindow
{
    // The defaults give minimise and close but no maximise. The final false keeps the window off
    // the desktop. Its name is the title text that later tests measure.
    explicit ThemedWindow(juce::LookAndFeel& lf, int requiredButtons = juce::DocumentWindow::minimiseButton
                                                                        | juce::DocumentWindow::closeButton)
        : window("TarnFirmware 1.0.8", Colour(0xff3f3f3f), requiredButtons, false)
    {
        // Uses a framework-drawn title bar, so title drawing and button creation go through the
        // look and feel rather than the platform.
        window.setUsingNativeTitleBar(false);
        // After this call the window's buttons are the theme's own, which the first test proves
        // with dynamic_cast.
        window.setLookAndFeel(&lf);
        // The 400 by 200 size underlies the test numbers: a 398-wide bar inside the one-pixel
        // border, with its middle at x 200.
        window.setSize(400, 200);
    }
    // Detaches the theme before the window is destroyed, as Themed does.
    ~ThemedWindow() { window.setLookAndFeel(nullptr); }

    juce::DocumentWindow window;
};

//==============================================================================
TEST_F(Theme, TitleBarIsFilledInTheThemeColourWithItsOwnButtons)
{
    ThemedWindow w(lf);
    // dynamic_cast yields null for any button not created by the theme, so the two ASSERT_NE
    // checks prove the theme supplied both buttons.
    auto* close = dynamic_cast<juce::LookAndFeel_Tarn_DocumentWindowButton*>(w.window.getCloseButton());
    auto* minimise = dynamic_cast<juce::LookAndFeel_Tarn_DocumentWindowButton*>(w.window.getMinimiseButton());
    ASSERT_NE(close, nullptr);
    ASSERT_NE(minimise, nullptr);
    // The window asked for no maximise button, so it must have none.
    EXPECT_EQ(w.window.getMaximiseButton(), nullptr);
    EXPECT_EQ(close->getName(), "close");
    EXPECT_EQ(minimise->getName(), "minimise");

    // The bar is at (1, 1, 398, 26) inside the one-pixel border; square
    // buttons of 26 - 1 from its right edge.
    EXPECT_EQ(close->getBounds(), juce::Rectangle<int>(374, 1, 25, 25));
    // Minimise sits directly left of close, 374 - 25 = 349, with the same top and size.
    EXPECT_EQ(minimise->getBounds(), juce::Rectangle<int>(349, 1, 25, 25));

    // Snapshots the whole window offscreen, including the border, the title bar and its buttons.
    const Image shot = w.window.createComponentSnapshot(w.window.getLocalBounds());
    // Left of the centred title; the base scheme would give FF263238.
    EXPECT_ARGB(shot, 20, 13, titleBarArgb);
    // A second sample near the top of the bar, between the title and the buttons.
    EXPECT_ARGB(shot, 300, 3, titleBarArgb);
    // A button's corner shows the theme's title-bar colour, not grey.
    EXPECT_ARGB(shot, 375, 2, titleBarArgb);
    // The disc without the mouse over it, faded: the window is not the
    // active one, so the framework disables its buttons.
    ASSERT_FALSE(close->isEnabled());
    // Expected disabled disc: a translucent colour composited onto the title-bar colour, matched
    // with near() at tolerance 2 because of blending.
    const Colour faded = Colour(titleBarArgb).overlaidWith(Colour(0x9967747b));
    // (386, 13) is the close button's centre: 374 + 12 and 1 + 12.
    EXPECT_TRUE(near(shot.getPixelAt(374 + 12, 1 + 12), faded, 2)) << hex(argbAt(shot, 386, 13));
}

TEST_F(Theme, TitleTextIsInTheSharedFontWhateverTheBarHeight)
{
    ThemedWindow w(lf);
    // A copy of the shared font, whose height and string widths are the measure for the drawn
    // text.
    const juce::Font shared = *applicationFont;
    // A bar shorter than the window's own bar, the window's own 26, and a much taller one. The
    // text height must not follow the bar height.
    for (int h : {12, 26, 60})
    {
        SCOPED_TRACE(h);
        // Transparent, so that only the drawn pixels count. Pixels brighter than 0.6 are taken as
        // text.
        Image image = blank(400, h);
        {
            juce::Graphics g(image);
            // The arguments are bar width 400, height h, and a title space starting at x 6 and 388
            // wide (6 to 394, centred on 200). There is no icon, and the buttons are on the right.
            lf.drawDocumentWindowTitleBar(w.window, g, 400, h, 6, 388, nullptr, false);
        }
        // The white text's extent.
        int top = h, bottom = -1, left = 400, right = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 400; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.6f)
                {
                    top = juce::jmin(top, y);
                    bottom = juce::jmax(bottom, y);
                    left = juce::jmin(left, x);
                    right = juce::jmax(right, x);
                }
        ASSERT_GE(bottom, 0);
        // Lit rows span no more than the font's height, so a 60-pixel bar does not enlarge the
        // text.
        EXPECT_LE(bottom - top + 1, (int) shared.getHeight());
        // Width and centring are checked only for the 26- and 60-pixel bars.
        if (h >= 26)
        {
            const int width = shared.getStringWidth(w.window.getName());
            EXPECT_NEAR(right - left + 1, width, 3);
            // The integer midpoint of the lit columns must be within 3 of 200, the middle of the
            // 400-pixel bar.
            EXPECT_NEAR((left + right) / 2, 200, 3); // centred
        }
    }
}

// The framework leaves the title only the space beside the window buttons:
// the text is moved or cut to stay inside it.
TEST_F(Theme, TitleTextStaysInsideItsTitleSpace)
{
    ThemedWindow w(lf);
    // The cases below are sized from this width. The assertion stops the test when the title
    // measures 100 pixels or less.
    const int textWidth = applicationFont->getStringWidth(w.window.getName());
    ASSERT_GT(textWidth, 100);
    // A title space given by its x and width, plus whether the window buttons are on the left.
    struct Case
    {
        const char* name;
        int spaceX, spaceW;
        bool onLeft;
    };
    // For example, the buttons-on-left case gives a space from 120 to 394 (120 + 274). The last
    // two cases give half the text's width, so the text cannot fit whole.
    const Case cases[] = {
        // Centring over the whole bar would run into the buttons on the right.
        {"centred, space ends left of the middle", 6, textWidth + 20, false},
        // Buttons on the left: the text starts after them.
        {"on the left, after the buttons", 120, 400 - 126, true},
        // A space narrower than the text cuts it.
        {"narrower than the text", 6, textWidth / 2, false},
        {"narrower than the text, on the left", 200, textWidth / 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Image image = blank(400, 26);
        {
            juce::Graphics g(image);
            // onLeft goes in the last argument, telling the theme which side the buttons occupy.
            lf.drawDocumentWindowTitleBar(w.window, g, 400, 26, c.spaceX, c.spaceW, nullptr, c.onLeft);
        }
        // right stays -1 when no pixel is lit, which the assertion below reports as no text.
        int left = 400, right = -1;
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < 400; ++x)
                if (image.getPixelAt(x, y).getBrightness() > 0.6f)
                {
                    left = juce::jmin(left, x);
                    right = juce::jmax(right, x);
                }
        ASSERT_GE(right, 0) << "no text drawn";
        // Every lit column must fall in the half-open range [spaceX, spaceX + spaceW).
        EXPECT_GE(left, c.spaceX);
        EXPECT_LT(right, c.spaceX + c.spaceW);
    }
}

TEST_F(Theme, EmptyTitleBarDrawsNothing)
{
    ThemedWindow w(lf);
    // Zero and negative widths and heights. Each pass draws into a fresh 40 by 30 image filled
    // with the sentinel.
    for (auto [wd, ht] : {std::pair{0, 26}, {400, 0}, {-5, 26}, {400, -3}})
    {
        Image image = blank(40, 30, sentinelArgb);
        {
            juce::Graphics g(image);
            lf.drawDocumentWindowTitleBar(w.window, g, wd, ht, 6, 388, nullptr, false);
        }
        // Every pixel must still be the sentinel. ASSERT stops at the first changed pixel, so a
        // failure reports once rather than for each pixel.
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                ASSERT_EQ(argbAt(image, x, y), sentinelArgb) << wd << "x" << ht;
    }
}

TEST_F(Theme, WindowButtonBoundsOnEitherSide)
{
    // Each case gives the bar rectangle, the side, whether a maximise button is passed, and the
    // expected bounds. {} is the empty rectangle that an unpositioned button keeps.
    struct Case
    {
        const char* what;
        int x, y, w, h;
        bool onLeft, withMaximise;
        juce::Rectangle<int> close, maximise, minimise;
    };
    using R = juce::Rectangle<int>;
    // The expected button size is h - y: 26 - 1 = 25 in the first four cases and 30 - 0 = 30 for
    // the bar at the top. From the right, close sits at x + w - size (400 - 25 = 375, or 4 + 300 -
    // 30 = 274), then maximise, then minimise. On the left, close is at x, minimise next, then
    // maximise. With y 30 above h 26, the expected size is 0 at x + w.
    const Case cases[] = {
        {"right, no maximise", 0, 1, 400, 26, false, false, R(375, 1, 25, 25), {}, R(350, 1, 25, 25)},
        {"right, all three", 0, 1, 400, 26, false, true, R(375, 1, 25, 25), R(350, 1, 25, 25), R(325, 1, 25, 25)},
        {"left, no maximise", 0, 1, 400, 26, true, false, R(0, 1, 25, 25), {}, R(25, 1, 25, 25)},
        {"left, all three", 0, 1, 400, 26, true, true, R(0, 1, 25, 25), R(50, 1, 25, 25), R(25, 1, 25, 25)},
        {"bar at the top", 4, 0, 300, 30, false, false, R(274, 0, 30, 30), {}, R(244, 0, 30, 30)},
        // Starting below its own height: no room, and never a negative size.
        {"bar below its height", 0, 30, 400, 26, false, true, R(400, 30, 0, 0), R(400, 30, 0, 0), R(400, 30, 0, 0)},
    };

    // One window serves every case, since it is only passed as the window argument.
    ThemedWindow w(lf);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // New buttons for each case, so a button that was not passed keeps its empty default
        // bounds.
        juce::TextButton close, maximise, minimise;
        // The maximise slot receives null when the case has none, and the call must cope with
        // that.
        lf.positionDocumentWindowButtons(w.window, c.x, c.y, c.w, c.h, &minimise,
                                         c.withMaximise ? &maximise : nullptr, &close, c.onLeft);
        EXPECT_EQ(close.getBounds(), c.close);
        EXPECT_EQ(minimise.getBounds(), c.minimise);
        EXPECT_EQ(maximise.getBounds(), c.maximise);
    }
}

TEST_F(Theme, WindowButtonShowsItsGlyphOnlyUnderTheMouse)
{
    using Btn = juce::LookAndFeel_Tarn_DocumentWindowButton;
    // The three window button kinds, cast to int because createDocumentWindowButton takes an int.
    for (int type : {(int) juce::DocumentWindow::closeButton, (int) juce::DocumentWindow::minimiseButton,
                     (int) juce::DocumentWindow::maximiseButton})
    {
        SCOPED_TRACE(type);
        // The caller owns the created button. unique_ptr deletes it at the end of each iteration.
        std::unique_ptr<juce::Button> b(lf.createDocumentWindowButton(type));
        ASSERT_NE(dynamic_cast<Btn*>(b.get()), nullptr);
        // Sized as in the title bar, so (12, 12) is the centre of the button.
        b->setSize(25, 25);

        // Alone, outside any themed window: grey behind the disc.
        Image normal = b->createComponentSnapshot(b->getLocalBounds());
        EXPECT_ARGB(normal, 0, 0, Btn::plainBackgroundArgb);
        EXPECT_ARGB(normal, 12, 12, Btn::discArgb);

        // setState paints the button as hovered without any real mouse.
        b->setState(juce::Button::buttonOver);
        Image over = b->createComponentSnapshot(b->getLocalBounds());
        // The centre shows the glyph, while (12, 6) lies within the disc but above the glyph's
        // square.
        EXPECT_ARGB(over, 12, 12, Btn::glyphArgb);
        // Disc pixels outside the glyph's square keep the disc colour.
        EXPECT_ARGB(over, 12, 6, Btn::discArgb);

        // Down or disabled: the disc fades.
        b->setState(juce::Button::buttonNormal);
        // Back to the normal state before disabling, so the fade below comes from the disabled
        // state alone.
        b->setEnabled(false);
        Image disabled = b->createComponentSnapshot(b->getLocalBounds());
        // The same overlay as in the title-bar test, here over the plain background because the
        // button has no themed window behind it.
        const Colour faded = Colour(Btn::plainBackgroundArgb).overlaidWith(Colour(0x9967747b));
        EXPECT_TRUE(near(disabled.getPixelAt(12, 12), faded, 2)) << hex(argbAt(disabled, 12, 12));
    }
    // Type 8 and type 0 both give null, so callers must handle a missing button.
    EXPECT_EQ(lf.createDocumentWindowButton(8), nullptr);
    EXPECT_EQ(lf.createDocumentWindowButton(0), nullptr);
}

//==============================================================================
TEST_F(Theme, TextButtonsAreSquareUnlessJoinedSideways)
{
    // square means the corner pixel shows the outline colour. rounded means the corner pixel is
    // transparent.
    enum Corner { square, rounded };
    struct Case
    {
        const char* what;
        int edges;
        Corner topLeft, topRight, bottomLeft, bottomRight;
    };
    using B = juce::Button;
    // Only a join on exactly one side rounds corners, and it rounds the two corners on the
    // opposite side. A top, bottom or two-sided join leaves all four corners square.
    const Case cases[] = {
        {"alone", 0, square, square, square, square},
        {"joined left", B::ConnectedOnLeft, square, rounded, square, rounded},
        {"joined right", B::ConnectedOnRight, rounded, square, rounded, square},
        {"joined both sides", B::ConnectedOnLeft | B::ConnectedOnRight, square, square, square, square},
        {"joined top", B::ConnectedOnTop, square, square, square, square},
        {"joined bottom", B::ConnectedOnBottom, square, square, square, square},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new button for each case, so connected edges from earlier cases do not carry over.
        Themed<juce::TextButton> button(lf, 96, 24);
        button.setConnectedEdges(c.edges);
        const Image shot = button.createComponentSnapshot(button.getLocalBounds());
        const auto expect = [&](int x, int y, Corner corner) {
            if (corner == square)
                EXPECT_TRUE(near(shot.getPixelAt(x, y), Colour(outlineArgb), 3)) << "at " << x << "," << y;
            else
                EXPECT_EQ(shot.getPixelAt(x, y).getAlpha(), 0) << "at " << x << "," << y;
        };
        // The four corner pixels of a 96 by 24 button.
        expect(0, 0, c.topLeft);
        expect(95, 0, c.topRight);
        expect(0, 23, c.bottomLeft);
        expect(95, 23, c.bottomRight);
        // A crisp one-pixel outline on the outer pixels, and the plain fill inside.
        EXPECT_ARGB(shot, 48, 0, outlineArgb);
        EXPECT_ARGB(shot, 48, 23, outlineArgb);
        // The middles of the left and right edges are checked only in cases without a side join.
        if (c.edges == 0 || c.edges == B::ConnectedOnTop || c.edges == B::ConnectedOnBottom)
        {
            EXPECT_ARGB(shot, 0, 12, outlineArgb);
            EXPECT_ARGB(shot, 95, 12, outlineArgb);
        }
        // One pixel inside the top edge, and a point well inside. Both must be exactly the plain
        // fill that the next test calls plain.
        EXPECT_ARGB(shot, 48, 1, 0xff192a33);
        EXPECT_ARGB(shot, 10, 12, 0xff192a33);
    }
}

TEST_F(Theme, TextButtonStatesShadeTheFill)
{
    // The enabled, idle fill. Each state's expected colour is derived from it.
    const Colour plain(0xff192a33);
    struct Case
    {
        const char* what;
        bool enabled, over, down;
        Colour fill;
    };
    // The down case also sets over, as for a button pressed under the mouse.
    const Case cases[] = {
        {"over", true, true, false, plain.contrasting(0.05f)},
        {"down", true, true, true, plain.contrasting(0.2f)},
        {"disabled", false, false, false, plain.withMultipliedAlpha(0.5f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Themed<juce::TextButton> button(lf, 96, 24);
        button.setEnabled(c.enabled);
        Image image = blank(96, 24);
        {
            juce::Graphics g(image);
            // Called directly with explicit over and down flags, so the button's real mouse state
            // plays no part. Only its enabled state comes from the component.
            lf.drawButtonBackground(g, button, button.findColour(juce::TextButton::buttonColourId), c.over, c.down);
        }
        // (10, 12) lies inside the fill, clear of the outline.
        EXPECT_TRUE(near(image.getPixelAt(10, 12), c.fill, 2)) << hex(argbAt(image, 10, 12));
    }
}

TEST_F(Theme, TextAndPopupFontsAreTheSharedFont)
{
    // An unthemed button is enough. The expected font is the same for every height passed.
    juce::TextButton button;
    for (int h : {8, 24, 100})
        EXPECT_EQ(lf.getTextButtonFont(button, h), *applicationFont);
    EXPECT_EQ(lf.getPopupMenuFont(), *applicationFont);

    // Without it (outside the window's life): a bold 16-pixel default.
    tarn::fonts::releaseFonts();
    const juce::Font fallback = lf.getTextButtonFont(button, 24);
    EXPECT_EQ(fallback.getHeight(), 16.0f);
    EXPECT_TRUE(fallback.isBold());
    // Even without the shared font, the title bar must still fill in the theme colour.
    ThemedWindow w(lf);
    Image image = blank(400, 26);
    juce::Graphics g(image);
    lf.drawDocumentWindowTitleBar(w.window, g, 400, 26, 6, 388, nullptr, false);
    EXPECT_ARGB(image, 20, 13, titleBarArgb);
}

TEST_F(Theme, ScrollbarThumbBrightensUnderTheMouse)
{
    // true makes the scroll bar vertical.
    Themed<juce::ScrollBar> bar(lf, 8, 100, true);
    const Colour thumb(0xff42a2c8);
    for (bool over : {false, true})
    {
        Image image = blank(8, 100);
        {
            juce::Graphics g(image);
            // The arguments are area (0, 0, 8, 100), vertical, thumb start 10 and thumb size 50,
            // so the thumb spans rows 10 to 60. (4, 30) is inside it and (4, 5) is above it.
            lf.drawScrollbar(g, bar, 0, 0, 8, 100, true, 10, 50, over, false);
        }
        // Under the mouse, the thumb is the base colour brightened by 0.1.
        EXPECT_ARGB(image, 4, 30, (over ? thumb.brighter(0.1f) : thumb).getARGB());
        EXPECT_EQ(image.getPixelAt(4, 5).getAlpha(), 0); // above the thumb
        EXPECT_EQ(image.getPixelAt(0, 30).getAlpha(), 0); // reduced by one
    }
}

//==============================================================================
class ThemeProgressBar : public Theme
{
protected:
    // Gives the bar the theme and a 200 by 24 size. The destructor detaches the theme again.
    ThemeProgressBar()
    {
        bar.setLookAndFeel(&lf);
        bar.setSize(200, 24);
    }
    ~ThemeProgressBar() override { bar.setLookAndFeel(nullptr); }

    // Draws straight into a transparent image of the bar's size with the given progress and empty
    // text, leaving the bar's own value unused.
    Image draw(double progress)
    {
        Image image = blank(bar.getWidth(), bar.getHeight());
        juce::Graphics g(image);
        lf.drawProgressBar(g, bar, bar.getWidth(), bar.getHeight(), progress, {});
        return image;
    }

    // Must be declared before bar, because members initialise in declaration order and bar keeps a
    // reference to value.
    double value = 0.0;
    juce::ProgressBar bar{value};
};

TEST_F(ThemeProgressBar, LinearBarFillsUpToItsValue)
{
    const juce::uint32 track = 0xff162933, fill = 0xff181f22;
    struct Case
    {
        double progress;
        std::vector<std::pair<int, juce::uint32>> samples; // x on the middle row -> colour
    };
    // At 0.5 the fill ends near x 100 of 200. The samples at 90 and 110 keep clear of that
    // boundary.
    const Case cases[] = {
        {0.0, {{20, track}, {100, track}, {180, track}}},
        {0.5, {{20, fill}, {90, fill}, {110, track}, {180, track}}},
        {1.0, {{20, fill}, {100, fill}, {180, fill}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.progress);
        const Image image = draw(c.progress);
        // Each sample is taken on row 12, the middle of the 24-pixel bar.
        for (auto [x, argb] : c.samples)
            EXPECT_ARGB(image, x, 12, argb);
        // Rounded ends.
        EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
        EXPECT_EQ(image.getPixelAt(199, 23).getAlpha(), 0);
    }

    // The device rows' bar.
    bar.setColour(juce::ProgressBar::foregroundColourId, Colour(0xff90ee90));
    const Image row = draw(0.5);
    EXPECT_ARGB(row, 50, 12, 0xff90ee90);
    EXPECT_ARGB(row, 150, 12, track);
}

TEST_F(ThemeProgressBar, OutOfRangeValuesDrawStripes)
{
    bar.setColour(juce::ProgressBar::foregroundColourId, Colour(0xff90ee90));
    const Colour track(0xff162933);
    // The stripe colour: the foreground at 0.85 over the track.
    const Colour stripe = track.overlaidWith(Colour(0xff90ee90).withAlpha(0.85f));
    // Both values lie outside 0 to 1: one below, one above.
    for (double progress : {-1.0, 2.55})
    {
        SCOPED_TRACE(progress);
        const Image image = draw(progress);
        bool sawTrack = false, sawStripe = false;
        // Forty-eight pixels, twice the bar's height. Both the track and the stripe colour must
        // appear within them.
        for (int x = 60; x < 60 + 2 * 24; ++x) // one stripe period
        {
            const Colour c = image.getPixelAt(x, 12);
            sawTrack = sawTrack || c == track;
            sawStripe = sawStripe || near(c, stripe, 2);
        }
        EXPECT_TRUE(sawTrack);
        EXPECT_TRUE(sawStripe);
    }
}

TEST_F(ThemeProgressBar, SquareBarIsARing)
{
    // Equal sides make the theme draw a ring instead of a linear bar.
    bar.setSize(40, 40);
    const Image image = draw(0.3);
    // The centre and the point 10 in from the left stay empty, so the ring is hollow.
    EXPECT_EQ(image.getPixelAt(20, 20).getAlpha(), 0);
    EXPECT_EQ(image.getPixelAt(10, 20).getAlpha(), 0);
    // On the circle of radius 18 about the centre, stroked 4 wide.
    EXPECT_EQ(image.getPixelAt(20, 2).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(2, 20).getAlpha(), 255);
    EXPECT_EQ(image.getPixelAt(0, 0).getAlpha(), 0);
}

TEST_F(ThemeProgressBar, EmptyBarDrawsNothingAndDoesNotCrash)
{
    // The component gets each size clamped to 0, while drawProgressBar receives the raw values,
    // including -1.
    for (auto [w, h] : {std::pair{10, 0}, {0, 10}, {0, 0}, {10, -1}})
    {
        bar.setSize(juce::jmax(0, w), juce::jmax(0, h));
        // Below range, in range and above range, with the text "50%", so every drawing path meets
        // the empty size.
        for (double progress : {-1.0, 0.5, 2.55})
        {
            Image image = blank(20, 20, sentinelArgb);
            {
                juce::Graphics g(image);
                lf.drawProgressBar(g, bar, w, h, progress, "50%");
            }
            for (int y = 0; y < 20; ++y)
                for (int x = 0; x < 20; ++x)
                    ASSERT_EQ(argbAt(image, x, y), sentinelArgb);
        }
    }
}

//==============================================================================
TEST_F(Theme, PopupMenuItemStates)
{
    const juce::Rectangle<int> area(0, 0, 200, 22);
    // The flags are, in order: separator, active, highlighted, ticked and has sub-menu, then text
    // and shortcut. The icon and text colour are null.
    const auto draw = [&](bool separator, bool active, bool highlighted, bool ticked, bool subMenu,
                          const juce::String& text, const juce::String& shortcut) {
        Image image = blank(200, 22);
        juce::Graphics g(image);
        lf.drawPopupMenuItem(g, area, separator, active, highlighted, ticked, subMenu, text, shortcut, nullptr,
                             nullptr);
        return image;
    };
    // True when any pixel in r is not fully transparent. The right and bottom edges are exclusive.
    const auto paintedIn = [](const Image& image, juce::Rectangle<int> r) {
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt(x, y).getAlpha() != 0)
                    return true;
        return false;
    };

    // Highlighted and active: filled inside a one-pixel margin.
    const Image highlighted = draw(false, true, true, false, false, "Item", {});
    // (1, 1) and (198, 20) are the inner corners of the fill, one pixel in from each edge.
    EXPECT_ARGB(highlighted, 1, 1, 0xff181f22);
    EXPECT_ARGB(highlighted, 198, 20, 0xff181f22);
    EXPECT_EQ(highlighted.getPixelAt(0, 0).getAlpha(), 0);

    // Highlighted but inactive: no fill, text at half alpha.
    const Image inactive = draw(false, false, true, false, false, "Item", {});
    EXPECT_EQ(inactive.getPixelAt(1, 1).getAlpha(), 0);
    // The largest alpha anywhere must be above 0, so text was drawn, and at most 128, so it is
    // faded.
    int maxAlpha = 0;
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 200; ++x)
            maxAlpha = juce::jmax(maxAlpha, (int) inactive.getPixelAt(x, y).getAlpha());
    EXPECT_GT(maxAlpha, 0);
    EXPECT_LE(maxAlpha, 128);

    // Normal: text only, left of centre, after the icon column.
    const Image normal = draw(false, true, false, false, false, "Item", {});
    EXPECT_EQ(normal.getPixelAt(1, 1).getAlpha(), 0);
    // The short label lies within columns 20 to 80, and columns 120 to 200 stay empty.
    EXPECT_TRUE(paintedIn(normal, {20, 0, 60, 22}));
    EXPECT_FALSE(paintedIn(normal, {120, 0, 80, 22}));

    // Ticked: the tick in the icon column; sub-menu: the arrow at the right; shortcut: text at the right.
    EXPECT_FALSE(paintedIn(normal, {0, 0, 18, 22}));
    EXPECT_TRUE(paintedIn(draw(false, true, false, true, false, "Item", {}), {0, 0, 18, 22}));
    // The arrow lies in the last 20 columns. The shortcut lies in columns 140 to 196.
    EXPECT_TRUE(paintedIn(draw(false, true, false, false, true, "Item", {}), {180, 0, 20, 22}));
    EXPECT_TRUE(paintedIn(draw(false, true, false, false, false, "Item", "Ctrl+R"), {140, 0, 56, 22}));

    // Separator: one line across the middle, white at alpha 0x4C.
    const Image separator = draw(true, true, false, false, false, {}, {});
    // The row is computed from the 22-pixel height. The rows above and below must stay empty, so
    // the line is one pixel thick.
    const int lineY = juce::roundToInt(22 * 0.5f - 0.5f);
    EXPECT_ARGB(separator, 100, lineY, 0x4cffffff);
    EXPECT_EQ(separator.getPixelAt(100, lineY - 1).getAlpha(), 0);
    EXPECT_EQ(separator.getPixelAt(100, lineY + 1).getAlpha(), 0);
    // x 2 stays empty, so the line is inset from the item's left edge.
    EXPECT_EQ(separator.getPixelAt(2, lineY).getAlpha(), 0);
}

TEST_F(Theme, PopupMenuItemSizesFollowTheSharedFont)
{
    const juce::String text = "Firmware 2.1.0";
    // A standardHeight of 0 means none is given. fontHeight is the font size the width is
    // predicted with.
    struct Case
    {
        bool separator;
        int standardHeight;
        int height;
        float fontHeight; // 0: not measured
    };
    // For text, a standardHeight of 0 gives round(16 * 1.3) = 21, and a given height is kept (22,
    // 13). At 13 the font drops to 13 / 1.3 = 10. Separators give 2 for 22 and 10 for 0.
    const Case cases[] = {
        {false, 0, 21, 16.0f}, // round(16 * 1.3)
        {false, 22, 22, 16.0f},
        {false, 13, 13, 10.0f}, // the font shrinks to 13 / 1.3
        {true, 22, 2, 0.0f},
        {true, 0, 10, 0.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.standardHeight);
        int w = -1, h = -1;
        // w and h start at -1, so a call that left either unset would fail.
        lf.getIdealPopupMenuItemSize(text, c.separator, c.standardHeight, w, h);
        EXPECT_EQ(h, c.height);
        if (c.separator)
            EXPECT_EQ(w, 50);
        else
            EXPECT_EQ(w, applicationFont->withHeight(c.fontHeight).getStringWidth(text) + 2 * c.height);
    }
    // The shared font itself is left as it was.
    EXPECT_EQ(applicationFont->getHeight(), 16.0f);
}

TEST_F(Theme, ComboBoxBodyAndArrow)
{
    // The brightest pixel in columns 58 to 78 and rows 2 to 22, where the arrow is drawn.
    const auto brightestInArrowZone = [](const Image& image) {
        float best = 0.0f;
        for (int y = 2; y < 22; ++y) // inside the outline
            for (int x = 58; x < 78; ++x)
                best = juce::jmax(best, image.getPixelAt(x, y).getBrightness());
        return best;
    };
    Themed<juce::ComboBox> box(lf, 88, 24);

    const Image enabled = box.createComponentSnapshot(box.getLocalBounds());
    // Inside the body, the fill colour exactly. The left edge is exactly the outline colour, and
    // the right edge is within 3 of it.
    EXPECT_ARGB(enabled, 10, 12, 0xff162933);
    EXPECT_ARGB(enabled, 0, 12, outlineArgb);
    EXPECT_TRUE(near(enabled.getPixelAt(87, 12), Colour(outlineArgb), 3));
    EXPECT_LT(enabled.getPixelAt(0, 0).getAlpha(), 255); // corner 3
    // The arrow colour composited over the body fill. It is matched within 0.02 brightness because
    // the arrow is antialiased.
    const Colour arrowOnBody = Colour(0xff162933).overlaidWith(Colour(0xe6ffffff));
    EXPECT_NEAR(brightestInArrowZone(enabled), arrowOnBody.getBrightness(), 0.02f);

    // Disabling leaves the body and outline unchanged. Only the arrow fades.
    box.setEnabled(false);
    const Image disabled = box.createComponentSnapshot(box.getLocalBounds());
    EXPECT_ARGB(disabled, 10, 12, 0xff162933);
    EXPECT_ARGB(disabled, 0, 12, outlineArgb);
    const Colour fadedArrow = Colour(0xff162933).overlaidWith(Colour(0x33ffffff));
    EXPECT_NEAR(brightestInArrowZone(disabled), fadedArrow.getBrightness(), 0.02f);
}

//==============================================================================
TEST_F(Theme, GroupOutlineLeavesAGapForItsTitleOnly)
{
    Themed<juce::GroupComponent> group(lf, 200, 100);
    // Transparent text, so the drawing shows only the outline. The title gap then appears as
    // missing line pixels.
    group.setColour(juce::GroupComponent::textColourId, juce::Colours::transparentBlack);
    // The outline's top row from the font ascent minus 3. onLine also checks the rows either side
    // to allow for rounding.
    const int lineY = juce::roundToInt(applicationFont->getAscent() - 3.0f);

    const auto draw = [&](const juce::String& text) {
        Image image = blank(200, 100);
        juce::Graphics g(image);
        lf.drawGroupComponentOutline(g, 200, 100, text, juce::Justification::left, group);
        return image;
    };
    // The largest alpha among the three rows around lineY at column x.
    const auto onLine = [&](const Image& image, int x) {
        return juce::jmax(image.getPixelAt(x, lineY - 1).getAlpha(), image.getPixelAt(x, lineY).getAlpha(),
                          image.getPixelAt(x, lineY + 1).getAlpha());
    };

    const Image untitled = draw({});
    const Image titled = draw("Devices");
    // With "Devices" left-justified, columns 20, 40 and 60 fall in the title's gap. Untitled, they
    // carry the line. Column 150, past the gap, carries it either way.
    for (int x : {20, 40, 60})
    {
        EXPECT_GT(onLine(untitled, x), 100) << x;
        EXPECT_EQ(onLine(titled, x), 0) << x;
    }
    EXPECT_GT(onLine(titled, 150), 100);
    // Stroked one pixel wide: the left edge covers at most two columns.
    int covered = 0;
    for (int x = 0; x < 8; ++x)
        covered += untitled.getPixelAt(x, 50).getAlpha() > 0 ? 1 : 0;
    EXPECT_GE(covered, 1);
    EXPECT_LE(covered, 2);
}

TEST_F(Theme, UnselectedTabsAreLighterAtTheirOuterEdge)
{
    // Tabs at the top, so the outer edge of a tab is the top of its active area.
    Themed<juce::TabbedButtonBar> bar(lf, 300, 30, juce::TabbedButtonBar::TabsAtTop);
    const Colour background(0xff405060);
    bar.addTab("One", background, -1);
    bar.addTab("Two", background, -1);
    // Tab 0 is the front tab, so tab 1 is drawn unselected.
    bar.setCurrentTabIndex(0);

    auto* front = bar.getTabButton(0);
    auto* other = bar.getTabButton(1);
    ASSERT_NE(other, nullptr);
    // The part of the tab's bounds that the tab's drawing fills, with its own offsets.
    const auto area = other->getActiveArea();

    Image image = blank(other->getWidth(), other->getHeight());
    {
        juce::Graphics g(image);
        // Neither under the mouse nor pressed.
        lf.drawTabButton(*other, g, false, false);
    }
    // Three columns in from the left. The outer sample is one row below the top, and the inner one
    // two rows above the bottom.
    const int x = area.getX() + 3;
    const Colour outer = image.getPixelAt(x, area.getY() + 1);
    const Colour inner = image.getPixelAt(x, area.getBottom() - 2);
    EXPECT_GT(outer.getBrightness(), inner.getBrightness());
    // The tab colour brightened by 0.1 at the outer edge and by 0.05 at the inner edge, each
    // within 2.
    EXPECT_TRUE(near(outer, background.brighter(0.1f), 2)) << outer.toString();
    EXPECT_TRUE(near(inner, background.brighter(0.05f), 2)) << inner.toString();

    Image frontImage = blank(front->getWidth(), front->getHeight());
    {
        juce::Graphics g(frontImage);
        lf.drawTabButton(*front, g, false, false);
    }
    const auto frontArea = front->getActiveArea();
    // The front tab's fill is exactly the tab colour, with no brightening.
    EXPECT_EQ(frontImage.getPixelAt(frontArea.getX() + 3, frontArea.getY() + 3), background);
    EXPECT_EQ(lf.getTabButtonFont(*front, 30.0f), *applicationFont);
}

TEST_F(Theme, TabBestWidthIsLimitedToTwoToEightDepths)
{
    Themed<juce::TabbedButtonBar> bar(lf, 300, 30, juce::TabbedButtonBar::TabsAtTop);
    const juce::String medium = "Firmware";
    bar.addTab("A", juce::Colours::grey, -1);
    bar.addTab(medium, juce::Colours::grey, -1);
    bar.addTab(juce::String::repeatedString("Long title ", 20), juce::Colours::grey, -1);
    // A depth of 30 clamps every width to the range 60 to 240.
    const int depth = 30;
    // "A" measures under 60 and is raised to it. The repeated long title is cut down to 240.
    EXPECT_EQ(lf.getTabButtonBestWidth(*bar.getTabButton(0), depth), 2 * depth);
    EXPECT_EQ(lf.getTabButtonBestWidth(*bar.getTabButton(1), depth),
              juce::jlimit(2 * depth, 8 * depth, juce::Font(depth * 0.6f).getStringWidth(medium) - 2));
    EXPECT_EQ(lf.getTabButtonBestWidth(*bar.getTabButton(2), depth), 8 * depth);
}

TEST_F(Theme, CallOutBoxAndResizerBarTakeTheThemeScheme)
{
    {
        // The call-out box is built with the theme and a 100 by 60 size by the test support
        // header, and is destroyed at the end of this block.
        tarn::test::ThemedCallOut callOut(lf, 100, 60);
        juce::CallOutBox& box = *callOut.box;
        juce::Path path;
        // A rectangle 10 pixels in from each side, so the box centre lies inside it.
        path.addRectangle(box.getLocalBounds().reduced(10).toFloat());
        Image image = blank(box.getWidth(), box.getHeight());
        // A cached shadow image that holds nothing, so the fill is alone.
        Image cached(Image::ARGB, box.getWidth(), box.getHeight(), true);
        {
            juce::Graphics g(image);
            lf.drawCallOutBoxBackground(box, g, path, cached);
        }
        const auto centre = box.getLocalBounds().getCentre();
        // The fill at the centre must match within 1.
        EXPECT_TRUE(near(image.getPixelAt(centre.x, centre.y), Colour(0xcc162933), 1))
            << hex(argbAt(image, centre.x, centre.y));
    }

    // A 6 by 40 vertical resizer bar.
    Image bar = blank(6, 40);
    {
        juce::Graphics g(bar);
        // The arguments are vertical, not under the mouse, and not dragged. The centre must stay
        // empty.
        lf.drawStretchableLayoutResizerBar(g, 6, 40, true, false, false);
    }
    EXPECT_EQ(bar.getPixelAt(3, 20).getAlpha(), 0);
    {
        juce::Graphics g(bar);
        lf.drawStretchableLayoutResizerBar(g, 6, 40, true, true, false);
    }
    EXPECT_TRUE(near(bar.getPixelAt(3, 20), Colour(0x8042a2c8), 1)) << hex(argbAt(bar, 3, 20));
}

TEST_F(Theme, LevelMeterLightsItsBlocks)
{
    const Colour thumb(0xff42a2c8), window(0xff323e44);
    // Seven blocks across 144 minus 2 pixels each side, each 140 / 7 = 20 wide. Block i is centred
    // at 2 + (i + 0.5) * 20: block 0 at 12, block 6 at 132.
    const auto blockCentre = [](int i) { return 2 + (int) ((i + 0.5f) * (144.0f - 4.0f) / 7.0f); };
    for (float level : {0.0f, 1.0f})
    {
        Image image = blank(144, 20);
        {
            juce::Graphics g(image);
            lf.drawLevelMeter(g, 144, 20, level);
        }
        for (int i = 0; i < 7; ++i)
        {
            const Colour c = image.getPixelAt(blockCentre(i), 10);
            // At level 0, each block is the thumb colour at half alpha over the window colour. At
            // level 1, every block is the thumb colour except the seventh, which is red.
            const Colour expected =
                level == 0.0f ? window.overlaidWith(thumb.withAlpha(0.5f)) : (i == 6 ? juce::Colours::red : thumb);
            EXPECT_TRUE(near(c, expected, 1)) << level << " block " << i << " " << c.toString();
        }
    }
}

} // namespace
