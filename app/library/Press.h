#pragma once

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/library/RowId.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>

namespace tarn::app
{

// An offer as it stood when its row's button was pressed: which entry of
// the store it is (entries never move), and the identity, file and digest
// it had then. Whatever the store says later is held against these values,
// never taken in their place.
struct PressedOffer
{
    FirmwareEntry* entry = nullptr;
    uint8_t deviceId = 0;
    uint8_t revHi = 0;
    uint8_t revLo = 0;
    uint8_t pcbRev = 0;
    juce::String fileName;
    Sha256Digest expectedDigest {};

    static PressedOffer of(FirmwareEntry& e)
    {
        return {&e, e.deviceId, e.revHi, e.revLo, e.pcbRev, e.fileName(), e.expectedDigest};
    }
};

// How the store's entry stands against the offer as pressed.
enum class PressedOfferNow
{
    unchanged,
    digestChanged, // a catalogue gave it another expected digest
    fileChanged,   // a catalogue pointed it at another file
};

inline PressedOfferNow pressedOfferNow(const PressedOffer& pressed)
{
    const FirmwareEntry& now = *pressed.entry;
    if (pressed.fileName != now.texts.fileNameRef())
        return PressedOfferNow::fileChanged;
    if (now.expectedDigest != pressed.expectedDigest)
        return PressedOfferNow::digestChanged;
    return PressedOfferNow::unchanged;
}

// One press of a row's button, from the click to the job: the row it was
// made on, the offer as pressed, and once read, the file's bytes and their
// digest (read once, from one descriptor). The start's checks, its
// confirmation and the job take this value; nothing reads the row's
// selection or the file by its name again.
struct Press
{
    RowId row;
    PressedOffer offer;
    std::shared_ptr<FileRead> file;
};

} // namespace tarn::app
