#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>

// The process-wide typefaces and fonts. The application makes them at
// start-up, before anything draws, and releases them in its shutdown; they
// are read on the message thread only.

// Made once per process from the font files carried in the program.
extern juce::Typeface::Ptr applicationTypeface; // Roboto Bold
extern juce::Typeface::Ptr hebrewTypeface;      // Noto Sans Hebrew Bold

// Height 16. applicationFont and hebrewFont exist while the application
// runs; the other three only when the user's language needs them and an
// installed family was found.
extern std::unique_ptr<juce::Font> applicationFont;
extern std::unique_ptr<juce::Font> hebrewFont;
extern std::unique_ptr<juce::Font> japaneseFont;
extern std::unique_ptr<juce::Font> chineseFont;
extern std::unique_ptr<juce::Font> koreanFont;

namespace tarn::fonts
{

constexpr float height = 16.0f;

// Getters that never dereference an absent font: applicationFont, or the
// framework's bold sans-serif of the same height.
juce::Font application();
// The given font, or application() when it is absent.
juce::Font orApplication(const std::unique_ptr<juce::Font>& font);

// Releases the five fonts (absent afterwards).
void releaseFonts();
// Releases the fonts and the two typefaces.
void releaseAll();

} // namespace tarn::fonts
