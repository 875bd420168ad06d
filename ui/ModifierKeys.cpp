/*
 * Reports the held modifier keys from the framework's current modifier state, through a service
 * slot. The slot's default is a function-local static source, and tests can replace it with their
 * own.
 */
#include "ui/ModifierKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace tarn
{

namespace
{

class FrameworkModifierKeys final : public ModifierKeySource
{
public:
    uint8_t heldKeys() const override
    {
        const juce::ModifierKeys keys = juce::ModifierKeys::currentModifiers;
        // Shift, control and alt become flags 1, 2 and 4; shift held with alt gives 5.
        return static_cast<uint8_t>((keys.isShiftDown() ? shift : 0) | (keys.isCtrlDown() ? control : 0)
                                    | (keys.isAltDown() ? option : 0));
    }
};

ModifierKeySource& frameworkKeys()
{
    static FrameworkModifierKeys k;
    return k;
}
ServiceSlot<ModifierKeySource> slot{frameworkKeys};

} // namespace

ServiceSlot<ModifierKeySource>& modifierKeySlot() { return slot; }

const ModifierKeySource& modifierKeys() { return slot.get(); }

} // namespace tarn
