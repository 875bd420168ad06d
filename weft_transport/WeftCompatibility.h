#pragma once

// The one bad pairing of a DI-RUZEZ card's FPGA firmware with the Weft
// firmware of its Selvedge-3 module, as a pure rule over a device record.
// Who has been warned already is the application's to remember: it keeps
// one WarnedDevices for its run and hands it to each transport it makes.

#include "device/WeftTransport.h"

#include <juce_core/juce_core.h>

#include <mutex>
#include <set>
#include <string>

namespace tarn::weft
{

enum class Compatibility
{
    unknown,    // the FPGA or the Weft firmware is not known yet: not judged
    unaffected, // no Selvedge-3 module: judged, nothing to say
    compatible, // judged: the versions are logged
    warn,       // the bad pairing: the versions and the warning are logged
};

Compatibility judgeCompatibility(const WeftDeviceRecord& record);

// "DI-RUZEZ FPGA Version ...   Weft Firmware Version: ..." of the record.
juce::String compatibilityVersionsLine(const WeftDeviceRecord& record);

extern const char* const kCompatibilityWarning;

// The devices warned of, by name and instance id: a device is warned of
// once per run although the scan rebuilds its transport every 15 s while
// nothing is listed. Safe from any thread.
class WarnedDevices
{
public:
    // True the first time it is asked about this device.
    bool firstWarning(const WeftDeviceRecord& record);

private:
    std::mutex m_Lock;
    std::set<std::string> m_Devices;
};

} // namespace tarn::weft
