#pragma once

#include "device/families/DeviceCodes.h"
#include "device/families/FamilyTable.h"

#include <juce_core/juce_core.h>

#include <cstdint>

// How the maker's devices say who they are: family codes, the serial-number
// word and its text form, the firmware-date word and the display names of
// product, card and adapter codes. One definition for the application, the
// simulated devices and the tests.

// The family codes and row kinds as plain bytes, for the register compares
// of the device layer, the simulators and the tests; the family table
// (device/families/FamilyTable.h) names them and holds their traits.
enum : uint8_t
{
    FAMILY_DE_VAR = tarn::device::code(tarn::device::Family::deVar),
    FAMILY_RO_ZORI = tarn::device::code(tarn::device::Family::roZori),
    FAMILY_DI_DI = tarn::device::code(tarn::device::Family::diDi),
    FAMILY_DI_RUZEZ = tarn::device::code(tarn::device::Family::diRuzez),
    FAMILY_DU_DI3 = tarn::device::code(tarn::device::Family::duDi3),
    FAMILY_UNNAMED_23 = tarn::device::code(tarn::device::Family::unnamed23),
    FAMILY_DE_ZE = tarn::device::code(tarn::device::Family::deZe),
    FAMILY_VO_DO = tarn::device::code(tarn::device::Family::voDo),
    FAMILY_CANTOR16 = tarn::device::code(tarn::device::Family::cantor16),
    FAMILY_CANTOR8 = tarn::device::code(tarn::device::Family::cantor8),
    FAMILY_DGX40E = tarn::device::code(tarn::device::Family::dgx40e),
    FAMILY_DUMA = tarn::device::code(tarn::device::Family::duma),
    FAMILY_VE_DER = tarn::device::code(tarn::device::Family::veDer),
    FAMILY_M48 = tarn::device::code(tarn::device::Family::m48),
    FAMILY_CANTORK = tarn::device::code(tarn::device::Family::cantorK),
    FAMILY_ROOK = tarn::device::code(tarn::device::Family::rook),
};

enum : uint8_t
{
    ROW_KIND_PCI_EXPRESS = tarn::device::code(tarn::device::RowKind::pciExpress),
    ROW_KIND_DRIVER_MIDI = tarn::device::code(tarn::device::RowKind::driverMidi),
    ROW_KIND_MIDI_PORT = tarn::device::code(tarn::device::RowKind::midiPort),
    ROW_KIND_WEFT = tarn::device::code(tarn::device::RowKind::weft),
    ROW_KIND_OTHER = tarn::device::code(tarn::device::RowKind::other),
};

namespace tarn::device
{

// A serial-number word that holds no serial number, and one whose read failed
// or that the device reports as never programmed.
constexpr uint32_t kSerialNone = 0;
constexpr uint32_t kSerialInvalid = 0xFFFFFFFFu;

// The serial-number word: product or model code in bits 24-31, field A's
// bits 0-3 in bits 20-23 and its bits 4-5 in bits 18-19, field B's low six
// bits in bits 12-17, and the number's low twelve bits in bits 0-11.
uint32_t composeSerialNumber(uint32_t product, uint32_t fieldA, uint32_t fieldB, uint32_t number);

// The serial-number word of the ten characters of its text form: characters
// 1-2 as hexadecimal into bits 24-31; 3-4 as decimal v, (v & 0xF) into bits
// 20-23 and (v & 0x30) into bits 18-19; 5-6 as decimal, low six bits into
// bits 12-17; 7-10 as decimal, low twelve bits into bits 0-11. Each field
// reads its leading digits only; none, or absent characters, give 0.
uint32_t packSerialNumber(const juce::String& characters);

// A serial-number word from its register fields (B, A, number bits 0-7,
// number bits 8-11); kSerialInvalid when B is 0 or 255 (no serial programmed).
uint32_t serialFromRegisters(uint8_t model, uint8_t fieldB, uint8_t fieldA, uint8_t numberLow,
                             uint8_t numberHigh);

// The word's fields as composeSerialNumber takes them: A (6 bits), B (6 bits)
// and the 12-bit number.
uint32_t serialFieldA(uint32_t word);
uint32_t serialFieldB(uint32_t word);
uint32_t serialNumberField(uint32_t word);

// The word's text form "%02lx%02ld%02ld%04ld": product, A, B and number.
juce::String serialNumberText(uint32_t word);

// What a row shows for a serial number: its text form when the word is
// neither none nor invalid and its top byte is the row's model id; "-" else.
juce::String rowSerialNumberText(uint32_t word, uint8_t modelId);

// The year offset from 2000 that a firmware date word holds (0-127).
int firmwareDateYearOffset(uint32_t word);
// The month (bits 8-11) and day (bits 0-4) fields, not range-checked.
int firmwareDateMonth(uint32_t word);
int firmwareDateDay(uint32_t word);

// The display name of an 8-bit product or card code, or of a 16-bit
// compound code (product << 8 | card); "Unknown! [%04x]" for another code.
juce::String modelName(uint16_t code);

// The name of a PCI Express adapter kind as the driver reports it;
// "Unknown!" for another kind.
const char* adapterName(uint16_t kind);

} // namespace tarn::device
