#pragma once

#include <cstdint>

class CMixerAPI;

// The record through which the Rook's registers are read and written.
struct RookAdapter
{
    CMixerAPI* mixer = nullptr; // borrowed: the driver connection of the scan
    uint16_t adapterIndex = 0;
};

// The Rook's register (13, b) through its adapter; false when the adapter
// has no connection or the read fails.
bool readRookRegister(const RookAdapter& adapter, uint32_t b, uint32_t& value);

// The Rook's serial number word, read through its adapter's block-13
// registers; kSerialInvalid when the adapter has no connection or the Rook
// holds no serial number.
uint32_t readRookSerialNumber(const RookAdapter& adapter);

namespace tarn::device
{

// What the scan reads of the Rook's own registers; a failed read of a date
// byte gives 0xFF.
struct RookIdentity
{
    uint8_t dateHigh = 0xFF;
    uint8_t dateLow = 0xFF;
    uint32_t serialNumber = 0;
    bool promSelectRead = false;
    uint32_t promSelect = 0;
};
RookIdentity readRookIdentity(const RookAdapter& adapter);

} // namespace tarn::device
