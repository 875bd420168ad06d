/*
 * Holds the run's settings in one service slot that falls back to a default-built value, and
 * defines read-only globals that each read one field of it.
 */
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

// Each read goes through settings(), so it sees whatever value is installed at that moment.
const tarn::SettingRead<bool, &tarn::Settings::createXml> optionCreateXml{};
const tarn::SettingRead<bool, &tarn::Settings::prom1> optionProm1{};
const tarn::SettingRead<bool, &tarn::Settings::prom2> optionProm2{};
const tarn::SettingRead<bool, &tarn::Settings::autoUpdate> optionAutoUpdate{};
const tarn::SettingRead<uint32_t, &tarn::Settings::serialNumber> optionSerialNumber{};
const tarn::SettingRead<uint32_t, &tarn::Settings::handOverTimeoutMs> optionHandOverTimeoutMs{};
