#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace tarn::desktop
{

// The installed font families, without hidden ones (names that begin with
// "."). The list comes from the framework unless a test installed a source.
juce::StringArray installedFontFamilies();

// Replaces the framework's list (an empty function restores it).
void setFontFamilySource(std::function<juce::StringArray()> source);

} // namespace tarn::desktop
