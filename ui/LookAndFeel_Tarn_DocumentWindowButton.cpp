/*
 * Paints one title-bar button of the theme. It fills the button with the themed window's
 * widget-background colour, or a fixed grey when the window is not themed. It then draws a disc in
 * a square as tall as the button, centred at the top. The glyph is added only while the button is
 * highlighted. A disabled or pressed button draws both disc and glyph with a reduced alpha.
 */
#include "ui/LookAndFeel_Tarn_DocumentWindowButton.h"

#include "ui/LookAndFeel_Tarn.h"

namespace juce
{

LookAndFeel_Tarn_DocumentWindowButton::LookAndFeel_Tarn_DocumentWindowButton(const String& name, Colour glyphColour,
                                                                             const Path& normal, const Path& toggled)
    : Button(name), colour(glyphColour), normalShape(normal), toggledShape(toggled)
{
}

LookAndFeel_Tarn_DocumentWindowButton::~LookAndFeel_Tarn_DocumentWindowButton() = default;

void LookAndFeel_Tarn_DocumentWindowButton::paintButton(Graphics& g, bool shouldDrawButtonAsHighlighted,
                                                        bool shouldDrawButtonAsDown)
{
    Colour background(plainBackgroundArgb);
    // The theme is looked up through the enclosing window on every paint, so changing the window's
    // look-and-feel shows on the next repaint.
    if (auto* window = findParentComponentOfClass<ResizableWindow>())
        if (auto* theme = dynamic_cast<LookAndFeel_Tarn*>(&window->getLookAndFeel()))
            background = theme->getThemeScheme().getUIColour(LookAndFeel_V4::ColourScheme::widgetBackground);
    g.fillAll(background);

    const int side = getHeight();
    // The square's side is the button's height and it is centred horizontally at the top; a 30×20
    // button gets the square x 5..25, y 0..20.
    const auto square = Justification(Justification::centredTop)
                            .appliedToRectangle(Rectangle<int>(side, side), getLocalBounds())
                            .toFloat();
    const bool faded = ! isEnabled() || shouldDrawButtonAsDown;

    const Colour disc(discArgb);
    g.setColour(faded ? disc.withAlpha((uint8) 0x99) : disc);
    // The inset is 0.23 × side on every edge; with a side of 20 the disc is 20 − 2 × 4.6 = 10.8
    // pixels across.
    g.fillEllipse(square.reduced((float) side * 0.23f));

    // An unhovered button shows only its disc.
    if (! shouldDrawButtonAsHighlighted)
        return;

    // The toggle state picks which of the two paths is drawn.
    const Path& glyph = getToggleState() ? toggledShape : normalShape;
    g.setColour(faded ? colour.withAlpha((uint8) 0x99) : colour);
    // The glyph is scaled, keeping its proportions, into a square inset by 0.35 × side; for a side
    // of 20 that is a 6-pixel box.
    g.fillPath(glyph, glyph.getTransformToScaleToFit(square.reduced((float) side * 0.35f), true));
}

} // namespace juce
