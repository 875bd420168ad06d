/*
 * Serves the installed font family names from a replaceable source, which by default is the
 * framework's system typeface list, and filters out the hidden ones.
 */
#include "platform/desktop/FontFamilies.h"

namespace tarn::desktop
{

namespace
{
FontFamilySource& systemFamilies()
{
    static SystemFontFamilies s;
    return s;
}
tarn::ServiceSlot<FontFamilySource> slot{systemFamilies};
} // namespace

tarn::ServiceSlot<FontFamilySource>& fontFamilySourceSlot() { return slot; }

juce::StringArray installedFontFamilies()
{
    juce::StringArray visible;
    // Each call asks the slot's current source afresh, so a test's source takes effect at once.
    for (const auto& name : slot.get().families())
        if (! name.startsWithChar('.'))
            visible.add(name);
    return visible;
}

} // namespace tarn::desktop
