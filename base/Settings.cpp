#include "base/Settings.h"

namespace tarn
{

namespace
{
const Settings& defaults()
{
    static const Settings s;
    return s;
}
ServiceSlot<const Settings> slot{defaults};
} // namespace

ServiceSlot<const Settings>& settingsSlot() { return slot; }

const Settings& settings() { return slot.get(); }

} // namespace tarn
