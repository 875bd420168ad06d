#pragma once

#include "device/MidiInterface.h"

#include <cstdint>

// One Weft device of the maker, as the Weft transport keeps it per
// connection. Plain data: the application reads copies and writes only the
// card fields, through CWeftTransport, so no library header reaches it.
struct WeftDeviceRecord
{
    char name[32] = {};
    char targetName[32] = {};
    char model[32] = {};
    uint8_t instanceDeviceId[8] = {};
    uint16_t instanceProcessId = 0;
    uint32_t primaryAddress = 0;   // IPv4, network order; 0 = none yet
    uint32_t secondaryAddress = 0; // IPv4, network order; 0 = none yet
    uint8_t weftMajor = 0;
    uint8_t weftMinor = 0;
    uint16_t weftPatch = 0;
    uint32_t weftBuild = 0;
    uint8_t versionsId[8] = {};
    uint8_t secondMajor = 0;
    uint8_t secondMinor = 0;
    uint16_t secondPatch = 0;
    uint32_t secondBuild = 0;
    char deviceText[32] = {};
    uint32_t deviceValue = 0;
    uint8_t deviceValueByte = 0;
    uint8_t cardCode = 0; // 21 for a DI-RUZEZ card
    uint8_t cardPcbRevision = 0;
    uint8_t fpgaHigh = 0;
    uint8_t fpgaLow = 0;
    uint8_t moduleFlags = 0;
    int32_t packetsInFlight = 0;
    bool addressesResolved = false;
    bool alternatePort = false;
    bool deviceValuesReceived = false;
    bool versionQueryPending = false;
    bool compatibilityJudged = false;
    bool openFailed = false;
};

// The Weft transport as the application sees it: the contract plus the
// device records and the firmware compatibility rule.
class CWeftTransport : public CMidiInterface
{
public:
    static constexpr uint16_t kMaxRecords = 16;

    // A copy of the record of a connection (index < count); false otherwise.
    virtual bool GetRecord(uint16_t index, WeftDeviceRecord& out) = 0;
    // Writes what the application learnt of the device's host card.
    virtual bool SetCardInfo(uint16_t index, uint8_t cardCode, uint8_t pcbRevision, uint8_t fpgaHigh,
                             uint8_t fpgaLow, uint8_t moduleFlags) = 0;
    // False only when it has just decided to warn of the one bad pairing of
    // DI-RUZEZ FPGA and Weft firmware (the warning is posted, not shown here).
    virtual bool CheckFirmwareCompatibility(uint16_t index) = 0;
};
