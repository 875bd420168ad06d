#pragma once

#include "app/rows/RemoteIdentity.h"

#include <cstdint>
#include <optional>

// The identity of a PCI Express adapter's row, derived from the registers
// the scan read through the driver. A pure function, like the remote rows':
// the scan reads, this decides, and tests feed it register values.
namespace tarn::app
{

// Adapter kinds the scan treats specially.
constexpr uint16_t kAdapterKindRook = ADAPTER_ROOK;
constexpr uint16_t kAdapterKindDumaTb = ADAPTER_DUMA_TB;

// What the scan read of one adapter. A failed read counts as 0; a failed
// read of a Rook byte gives that byte's substitute (0xFF for the date).
struct PcieRegisters
{
    uint16_t kind = 0;
    uint16_t adapterIndex = 0;
    uint16_t reportedIndex = 0; // the driver's own index (selector 3), or adapterIndex
    uint32_t serialNumber = 0;  // (244, 0)
    uint32_t revision = 0;      // (242, 0)
    uint32_t date = 0;          // (243, 0)
    uint32_t pcb = 0;           // (241, 0)
    uint32_t miStat = 0;        // (218, 0)

    // The Rook only: its own block-13 registers.
    uint8_t rookDateHigh = 0xFF;      // (13, 8)
    uint8_t rookDateLow = 0xFF;       // (13, 7)
    uint32_t rookSerialNumber = 0;    // from its serial fields (readRookSerialNumber)
    bool rookPromSwitchRead = false;  // (13, 5) could be read
    uint32_t rookPromSwitch = 0;
};

struct PcieRow
{
    RowIdentity identity;
    uint8_t progState = 0;    // MISTAT bits 8-9
    uint8_t progProgress = 0; // MISTAT bits 10-12
    bool rook = false;
    // A Duma-TB whose firmware is older than 6.5: its MIDI tunnel is not used.
    bool oldDumaTbFirmware = false;
};

// The row's name: "n: <adapter>" for a card of its own (n from the driver's
// index, at most 79 characters), "n: <card> in <host>" for a card in a host.
juce::String adapterRowName(uint16_t kind, uint16_t adapterIndex, uint16_t reportedIndex);

// The row of an adapter of an accepted kind; nothing for another kind.
std::optional<PcieRow> derivePcieRow(const PcieRegisters& registers, bool optionProm1, bool optionProm2);

} // namespace tarn::app
