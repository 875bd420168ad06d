#pragma once

#include "base/Service.h"

#include <cstdint>

namespace tarn
{

// The settings of one run: made once at start-up from the command line and
// never changed after; the catalogue reader, the scan, the row status and
// the job monitor read them.
struct Settings
{
    bool createXml = false;
    bool prom1 = false;
    bool prom2 = false;
    bool autoUpdate = false;
    uint32_t serialNumber = 0; // 0 = none given

    // How long a device that finishes an update on its own may go without
    // any change of its programming phase, error and progress before the
    // job is given up as failed (milliseconds).
    uint32_t handOverTimeoutMs = 10 * 60 * 1000;

    bool operator==(const Settings&) const = default;
};

// The run's settings: the defaults until the application (or a test)
// installs its value.
ServiceSlot<const Settings>& settingsSlot();
const Settings& settings();

// Holds a value and installs it for the life of the scope; the application
// makes one at start, a test one per case. Scopes nest.
class ScopedSettings
{
public:
    explicit ScopedSettings(const Settings& s) : value(s), scope(settingsSlot(), value) {}

    ScopedSettings(const ScopedSettings&) = delete;
    ScopedSettings& operator=(const ScopedSettings&) = delete;

private:
    const Settings value;
    ScopedService<const Settings> scope;
};

// One field of the installed settings under the name it had when the
// settings were globals: reads as the value, cannot be written.
template <typename T, T Settings::*field>
struct SettingRead
{
    operator T() const { return settings().*field; }
};

} // namespace tarn

extern const tarn::SettingRead<bool, &tarn::Settings::createXml> optionCreateXml;
extern const tarn::SettingRead<bool, &tarn::Settings::prom1> optionProm1;
extern const tarn::SettingRead<bool, &tarn::Settings::prom2> optionProm2;
extern const tarn::SettingRead<bool, &tarn::Settings::autoUpdate> optionAutoUpdate;
extern const tarn::SettingRead<uint32_t, &tarn::Settings::serialNumber> optionSerialNumber;
extern const tarn::SettingRead<uint32_t, &tarn::Settings::handOverTimeoutMs> optionHandOverTimeoutMs;
