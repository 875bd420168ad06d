#pragma once

#include "device/DeviceIdentity.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The identity of remote devices and their expansion cards, derived from the
// register image a device sent when it was opened. Pure functions: the scan
// turns their results into rows, and tests feed them register images.
namespace tarn::app
{

// The release dates of firmware that reports no date of its own; 0 for a
// revision the tables do not list.
uint16_t cantorReleaseDate(uint8_t revisionHigh);
uint16_t dumaReleaseDate(uint8_t revisionHigh, uint8_t revisionLow);
uint16_t deZeReleaseDate(uint8_t revisionHigh, uint8_t revisionLow);
uint16_t diRuzezReleaseDate(uint8_t revisionHigh, uint8_t revisionLow);
uint16_t roZoriReleaseDate(uint8_t revisionHigh);
uint16_t deVarReleaseDate(uint8_t revisionHigh);

// The row kind of a remote device: the transport's interface type when it
// is 1, 2 or 3, else 5.
uint8_t remoteRowKind(int interfaceType);

// Module flags told to the Weft transport for a DI-RUZEZ card: 2, plus 1
// when the Weft module's model name begins with "Selvedge-3".
uint8_t weftModuleFlags(const char* moduleModel);

// The PROM choice of a device's own row from the command-line words.
uint8_t devicePromChoice(bool prom1, bool prom2);

// One row's identity. The name is either fixed, or a prefix followed by the
// model name of a compound id (model << 8 | card) that the caller looks up.
struct RowIdentity
{
    uint8_t familyId = 0;
    uint8_t modelId = 0;
    uint32_t serialNumber = 0;
    uint8_t revisionHigh = 0;
    uint8_t revisionLow = 0;
    uint32_t firmwareDate = 0;
    uint8_t pcbRevision = 0;
    uint8_t prom2Selected = 1;
    uint8_t promChoice = 1;
    juce::String name;
};

// What a DI-RUZEZ card on the Weft transport tells that transport's record
// of the connection.
struct WeftCardNote
{
    uint16_t index = 0;
    uint8_t cardPcbRevision = 0;
    uint8_t fpgaHigh = 0;
    uint8_t fpgaLow = 0;
};

struct RemoteRows
{
    std::vector<RowIdentity> rows; // the device's row first, then its card's and its module's
    bool hasWeftCard = false;      // a DI-RUZEZ row was made: tell the Weft transport
    WeftCardNote weftCard;
};

// Looks up a model name by compound id (model << 8 | card, or the model alone).
using ModelNamer = std::function<juce::String(uint16_t compoundId)>;

// The rows one remote device yields. image holds its registers (a register
// beyond its end reads 0); listedSerials are the serial numbers of the rows
// already listed: a device whose serial is among them yields no rows.
RemoteRows deriveRemoteRows(std::span<const uint8_t> image, uint8_t kind, uint16_t index,
                            std::span<const uint32_t> listedSerials, bool optionProm1, bool optionProm2,
                            const ModelNamer& modelName);

} // namespace tarn::app
