#pragma once

#include "sim/SimDriver.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tarn::demo
{

// The demonstration's devices behind a simulated audio driver: two PCI
// Express cards, a Rook, and two Thunderbolt-attached devices reached
// through the driver's MIDI tunnel (a Cantor 16 on a DI-DI card and a Duma
// on a DU-DI3 card), and two more on DI-DI cards that carry an expansion
// card or module of their own (a Cantor 8 with a DE-ZE card, a Cantor(k)
// with a DE-VAR module). The MIDI-attached devices program what they are
// sent (their own model); every card and the Rook have the simulated
// card and firmware controller that program the image they are handed.
// Its cards, the Rook and the devices on its tunnels keep time on clock.
std::unique_ptr<tarn::sim::SimDriver> makeDemoDriver(tarn::Clock& clock = tarn::clock());

// Writes the demonstration's firmware files into the support folder, each
// only when it is missing.
void writeDemoFirmwareLibrary(const juce::File& supportFolder);

} // namespace tarn::demo
