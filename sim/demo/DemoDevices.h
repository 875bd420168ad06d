#pragma once

#include "sim/SimDriver.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tarn::demo
{

// The demonstration's devices behind a simulated audio driver: two PCI
// Express cards, a Rook, and two Thunderbolt-attached devices reached
// through the driver's MIDI tunnel (a Cantor 16 on a DI-DI card and a Duma
// on a DU-DI3 card).
std::unique_ptr<tarn::sim::SimDriver> makeDemoDriver();

// Writes the demonstration's firmware files into the support folder, each
// only when it is missing.
void writeDemoFirmwareLibrary(const juce::File& supportFolder);

} // namespace tarn::demo
