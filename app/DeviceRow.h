#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CMixerAPI;
class CMidiDevice;
struct FirmwareEntry;

// The record through which the Rook's registers are read and written.
struct RookAdapter
{
    CMixerAPI* mixer = nullptr; // borrowed: the main component's mixer
    uint16_t adapterIndex = 0;
};

// One listed device, expansion card or module. The scan fills the identity
// fields; the row widgets are made by addDevice. The row never owns the
// device or the mixer.
struct DeviceRow
{
    // Row kinds: a PCI Express adapter, or the transport kind of a remote device.
    static constexpr uint8_t kindPciExpress = 0;
    static constexpr uint8_t kindOther = 5;

    static constexpr uint32_t serialNone = 0;
    static constexpr uint32_t serialInvalid = 0xFFFFFFFFu;

    uint8_t kind = kindPciExpress;
    CMixerAPI* mixer = nullptr;              // PCI Express rows only
    std::unique_ptr<RookAdapter> rookAdapter; // only on the Rook's row
    CMidiDevice* device = nullptr;           // remote rows only
    uint16_t index = 0;                      // adapter index, or connection index
    uint8_t familyId = 0;
    uint8_t modelId = 0;
    uint32_t serialNumber = serialNone;
    uint8_t firmwareRevHi = 0;
    uint8_t firmwareRevLo = 0;
    uint32_t firmwareDate = 0;
    uint8_t pcbRevision = 0;
    uint8_t prom2Selected = 0;
    juce::String name;

    // Read by the progress bar on the message thread; declared before the
    // widgets because the bar holds a reference to it.
    double progress = 0.0;

    // The eight widgets, in screen order. Members are destroyed in reverse
    // order of declaration, which deletes them from the last to the first.
    std::unique_ptr<juce::Label> nameLabel;
    std::unique_ptr<juce::Label> serialLabel;
    std::unique_ptr<juce::Label> versionLabel;
    std::unique_ptr<juce::Label> dateLabel;
    std::unique_ptr<juce::ComboBox> firmwareBox;
    std::unique_ptr<juce::Label> offeredDateLabel;
    std::unique_ptr<juce::TextButton> actionButton;
    std::unique_ptr<juce::ProgressBar> progressBar;

    uint8_t jobEnded = 0;
    std::vector<FirmwareEntry*> firmwareChoices; // borrowed from firmwareEntries
    FirmwareEntry* selectedFirmware = nullptr;
    juce::MemoryBlock firmwareFile;
    uint8_t promChoice = 1; // 0 = PROM1, 1 = PROM2, 2 = both
    const uint8_t* image = nullptr; // into firmwareFile
    uint32_t imageLength = 0;

    // Written by the programming worker, read by the timer.
    std::atomic<uint8_t> pcieProgState{0};
    std::atomic<uint8_t> pcieProgProgress{0};

    uint8_t automatic = 0;
};

// The Rook's serial number word, read through its adapter's block-13
// registers; serialInvalid when the adapter has no connection or the Rook
// holds no serial number.
uint32_t readRookSerialNumber(const RookAdapter& adapter);

// A row's serial-number text: model, A, B and number ("%02lx%02ld%02ld%04ld")
// when the serial number is neither none nor invalid and its top byte is the
// row's model id; "-" otherwise.
juce::String serialNumberText(uint32_t serial, uint8_t modelId);

// The year offset from 2000 that a firmware date word holds (0-127).
int firmwareDateYearOffset(uint32_t word);

// The day a firmware date word stands for, "%b %d, %Y" with English month
// names; a month or day of 0 rolls back as the C library's normalisation
// does (the word 0 is Nov 30, 1999).
juce::String firmwareDateText(uint32_t word);
