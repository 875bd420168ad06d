/*
 * Judges a device record against the one bad pairing of DI-RUZEZ FPGA and Selvedge-3 Weft
 * firmware, formats its versions for the log, and keys each warned device by name and instance so
 * that it is warned only once.
 */
#include "weft_transport/WeftCompatibility.h"

#include "base/Log.h"

#include <cstring>

namespace tarn::weft
{

const char* const kCompatibilityWarning =
    "Tarn DI-RUZEZ FPGA Firmware 1.2 and Selvedge-3 Weft Firmware 4.3.0.6 should not be used together.\n\n"
    "Please downgrade the Selvedge-3 Weft Firmware to 4.2.7.7 before proceeding.\n\n"
    "Once the DI-RUZEZ FPGA Firmware is updated to 1.3, then update the Selvedge-3 to Firmware 4.3.0.6.";

Compatibility judgeCompatibility(const WeftDeviceRecord& r)
{
    // A zero FPGA high byte or Weft major means the version has not been reported yet, so nothing
    // is judged.
    if (r.fpgaHigh == 0 || r.weftMajor == 0)
        return Compatibility::unknown;
    if (std::strncmp(r.model, "Selvedge-3", 10) != 0)
        return Compatibility::unaffected;
    if (r.weftMajor == 4 && r.weftMinor == 2 && r.weftPatch == 7 && r.weftBuild == 7)
        return Compatibility::compatible;
    if (r.fpgaHigh == 1 && r.fpgaLow == 2 && r.weftMajor == 4 && r.weftMinor == 3 && r.weftPatch == 0 &&
        r.weftBuild == 6)
        return Compatibility::warn;
    return Compatibility::compatible;
}

juce::String compatibilityVersionsLine(const WeftDeviceRecord& r)
{
    return tarn::format("DI-RUZEZ FPGA Version %u.%u   Weft Firmware Version: %u.%u.%u.%u", r.fpgaHigh, r.fpgaLow,
                        r.weftMajor, r.weftMinor, r.weftPatch, r.weftBuild);
}

bool WarnedDevices::firstWarning(const WeftDeviceRecord& r)
{
    // The key is the name up to its NUL, then a NUL so that a name cannot run into the id bytes,
    // then the raw instance device id and process id; insert's second value tells whether the key
    // is new.
    std::string key(r.name, strnlen(r.name, sizeof(r.name)));
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(r.instanceDeviceId), sizeof(r.instanceDeviceId));
    key.append(reinterpret_cast<const char*>(&r.instanceProcessId), sizeof(r.instanceProcessId));
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Devices.insert(key).second;
}

} // namespace tarn::weft
