#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{

// A title-bar button of the theme: a grey disc on the title-bar colour,
// with its glyph only while the mouse is over it.
class LookAndFeel_Tarn_DocumentWindowButton : public Button
{
public:
    LookAndFeel_Tarn_DocumentWindowButton(const String& name, Colour glyphColour, const Path& normal,
                                          const Path& toggled);
    ~LookAndFeel_Tarn_DocumentWindowButton() override;

    void paintButton(Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    static constexpr uint32 discArgb = 0xff67747b;
    static constexpr uint32 glyphArgb = 0xff0f202a;
    // Background outside a themed window.
    static constexpr uint32 plainBackgroundArgb = 0xff808080;

private:
    Colour colour;
    Path normalShape, toggledShape;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LookAndFeel_Tarn_DocumentWindowButton)
};

} // namespace juce
