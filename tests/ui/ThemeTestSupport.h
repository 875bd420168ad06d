#pragma once

// Shared by the look-and-feel tests and the gallery program.
#include "ui/Fonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace tarn::test
{

// Makes applicationFont from the Roboto Bold file the product embeds
// (TARN_ROBOTO_BOLD_FILE, set by the build), at the product's height.
// Returns false when the file cannot be read.
inline bool makeApplicationFontFromRoboto()
{
    juce::MemoryBlock data;
    if (! juce::File(TARN_ROBOTO_BOLD_FILE).loadFileAsData(data) || data.getSize() == 0)
        return false;
    applicationTypeface = juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    if (applicationTypeface == nullptr)
        return false;
    applicationFont = std::make_unique<juce::Font>(juce::Font(applicationTypeface).withHeight(tarn::fonts::height));
    return true;
}

inline std::uint32_t argbAt(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y).getARGB(); }

// Every channel within the tolerance.
inline bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getAlpha() - b.getAlpha()) <= tolerance && std::abs(a.getRed() - b.getRed()) <= tolerance
           && std::abs(a.getGreen() - b.getGreen()) <= tolerance && std::abs(a.getBlue() - b.getBlue()) <= tolerance;
}

// A call-out box round a content of the given size, inside a parent of its
// own (so it stays off the desktop), drawn through the look-and-feel.
struct ThemedCallOut
{
    ThemedCallOut(juce::LookAndFeel& lf, int contentW, int contentH)
    {
        parent.setSize(600, 400);
        content.setSize(contentW, contentH);
        box = std::make_unique<juce::CallOutBox>(content, juce::Rectangle<int>(100, 100, 20, 20), &parent);
        box->setLookAndFeel(&lf);
    }
    ~ThemedCallOut() { box->setLookAndFeel(nullptr); }

    juce::Component parent, content;
    std::unique_ptr<juce::CallOutBox> box;
};

inline bool haveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && d[0] != '\0';
}

} // namespace tarn::test
