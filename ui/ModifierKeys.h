#pragma once

#include "base/Service.h"

#include <cstdint>

namespace tarn
{

// The keyboard's held modifier keys as flags, read where a held key changes
// what a button does; tests install their own source.
class ModifierKeySource
{
public:
    enum : uint8_t
    {
        shift = 1,
        control = 2,
        option = 4,
    };

    virtual ~ModifierKeySource() = default;
    // The flags of the keys held now.
    virtual uint8_t heldKeys() const = 0;
};

// The framework's current modifier state unless a test installed another.
ServiceSlot<ModifierKeySource>& modifierKeySlot();
const ModifierKeySource& modifierKeys();

// Installs a source for the life of a scope, then restores the previous one.
class ScopedModifierKeys : public ScopedService<ModifierKeySource>
{
public:
    explicit ScopedModifierKeys(ModifierKeySource& s) : ScopedService<ModifierKeySource>(modifierKeySlot(), s) {}
};

} // namespace tarn
