#pragma once

// What one ConMon status message tells the Weft transport, read within the
// body's own size: the versions replies of the Weft module (vendor
// "Weftlabs", types 0x60 and 0xC0) and the maker's own bodies (kind 1 data,
// 4 text, 5 values). A pure reader of untrusted bytes; the transport applies
// the result to its records.

#include "weft/aud_id.h"

#include <cstddef>
#include <cstdint>

namespace tarn::weft
{

struct StatusMessage
{
    // The sender as the head names it.
    uint8_t deviceId[8] = {};
    uint16_t processId = 0;

    enum class Versions
    {
        none,
        first,  // 0x60: the Weft firmware, its identifier and the model
        second, // 0xC0: the second (TarnSPI) version
    } versions = Versions::none;
    // The version a versions reply carries; 0 where the body ends before it.
    uint8_t major = 0;
    uint8_t minor = 0;
    uint16_t patch = 0;
    uint32_t build = 0;
    bool hasVersionsId = false;
    uint8_t versionsId[8] = {};
    bool hasModel = false;
    char model[32] = {}; // terminated

    enum class Maker
    {
        none,
        data,   // kind 1: register reply bytes
        text,   // kind 4
        values, // kind 5
        other,  // a maker body with nothing for the transport
    } maker = Maker::none;
    const uint8_t* data = nullptr; // into the body
    size_t dataLength = 0;
    char text[32] = {}; // terminated
    uint32_t value = 0; // the 4 bytes as they stand
    uint8_t valueByte = 0;
};

// A control message body is at most this long; more is not read.
constexpr size_t kMaxStatusBody = 1448;

// head: the 24-byte ConMon head; body: bodySize bytes (null: none).
StatusMessage parseStatusMessage(const uint8_t head[24], const uint8_t* body, uint16_t bodySize,
                                 const aud_id64_t& makerVendor);

} // namespace tarn::weft
