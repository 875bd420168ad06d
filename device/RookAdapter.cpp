// The Rook's identity through the block-13 registers of its adapter: the
// scan lists it with these, and its programming waits on the serial number.
#include "device/RookAdapter.h"

#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"

namespace
{

namespace rook = tarn::device::rook;

// One byte of block 13; a failed read gives the byte's substitute.
uint8_t rookByte(const RookAdapter& adapter, uint32_t b, uint8_t substitute)
{
    uint32_t value = 0;
    return readRookRegister(adapter, b, value) ? static_cast<uint8_t>(value & 0xFF) : substitute;
}

} // namespace

bool readRookRegister(const RookAdapter& adapter, uint32_t b, uint32_t& value)
{
    CMixerAPI* mixer = adapter.mixer;
    return mixer != nullptr && mixer->HasConnection(adapter.adapterIndex)
           && mixer->ReadRegister(adapter.adapterIndex, rook::kBlock, b, &value);
}

uint32_t readRookSerialNumber(const RookAdapter& adapter)
{
    if (adapter.mixer == nullptr || ! adapter.mixer->HasConnection(adapter.adapterIndex))
        return tarn::device::kSerialInvalid;
    const uint8_t fieldA = rookByte(adapter, rook::kSerialA, 0xFF);
    const uint8_t fieldB = rookByte(adapter, rook::kSerialB, 0xFF);
    const uint8_t numberLow = rookByte(adapter, rook::kSerialLow, 0xFF);
    const uint8_t numberHigh = rookByte(adapter, rook::kSerialHigh, 0x0F) & 0x0F;
    return tarn::device::serialFromRegisters(rook::kModelId, fieldB, fieldA, numberLow, numberHigh);
}

namespace tarn::device
{

RookIdentity readRookIdentity(const RookAdapter& adapter)
{
    RookIdentity id;
    id.dateHigh = rookByte(adapter, rook::kDateHigh, 0xFF);
    id.dateLow = rookByte(adapter, rook::kDateLow, 0xFF);
    id.serialNumber = readRookSerialNumber(adapter);
    id.promSelectRead = readRookRegister(adapter, rook::kPromSelect, id.promSelect);
    return id;
}

} // namespace tarn::device
