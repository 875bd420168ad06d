/*
 * Builds a look-and-feel on the framework's V4 one. The constructor fills the colour table once
 * from a fixed theme scheme, and the draw overrides read those colours back through findColour or
 * straight from the scheme. Every text these overrides draw or measure goes through sharedFont(),
 * so the process-wide application font, or its fallback, sets titles, tabs, buttons, menus and
 * group labels. Other overrides reshape the window buttons, lay title-bar buttons out in a row,
 * and return early on empty sizes before the framework would divide by them.
 */
#include "ui/LookAndFeel_Tarn.h"

#include "ui/Fonts.h"
#include "ui/LookAndFeel_Tarn_DocumentWindowButton.h"

#include <utility>

namespace juce
{

namespace
{

using UI = LookAndFeel_V4::ColourScheme::UIColour;

// The ids of the keyboard component, which this program does not build.
enum KeyboardColourIds
{
    // Plain ints, so the colour table can set these ids without the keyboard component's class;
    // setColour stores them like any named id.
    upDownButtonBackgroundColourId = 0x1004000,
    upDownButtonArrowColourId = 0x1004001,
    whiteNoteColourId = 0x1005000,
    blackNoteColourId = 0x1005001,
    keySeparatorLineColourId = 0x1005002,
    mouseOverKeyOverlayColourId = 0x1005003,
    keyDownOverlayColourId = 0x1005004,
    textLabelColourId = 0x1005005,
    shadowColourId = 0x1005006
};

enum OtherFrameworkColourIds
{
    // These ids belong to framework components whose class constants this file does not use. They
    // are filled from the theme in the same table.
    lassoFillColourId = 0x1000440,
    lassoOutlineColourId = 0x1000441,
    codeEditorBackgroundColourId = 0x1004500,
    codeEditorHighlightColourId = 0x1004502,
    codeEditorDefaultTextColourId = 0x1004503,
    codeEditorLineNumberBackgroundId = 0x1004504,
    codeEditorLineNumberTextId = 0x1004505,
    colourSelectorBackgroundColourId = 0x1007000,
    colourSelectorLabelTextColourId = 0x1007001,
    keyMappingEditorBackgroundColourId = 0x100ad00,
    keyMappingEditorTextColourId = 0x100ad01
};

// The tab text, trimmed, in the shared font, laid out across the tab.
void layoutTabText(const TabBarButton& button, float length, Colour colour, TextLayout& textLayout)
{
    // sharedFont returns a Font by value, so the underline below changes only this copy.
    Font font = LookAndFeel_Tarn::sharedFont();
    // The tab text is underlined while the tab itself has keyboard focus; false leaves out focus
    // held by children.
    font.setUnderline(button.hasKeyboardFocus(false));

    AttributedString s;
    s.setJustification(Justification::centred);
    s.append(button.getButtonText().trim(), font, colour);
    // length is the tab's long side: the width, or the height on vertical bars. The text is
    // centred along it before drawTabButton rotates it into place.
    textLayout.createLayout(s, length);
}

} // namespace

// themeScheme is built in the initialiser list, so it exists before applyColourTable reads it.
LookAndFeel_Tarn::LookAndFeel_Tarn() : themeScheme(makeThemeScheme()) { applyColourTable(); }

LookAndFeel_Tarn::~LookAndFeel_Tarn() = default;

LookAndFeel_V4::ColourScheme LookAndFeel_Tarn::makeThemeScheme()
{
    // The nine colours follow the order of the framework's UIColour enumeration. The table and the
    // draw overrides read them by those names.
    return {0xff323e44, 0xff162933, 0xff323e44, 0xff8e989b, 0xffffffff,
            0xff42a2c8, 0xffffffff, 0xff181f22, 0xffffffff};
}

// Every text override goes through here, so a change to applicationFont reaches them all at their
// next paint.
Font LookAndFeel_Tarn::sharedFont() { return tarn::fonts::application(); }

void LookAndFeel_Tarn::applyColourTable()
{
    // Each theme colour is read once and named, so every row shows where its colour comes from.
    const auto s = [this](UI u) { return themeScheme.getUIColour(u); };
    const Colour transparent(0x00000000);
    const Colour widget = s(UI::widgetBackground);
    const Colour fill = s(UI::defaultFill);
    const Colour outline = s(UI::outline);
    const Colour text = s(UI::defaultText);
    const Colour highlightFill = s(UI::highlightedFill);
    const Colour highlightText = s(UI::highlightedText);
    const Colour menu = s(UI::menuBackground);
    const Colour menuText = s(UI::menuText);

    // Each row replaces whatever the V4 base constructor set for that id, so the theme's colours
    // win over the base class's defaults.
    const std::pair<int, Colour> rows[] = {
        {TextButton::buttonColourId, widget},
        {TextButton::buttonOnColourId, highlightFill},
        {TextButton::textColourOnId, highlightText},
        {TextButton::textColourOffId, text},

        {ToggleButton::textColourId, text},
        {ToggleButton::tickColourId, text},
        {ToggleButton::tickDisabledColourId, text.withAlpha((uint8) 0x80)},

        {TextEditor::backgroundColourId, widget},
        {TextEditor::textColourId, text},
        {TextEditor::highlightColourId, fill.withAlpha((uint8) 0x66)},
        {TextEditor::highlightedTextColourId, highlightText},
        {TextEditor::outlineColourId, outline},
        {TextEditor::focusedOutlineColourId, outline},
        {TextEditor::shadowColourId, transparent},

        {CaretComponent::caretColourId, fill},

        {Label::backgroundColourId, transparent},
        {Label::textColourId, text},
        {Label::outlineColourId, transparent},
        {Label::textWhenEditingColourId, text},

        {ScrollBar::backgroundColourId, transparent},
        {ScrollBar::thumbColourId, fill},
        {ScrollBar::trackColourId, transparent},

        {TreeView::linesColourId, transparent},
        {TreeView::backgroundColourId, transparent},
        {TreeView::dragAndDropIndicatorColourId, outline},
        {TreeView::selectedItemBackgroundColourId, transparent},
        {TreeView::oddItemsColourId, transparent},
        {TreeView::evenItemsColourId, transparent},

        {PopupMenu::backgroundColourId, menu},
        {PopupMenu::textColourId, menuText},
        {PopupMenu::headerTextColourId, menuText},
        {PopupMenu::highlightedTextColourId, highlightText},
        {PopupMenu::highlightedBackgroundColourId, highlightFill},

        {ComboBox::buttonColourId, outline},
        {ComboBox::outlineColourId, outline},
        {ComboBox::textColourId, text},
        {ComboBox::backgroundColourId, widget},
        {ComboBox::arrowColourId, text},
        {ComboBox::focusedOutlineColourId, outline},

        {PropertyComponent::backgroundColourId, widget},
        {PropertyComponent::labelTextColourId, text},

        {TextPropertyComponent::backgroundColourId, widget},
        {TextPropertyComponent::textColourId, text},
        {TextPropertyComponent::outlineColourId, outline},

        {BooleanPropertyComponent::backgroundColourId, widget},
        {BooleanPropertyComponent::outlineColourId, outline},

        {ListBox::backgroundColourId, widget},
        {ListBox::outlineColourId, outline},
        {ListBox::textColourId, text},

        {Slider::backgroundColourId, widget},
        {Slider::thumbColourId, fill},
        {Slider::trackColourId, highlightFill},
        {Slider::rotarySliderFillColourId, highlightFill},
        {Slider::rotarySliderOutlineColourId, widget},
        {Slider::textBoxTextColourId, text},
        {Slider::textBoxBackgroundColourId, widget.withAlpha((uint8) 0)},
        {Slider::textBoxHighlightColourId, fill.withAlpha((uint8) 0x66)},
        {Slider::textBoxOutlineColourId, outline},

        {ResizableWindow::backgroundColourId, s(UI::windowBackground)},
        {DocumentWindow::textColourId, text},

        {AlertWindow::backgroundColourId, widget},
        {AlertWindow::textColourId, text},
        {AlertWindow::outlineColourId, outline},

        {ProgressBar::backgroundColourId, widget},
        {ProgressBar::foregroundColourId, highlightFill},

        {TooltipWindow::backgroundColourId, highlightFill},
        {TooltipWindow::textColourId, highlightText},
        {TooltipWindow::outlineColourId, transparent},

        {TabbedComponent::backgroundColourId, transparent},
        {TabbedComponent::outlineColourId, outline},
        {TabbedButtonBar::tabOutlineColourId, outline.withAlpha((uint8) 0x80)},
        {TabbedButtonBar::frontOutlineColourId, outline},

        {Toolbar::backgroundColourId, widget.withAlpha((uint8) 0x66)},
        {Toolbar::separatorColourId, outline},
        {Toolbar::buttonMouseOverBackgroundColourId, widget.contrasting(0.2f)},
        {Toolbar::buttonMouseDownBackgroundColourId, widget.contrasting(0.5f)},
        {Toolbar::labelTextColourId, text},
        {Toolbar::editingModeOutlineColourId, outline},

        {DrawableButton::textColourId, text},
        {DrawableButton::textColourOnId, highlightText},
        {DrawableButton::backgroundColourId, transparent},
        {DrawableButton::backgroundOnColourId, highlightFill},

        {HyperlinkButton::textColourId, text.interpolatedWith(Colours::blue, 0.4f)},

        {GroupComponent::outlineColourId, outline},
        {GroupComponent::textColourId, text},

        {BubbleComponent::backgroundColourId, widget},
        {BubbleComponent::outlineColourId, outline},

        {DirectoryContentsDisplayComponent::highlightColourId, highlightFill},
        {DirectoryContentsDisplayComponent::textColourId, menuText},
        {DirectoryContentsDisplayComponent::highlightedTextColourId, highlightText},

        {lassoFillColourId, fill},
        {lassoOutlineColourId, outline},

        {whiteNoteColourId, Colour(0xffffffff)},
        {blackNoteColourId, Colour(0xff000000)},
        {keySeparatorLineColourId, Colour(0x66000000)},
        {mouseOverKeyOverlayColourId, Colour(0x80ffff00)},
        {keyDownOverlayColourId, Colour(0xffb6b600)},
        {textLabelColourId, Colour(0xff000000)},
        {upDownButtonBackgroundColourId, Colour(0xffd3d3d3)},
        {upDownButtonArrowColourId, Colour(0xff000000)},
        {shadowColourId, Colour(0x4c000000)},

        {codeEditorBackgroundColourId, widget},
        {codeEditorHighlightColourId, fill.withAlpha((uint8) 0x66)},
        {codeEditorDefaultTextColourId, text},
        {codeEditorLineNumberBackgroundId, highlightFill.withAlpha((uint8) 0x80)},
        {codeEditorLineNumberTextId, fill},

        {colourSelectorBackgroundColourId, widget},
        {colourSelectorLabelTextColourId, text},

        {keyMappingEditorBackgroundColourId, widget},
        {keyMappingEditorTextColourId, text},

        {FileSearchPathListComponent::backgroundColourId, menu},
        {FileChooserDialogBox::titleTextColourId, text},

        {SidePanel::backgroundColour, widget},
        {SidePanel::titleTextColour, text},
        {SidePanel::shadowBaseColour, widget.darker(0.4f)},
        {SidePanel::dismissButtonNormalColour, fill},
        {SidePanel::dismissButtonOverColour, fill.darker(0.4f)},
        {SidePanel::dismissButtonDownColour, fill.brighter(0.4f)},

        {FileBrowserComponent::currentPathBoxBackgroundColourId, menu},
        {FileBrowserComponent::currentPathBoxTextColourId, menuText},
        {FileBrowserComponent::currentPathBoxArrowColourId, menuText},
        {FileBrowserComponent::filenameBoxBackgroundColourId, menu},
        {FileBrowserComponent::filenameBoxTextColourId, menuText},
    };

    // Rows are applied in order, so a repeated id would keep the colour of its later row.
    for (const auto& [id, colour] : rows)
        setColour(id, colour);
}

//==============================================================================
void LookAndFeel_Tarn::drawScrollbar(Graphics& g, ScrollBar& scrollbar, int x, int y, int width, int height,
                                     bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                                     bool isMouseOver, bool)
{
    // The thumb fills the bar's breadth and runs thumbSize along it. For example, vertical with x
    // 0, width 8, start 40 and size 60 gives (0,40,8,60), reduced by 1 to (1,41,6,58).
    const Rectangle<int> thumb = isScrollbarVertical ? Rectangle<int>(x, thumbStartPosition, width, thumbSize)
                                                     : Rectangle<int>(thumbStartPosition, y, thumbSize, height);
    // The thumb brightens by 0.1 on hover. The unnamed last flag is not used.
    const Colour c = scrollbar.findColour(ScrollBar::thumbColourId);
    g.setColour(isMouseOver ? c.brighter(0.1f) : c);
    g.fillRoundedRectangle(thumb.reduced(1).toFloat(), 2.0f);
}

//==============================================================================
void LookAndFeel_Tarn::drawButtonBackground(Graphics& g, Button& button, const Colour& backgroundColour,
                                            bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // The half-pixel inset puts the 1-pixel stroke of the joined case on pixel centres.
    const auto bounds = button.getLocalBounds().toFloat().reduced(0.5f, 0.5f);

    // Focus makes the colour more saturated (×1.3); without focus it is slightly duller (×0.9).
    // Disabled buttons get half alpha. A pressed button contrasts more (0.2) than a hovered one
    // (0.05).
    auto baseColour = backgroundColour.withMultipliedSaturation(button.hasKeyboardFocus(true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha(button.isEnabled() ? 1.0f : 0.5f);
    if (shouldDrawButtonAsDown || shouldDrawButtonAsHighlighted)
        baseColour = baseColour.contrasting(shouldDrawButtonAsDown ? 0.2f : 0.05f);

    // The outline reads the combo-box id, which the colour table sets to the theme outline.
    const Colour outline = button.findColour(ComboBox::outlineColourId);

    // Buttons in a row round their outer ends only; a top or bottom join
    // leaves the button square.
    const bool joinedLeft = button.isConnectedOnLeft();
    const bool joinedRight = button.isConnectedOnRight();
    if (joinedLeft || joinedRight)
    {
        // A side joined to a neighbour keeps square corners. For example, a button joined only on
        // the left rounds just its top-right and bottom-right corners.
        const float cornerSize = 6.0f;
        Path path;
        path.addRoundedRectangle(bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(), cornerSize,
                                 cornerSize, ! joinedLeft, ! joinedRight, ! joinedLeft, ! joinedRight);
        g.setColour(baseColour);
        g.fillPath(path);
        g.setColour(outline);
        g.strokePath(path, PathStrokeType(1.0f));
        return;
    }

    g.setColour(baseColour);
    g.fillRect(bounds);
    // On whole pixels, so the line is one crisp pixel like the joined case's.
    g.setColour(outline);
    g.drawRect(button.getLocalBounds(), 1);
}

Font LookAndFeel_Tarn::getTextButtonFont(TextButton&, int) { return sharedFont(); }

void LookAndFeel_Tarn::drawToggleButton(Graphics& g, ToggleButton& button, bool shouldDrawButtonAsHighlighted,
                                        bool shouldDrawButtonAsDown)
{
    // The framework's tick size; the text takes the shared font.
    const float fontSize = jmin(15.0f, (float) button.getHeight() * 0.75f);
    const float tickWidth = fontSize * 1.1f;

    drawTickBox(g, button, 4.0f, ((float) button.getHeight() - tickWidth) * 0.5f, tickWidth, tickWidth,
                button.getToggleState(), button.isEnabled(), shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);

    g.setColour(button.findColour(ToggleButton::textColourId));
    g.setFont(sharedFont());
    // Disabled text draws at half opacity on top of the text colour.
    if (! button.isEnabled())
        g.setOpacity(0.5f);

    // The text begins 10 pixels past the rounded tick width (the tick itself starts at x 4), keeps
    // 2 pixels free on the right, and wraps onto at most 10 lines.
    g.drawFittedText(button.getButtonText(),
                     button.getLocalBounds().withTrimmedLeft(roundToInt(tickWidth) + 10).withTrimmedRight(2),
                     Justification::centredLeft, 10);
}

//==============================================================================
void LookAndFeel_Tarn::drawProgressBar(Graphics& g, ProgressBar& progressBar, int width, int height,
                                       double progress, const String& textToShow)
{
    // The framework's stripes step by a multiple of the height and take the
    // time modulo it: an empty bar would divide by zero.
    if (width <= 0 || height <= 0 || progressBar.getWidth() <= 0 || progressBar.getHeight() <= 0)
        return;
    LookAndFeel_V4::drawProgressBar(g, progressBar, width, height, progress, textToShow);
}

//==============================================================================
void LookAndFeel_Tarn::drawDocumentWindowTitleBar(DocumentWindow& window, Graphics& g, int w, int h,
                                                  int titleSpaceX, int titleSpaceW, const Image* icon,
                                                  bool drawTitleTextOnLeft)
{
    // A collapsed title bar gets no fill and no text.
    if (w <= 0 || h <= 0)
        return;

    // The fill comes straight from the scheme, not from a colour id, so a background colour set on
    // the window does not change it.
    g.setColour(themeScheme.getUIColour(UI::widgetBackground));
    g.fillAll();

    const Font font = sharedFont();
    g.setFont(font);

    // The width covers the title plus the icon's room, capped at titleSpaceW. For example, a
    // 100-pixel title with a 32×32 icon at font height 16 gives iconW 32×16/32+4 = 20, so 120.
    int textW = font.getStringWidth(window.getName());
    int iconW = 0;
    int iconH = 0;
    // A zero-height icon is skipped, so iconW stays 0 and the division never sees a zero height.
    if (icon != nullptr && icon->getHeight() > 0)
    {
        iconH = static_cast<int>(font.getHeight());
        iconW = icon->getWidth() * iconH / icon->getHeight() + 4;
    }

    textW = jmin(titleSpaceW, textW + iconW);
    // Centred titles are centred across the whole bar width w, not the title space. They are then
    // pushed right to titleSpaceX and, by the next check, pulled left so they end at the space's
    // right edge.
    int textX = drawTitleTextOnLeft ? titleSpaceX : jmax(titleSpaceX, (w - textW) / 2);
    if (textX + textW > titleSpaceX + titleSpaceW)
        textX = titleSpaceX + titleSpaceW - textW;

    if (iconW > 0)
    {
        // An inactive window draws its icon at 60% opacity.
        g.setOpacity(window.isActiveWindow() ? 1.0f : 0.6f);
        g.drawImageWithin(*icon, textX, (h - iconH) / 2, iconW, iconH, RectanglePlacement::centred, false);
        // The text starts after the icon, so its width loses the icon's share.
        textX += iconW;
        textW -= iconW;
    }

    // A text colour set on the window or on this look-and-feel wins; otherwise the scheme's
    // default text colour is used.
    if (window.isColourSpecified(DocumentWindow::textColourId) || isColourSpecified(DocumentWindow::textColourId))
        g.setColour(window.findColour(DocumentWindow::textColourId));
    else
        g.setColour(themeScheme.getUIColour(UI::defaultText));

    // The title is drawn with an ellipsis if it is still too wide for textW.
    g.drawText(window.getName(), textX, 0, textW, h, Justification::centredLeft, true);
}

Button* LookAndFeel_Tarn::createDocumentWindowButton(int buttonType)
{
    // All buttons share one glyph colour. Their shapes are lines in a unit square, stroked 0.15 of
    // its side thick.
    const Colour glyph(LookAndFeel_Tarn_DocumentWindowButton::glyphArgb);
    const float thickness = 0.15f;
    Path shape;

    switch (buttonType)
    {
    case DocumentWindow::closeButton:
        shape.addLineSegment({0.0f, 0.0f, 1.0f, 1.0f}, thickness);
        shape.addLineSegment({1.0f, 0.0f, 0.0f, 1.0f}, thickness);
        // Close and minimise pass one shape twice; only maximise passes a second, different shape.
        return new LookAndFeel_Tarn_DocumentWindowButton("close", glyph, shape, shape);

    case DocumentWindow::minimiseButton:
        shape.addLineSegment({0.0f, 0.5f, 1.0f, 0.5f}, thickness);
        return new LookAndFeel_Tarn_DocumentWindowButton("minimise", glyph, shape, shape);

    case DocumentWindow::maximiseButton:
    {
        shape.addLineSegment({0.5f, 0.0f, 0.5f, 1.0f}, thickness);
        shape.addLineSegment({0.0f, 0.5f, 1.0f, 0.5f}, thickness);

        Path fullScreen;
        // An open corner on a 0–100 grid plus a square offset to 45–145. This path is on a
        // different scale from the unit-square shapes.
        fullScreen.startNewSubPath(45.0f, 100.0f);
        fullScreen.lineTo(0.0f, 100.0f);
        fullScreen.lineTo(0.0f, 0.0f);
        fullScreen.lineTo(100.0f, 0.0f);
        fullScreen.lineTo(100.0f, 45.0f);
        fullScreen.addRectangle(45.0f, 45.0f, 100.0f, 100.0f);
        // The stroke's outline is written back into fullScreen, so the button gets a 30-unit-thick
        // filled shape rather than thin lines.
        PathStrokeType(30.0f).createStrokedPath(fullScreen, fullScreen);
        return new LookAndFeel_Tarn_DocumentWindowButton("maximise", glyph, shape, fullScreen);
    }

    default:
        // Any other button type returns null, so the caller gets no button for it.
        return nullptr;
    }
}

void LookAndFeel_Tarn::positionDocumentWindowButtons(DocumentWindow&, int titleBarX, int titleBarY, int titleBarW,
                                                     int titleBarH, Button* minimiseButton,
                                                     Button* maximiseButton, Button* closeButton,
                                                     bool positionTitleBarButtonsOnLeft)
{
    // Square buttons that fit below the title bar's top; a bar starting
    // below its own height leaves no room at all.
    const int size = jmax(0, jmin(titleBarH, titleBarH - titleBarY));
    const int step = positionTitleBarButtonsOnLeft ? size : -size;
    // On the right, the first button sits flush with the bar's right end and each later one steps
    // left by size.
    int x = positionTitleBarButtonsOnLeft ? titleBarX : titleBarX + titleBarW - size;

    // After the swap, the left side reads close, minimise, maximise from left to right, while the
    // right side reads minimise, maximise, close.
    if (positionTitleBarButtonsOnLeft)
        std::swap(minimiseButton, maximiseButton);

    for (Button* b : {closeButton, maximiseButton, minimiseButton})
    {
        // An absent button leaves no gap, because x only moves for the buttons that are placed.
        if (b == nullptr)
            continue;
        b->setBounds(x, titleBarY, size, size);
        x += step;
    }
}

//==============================================================================
Font LookAndFeel_Tarn::getPopupMenuFont() { return sharedFont(); }

Label* LookAndFeel_Tarn::createSliderTextBox(Slider& slider)
{
    // V4 would only recolour the text for its grey scheme, which the theme is not.
    return LookAndFeel_V2::createSliderTextBox(slider);
}

//==============================================================================
void LookAndFeel_Tarn::drawStretchableLayoutResizerBar(Graphics& g, int, int, bool, bool isMouseOver,
                                                       bool isMouseDragging)
{
    // The bar is invisible at rest and tinted with half-alpha default fill only while hovered or
    // dragged. Its size and orientation parameters are not used.
    if (isMouseOver || isMouseDragging)
        g.fillAll(themeScheme.getUIColour(UI::defaultFill).withAlpha((uint8) 0x80));
}

void LookAndFeel_Tarn::drawGroupComponentOutline(Graphics& g, int width, int height, const String& text,
                                                 const Justification& position, GroupComponent& group)
{
    // The label always gets a fixed 15-pixel band at the top, whatever the shared font's height.
    const float textH = 15.0f;
    const float indent = 3.0f;
    const float textEdgeGap = 4.0f;

    const Font f = sharedFont();

    const float x = indent;
    // The frame's top edge runs at the font ascent less 3. w and h clamp at 0, so a tiny group
    // gets an empty frame rather than negative sizes.
    const float y = f.getAscent() - 3.0f;
    const float w = jmax(0.0f, (float) width - x * 2.0f);
    const float h = jmax(0.0f, (float) height - y - indent);
    // The corner radius is 5 unless the frame is under 10 in either direction; for example, w 6
    // gives a radius of 3.
    const float cs = jmin(5.0f, w * 0.5f, h * 0.5f);
    const float cs2 = 2.0f * cs;

    // The label gap is the text width plus 4 on each side, limited to the straight top edge
    // between the corners; empty text leaves no gap. For example, width 200 gives w 194 and a gap
    // of at most 194 − 10 − 8 = 176.
    const float textW = text.isEmpty() ? 0.0f
                                       : jlimit(0.0f, jmax(0.0f, w - cs2 - textEdgeGap * 2.0f),
                                                (float) f.getStringWidth(text) + textEdgeGap * 2.0f);
    // Left placement starts one gap past the corner. Centred placement centres within the straight
    // span, and right placement mirrors the left.
    float textX = cs + textEdgeGap;
    if (position.testFlags(Justification::horizontallyCentred))
        textX = cs + (w - cs2 - textW) * 0.5f;
    else if (position.testFlags(Justification::right))
        textX = w - cs - textW - textEdgeGap;

    Path p;
    // The path starts at the gap's right end and runs clockwise round the frame back to the gap's
    // left end, so the label's span stays unstroked.
    p.startNewSubPath(x + textX + textW, y);
    p.lineTo(x + w - cs, y);
    // Each arc covers a quarter turn, with angles measured clockwise from twelve o'clock as the
    // framework's addArc takes them.
    p.addArc(x + w - cs2, y, cs2, cs2, 0, MathConstants<float>::halfPi);
    p.lineTo(x + w, y + h - cs);
    p.addArc(x + w - cs2, y + h - cs2, cs2, cs2, MathConstants<float>::halfPi, MathConstants<float>::pi);
    p.lineTo(x + cs, y + h);
    p.addArc(x, y + h - cs2, cs2, cs2, MathConstants<float>::pi, MathConstants<float>::pi * 1.5f);
    p.lineTo(x, y + cs);
    p.addArc(x, y, cs2, cs2, MathConstants<float>::pi * 1.5f, MathConstants<float>::twoPi);
    p.lineTo(x + textX, y);

    // A disabled group draws both its outline and its label at half alpha.
    const float alpha = group.isEnabled() ? 1.0f : 0.5f;
    g.setColour(group.findColour(GroupComponent::outlineColourId).withMultipliedAlpha(alpha));
    g.strokePath(p, PathStrokeType(1.0f));

    g.setColour(group.findColour(GroupComponent::textColourId).withMultipliedAlpha(alpha));
    g.setFont(f);
    // The label is centred within its gap in the top band and clipped with an ellipsis if the gap
    // is too narrow.
    g.drawText(text, roundToInt(x + textX), 0, roundToInt(textW), roundToInt(textH), Justification::centred, true);
}

void LookAndFeel_Tarn::drawTabButton(TabBarButton& button, Graphics& g, bool isMouseOver, bool isMouseDown)
{
    const Rectangle<int> activeArea(button.getActiveArea());
    const TabbedButtonBar::Orientation o = button.getTabbedButtonBar().getOrientation();
    const Colour bkg(button.getTabBackgroundColour());

    // The front (toggled) tab is flat. The others get a gradient that is brighter at the outer
    // edge.
    if (button.getToggleState())
    {
        g.setColour(bkg);
    }
    else
    {
        // From the tab's outer edge inwards.
        Point<int> p1, p2;
        switch (o)
        {
        case TabbedButtonBar::TabsAtBottom:
            p1 = activeArea.getBottomLeft();
            p2 = activeArea.getTopLeft();
            break;
        case TabbedButtonBar::TabsAtTop:
            p1 = activeArea.getTopLeft();
            p2 = activeArea.getBottomLeft();
            break;
        case TabbedButtonBar::TabsAtRight:
            p1 = activeArea.getTopRight();
            p2 = activeArea.getTopLeft();
            break;
        case TabbedButtonBar::TabsAtLeft:
            p1 = activeArea.getTopLeft();
            p2 = activeArea.getTopRight();
            break;
        }
        // The gradient runs from 0.1 brighter at p1 to 0.05 brighter at p2.
        g.setGradientFill(ColourGradient(bkg.brighter(0.1f), p1.toFloat(), bkg.brighter(0.05f), p2.toFloat(), false));
    }
    g.fillRect(activeArea);

    g.setColour(button.findColour(TabbedButtonBar::tabOutlineColourId));
    Rectangle<int> r(activeArea);
    // Every side gets a line except the one facing the content; for example, tabs at the top get
    // no bottom line. Each removeFrom also shrinks r, so later lines do not redraw the corners.
    if (o != TabbedButtonBar::TabsAtBottom)
        g.fillRect(r.removeFromTop(1));
    if (o != TabbedButtonBar::TabsAtTop)
        g.fillRect(r.removeFromBottom(1));
    if (o != TabbedButtonBar::TabsAtRight)
        g.fillRect(r.removeFromLeft(1));
    if (o != TabbedButtonBar::TabsAtLeft)
        g.fillRect(r.removeFromRight(1));

    // Text alpha is 1 on hover or press, 0.8 at rest and 0.3 when disabled, over a colour that
    // contrasts with the tab background.
    const float alpha = button.isEnabled() ? ((isMouseOver || isMouseDown) ? 1.0f : 0.8f) : 0.3f;
    Colour col(bkg.contrasting().withMultipliedAlpha(alpha));
    // A text colour set on the bar wins over one set on this look-and-feel; if neither is set, the
    // contrasting colour stays.
    if (auto* bar = button.findParentComponentOfClass<TabbedButtonBar>())
    {
        const auto colourId =
            button.isFrontTab() ? TabbedButtonBar::frontTextColourId : TabbedButtonBar::tabTextColourId;
        if (bar->isColourSpecified(colourId))
            col = bar->findColour(colourId);
        else if (isColourSpecified(colourId))
            col = findColour(colourId);
    }

    const Rectangle<float> area(button.getTextArea().toFloat());
    float length = area.getWidth();
    float depth = area.getHeight();
    // On vertical bars the text runs along the height, so length and depth swap before layout.
    if (button.getTabbedButtonBar().isVertical())
        std::swap(length, depth);

    TextLayout textLayout;
    layoutTabText(button, length, col, textLayout);

    AffineTransform t;
    switch (o)
    {
    case TabbedButtonBar::TabsAtLeft:
        // Left tabs read bottom to top: the text turns a quarter anticlockwise with its origin at
        // the text area's bottom-left. Right tabs turn clockwise with their origin at the
        // top-right.
        t = t.rotated(MathConstants<float>::pi * -0.5f).translated(area.getX(), area.getBottom());
        break;
    case TabbedButtonBar::TabsAtRight:
        t = t.rotated(MathConstants<float>::pi * 0.5f).translated(area.getRight(), area.getY());
        break;
    case TabbedButtonBar::TabsAtTop:
    case TabbedButtonBar::TabsAtBottom:
        t = t.translated(area.getX(), area.getY());
        break;
    }
    g.addTransform(t);
    // The text is drawn in the transformed space, so its box is length by depth at the origin.
    textLayout.draw(g, Rectangle<float>(length, depth));
}

Font LookAndFeel_Tarn::getTabButtonFont(TabBarButton&, float) { return sharedFont(); }

void LookAndFeel_Tarn::drawCallOutBoxBackground(CallOutBox& box, Graphics& g, const Path& path, Image& cachedImage)
{
    // An empty box cannot back an image, so nothing is drawn.
    if (box.getWidth() <= 0 || box.getHeight() <= 0)
        return;

    // The caller keeps cachedImage, so the shadow is rendered only while that image is null and is
    // reused on later paints.
    if (cachedImage.isNull())
    {
        cachedImage = {Image::ARGB, box.getWidth(), box.getHeight(), true};
        Graphics g2(cachedImage);
        // The shadow is black at 0xb2 alpha, with radius 8, offset 2 pixels down.
        DropShadow(Colours::black.withAlpha((uint8) 0xb2), 8, {0, 2}).drawForPath(g2, path);
    }

    // Opaque black gives the shadow image full opacity when drawImageAt draws it.
    g.setColour(Colours::black);
    g.drawImageAt(cachedImage, 0, 0);

    // The body and its 2-pixel border use theme colours at 0xcc alpha, so the shadow underneath
    // shows slightly through.
    g.setColour(themeScheme.getUIColour(UI::widgetBackground).withAlpha((uint8) 0xcc));
    g.fillPath(path);
    g.setColour(themeScheme.getUIColour(UI::outline).withAlpha((uint8) 0xcc));
    g.strokePath(path, PathStrokeType(2.0f));
}

} // namespace juce
