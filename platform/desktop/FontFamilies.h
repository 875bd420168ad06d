#pragma once

#include "base/Service.h"

#include <juce_graphics/juce_graphics.h>

namespace tarn::desktop
{

// Where the names of the installed font families come from.
class FontFamilySource
{
public:
    virtual ~FontFamilySource() = default;
    virtual juce::StringArray families() = 0;
};

// The framework's list of the system's typefaces.
class SystemFontFamilies final : public FontFamilySource
{
public:
    juce::StringArray families() override { return juce::Font::findAllTypefaceNames(); }
};

// The process-wide source; the system one unless a test installed another.
tarn::ServiceSlot<FontFamilySource>& fontFamilySourceSlot();

class ScopedFontFamilySource : public tarn::ScopedService<FontFamilySource>
{
public:
    explicit ScopedFontFamilySource(FontFamilySource& s) : tarn::ScopedService<FontFamilySource>(fontFamilySourceSlot(), s) {}
};

// The installed font families, without hidden ones (names that begin with
// ".").
juce::StringArray installedFontFamilies();

} // namespace tarn::desktop
