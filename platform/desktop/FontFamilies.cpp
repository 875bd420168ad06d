#include "platform/desktop/FontFamilies.h"

namespace tarn::desktop
{

namespace
{
// Set and read on the message thread only.
std::function<juce::StringArray()>& source()
{
    static std::function<juce::StringArray()> s;
    return s;
}
} // namespace

juce::StringArray installedFontFamilies()
{
    const juce::StringArray all = source() ? source()() : juce::Font::findAllTypefaceNames();
    juce::StringArray visible;
    for (const auto& name : all)
        if (! name.startsWithChar('.'))
            visible.add(name);
    return visible;
}

void setFontFamilySource(std::function<juce::StringArray()> s) { source() = std::move(s); }

} // namespace tarn::desktop
