#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <span>

namespace tarn::app
{

// The firmware a start loaded: the bytes read from one descriptor and whose
// digest was checked, in whole 1024-byte blocks with the tail filled with
// 0xFF, and the number of bytes read from the file.
struct LoadedFirmware
{
    juce::MemoryBlock padded;
    uint32_t length = 0;
};

// Those bytes once a start has loaded them: never changed again, shared by
// the job that programs them and the row that shows what it loaded, so
// neither copies them and neither can change what the other holds.
class FirmwareImage
{
public:
    FirmwareImage() = default;
    explicit FirmwareImage(LoadedFirmware loaded)
        : bytes(std::make_shared<const LoadedFirmware>(std::move(loaded))) {}

    // The padded bytes.
    const uint8_t* data() const
    {
        return bytes != nullptr && bytes->padded.getSize() > 0 ? static_cast<const uint8_t*>(bytes->padded.getData())
                                                               : nullptr;
    }
    size_t size() const { return bytes != nullptr ? bytes->padded.getSize() : 0; }
    uint32_t length() const { return bytes != nullptr ? bytes->length : 0; }
    std::span<const uint8_t> padded() const { return {data(), size()}; }

private:
    std::shared_ptr<const LoadedFirmware> bytes;
};

} // namespace tarn::app
