#pragma once

// Firmware files of a test's own and their offers, in the folder the test
// names as its support folder.

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "tests/app/rows/RowFixtures.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tarn::test
{

using Bytes = std::vector<uint8_t>;

// The bytes of a test firmware file of the given length.
inline Bytes fileBytes(size_t length)
{
    Bytes b(length);
    for (size_t i = 0; i < length; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return b;
}

// A firmware file of that length in the support folder, and its offer:
// present, with the file's digest.
inline FirmwareEntry& addLibraryOffer(FirmwareEntryList& entries, const juce::File& support, uint8_t family, uint8_t hi,
                                      uint8_t lo, uint8_t pcb, size_t length)
{
    const juce::String name = "offer" + juce::String(entries.size()) + ".bin";
    const Bytes bytes = fileBytes(length);
    support.createDirectory();
    support.getChildFile(name).replaceWithData(bytes.data(), bytes.size());
    auto e = makeOffer(family, hi, lo, pcb, {}, 1);
    e->setFileName(name);
    e->expectedDigest = *tarn::app::sha256OfBytes(bytes);
    entries.push_back(std::move(e));
    return *entries.back();
}

} // namespace tarn::test
