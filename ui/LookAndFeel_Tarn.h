#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

// The application's dark blue-grey theme on the framework's V4 style.
//
// The base keeps its default dark scheme; the theme's scheme is a member of
// its own, and every base method that would read the base scheme is
// overridden. Only the drawing that differs from V4 (or from the V2/V3 code
// V4 uses) has code here: square text buttons, the title bar and its
// buttons, the shared application font in button, toggle, title, menu, tab
// and group texts, a slimmer scrollbar thumb, lighter unselected tabs.
//
// Message thread only. Texts are drawn from the shared application font
// while it exists, and from a bold 16-pixel default otherwise.
class LookAndFeel_Tarn : public LookAndFeel_V4
{
public:
    LookAndFeel_Tarn();
    ~LookAndFeel_Tarn() override;

    // The theme's nine colours; getCurrentColourScheme() is still the
    // base's dark scheme.
    const ColourScheme& getThemeScheme() const noexcept { return themeScheme; }
    static ColourScheme makeThemeScheme();

    // The font every themed text is drawn in, read afresh on each call.
    static Font sharedFont();

    //==========================================================================
    void drawScrollbar(Graphics&, ScrollBar&, int x, int y, int width, int height, bool isScrollbarVertical,
                       int thumbStartPosition, int thumbSize, bool isMouseOver, bool isMouseDown) override;

    void drawButtonBackground(Graphics&, Button&, const Colour& backgroundColour, bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;
    Font getTextButtonFont(TextButton&, int buttonHeight) override;
    void drawToggleButton(Graphics&, ToggleButton&, bool shouldDrawButtonAsHighlighted,
                          bool shouldDrawButtonAsDown) override;

    // Draws nothing for an empty bar, then as V4.
    void drawProgressBar(Graphics&, ProgressBar&, int width, int height, double progress,
                         const String& textToShow) override;

    void drawDocumentWindowTitleBar(DocumentWindow&, Graphics&, int w, int h, int titleSpaceX, int titleSpaceW,
                                    const Image* icon, bool drawTitleTextOnLeft) override;
    Button* createDocumentWindowButton(int buttonType) override;
    void positionDocumentWindowButtons(DocumentWindow&, int titleBarX, int titleBarY, int titleBarW, int titleBarH,
                                       Button* minimiseButton, Button* maximiseButton, Button* closeButton,
                                       bool positionTitleBarButtonsOnLeft) override;

    Font getPopupMenuFont() override;
    Label* createSliderTextBox(Slider&) override;

    void drawStretchableLayoutResizerBar(Graphics&, int w, int h, bool isVerticalBar, bool isMouseOver,
                                         bool isMouseDragging) override;
    void drawGroupComponentOutline(Graphics&, int width, int height, const String& text, const Justification&,
                                   GroupComponent&) override;
    void drawTabButton(TabBarButton&, Graphics&, bool isMouseOver, bool isMouseDown) override;
    Font getTabButtonFont(TabBarButton&, float height) override;
    void drawCallOutBoxBackground(CallOutBox&, Graphics&, const Path&, Image& cachedImage) override;

private:
    const ColourScheme themeScheme;

    void applyColourTable();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel_Tarn)
};

} // namespace juce

// The application names the theme without the framework's namespace.
using juce::LookAndFeel_Tarn;
