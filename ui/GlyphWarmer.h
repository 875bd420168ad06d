#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace tarn
{

// Loads the glyphs of a few typefaces ahead of their first use, a few on
// each tick of the message thread. The framework loads a system typeface's
// glyph with its kerning against the whole character map: a message box's
// first texts would otherwise hold the window for tens of milliseconds.
class GlyphWarmer final : private juce::Timer
{
public:
    // How one glyph is loaded; the framework's measure of the character by
    // default.
    using Load = std::function<void(const juce::Font&, juce::juce_wchar)>;

    // Each distinct typeface among fonts gets every character of characters,
    // at most perTick glyphs a tick, one tick every intervalMs.
    GlyphWarmer(const std::vector<juce::Font>& fonts, const juce::String& characters, int perTick,
                int intervalMs = 16, Load load = {});
    ~GlyphWarmer() override;

    // One tick's glyphs, at most perTick; false once all are loaded (the
    // timer has stopped).
    bool warmSome();
    bool finished() const { return typeface >= typefaces.size(); }

    // What a message box of the look-and-feel draws with, and the printable
    // ASCII characters its texts are made of.
    static std::vector<juce::Font> alertFonts(juce::LookAndFeel& lookAndFeel);
    static juce::String printableAscii();

private:
    void timerCallback() override;

    std::vector<juce::Font> typefaces; // one font per distinct typeface
    juce::String characters;
    size_t typeface = 0;
    int character = 0;
    int perTick;
    Load load;
};

} // namespace tarn
