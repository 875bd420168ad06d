#pragma once

#include "app/library/FirmwareLibrary.h"

#include <cstdint>
#include <memory>

namespace tarn::test
{

// A firmware offer for a row of the family, made for PCB revision pcb.
inline std::unique_ptr<FirmwareEntry> makeOffer(uint8_t family, uint8_t high, uint8_t low, uint8_t pcb,
                                                const juce::String& date, uint8_t present)
{
    auto e = std::make_unique<FirmwareEntry>();
    e->deviceId = family;
    e->revHi = high;
    e->revLo = low;
    e->pcbRev = pcb;
    e->setDateText(date);
    e->present = present;
    return e;
}

} // namespace tarn::test
