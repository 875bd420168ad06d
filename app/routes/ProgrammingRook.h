#pragma once

#include <cstdint>

// Whether the Rook job writes the command line's serial number first: only
// a serial number that the card can confirm (neither none nor invalid, the
// Rook's model id on top, a field B that does not read back as "none"),
// and only into a card that holds none.
bool rookSerialWriteWanted(uint32_t optionSerial, uint32_t rowSerial, uint8_t modelId);
