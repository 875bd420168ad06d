#pragma once

// Test doubles of the programming start and the timer: held keys, the quit request, and
// the bytes of a firmware file.

#include "app/programming/JobMonitor.h"
#include "ui/ModifierKeys.h"

#include <cstdint>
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

class FakeModifierKeys final : public tarn::ModifierKeySource
{
public:
    uint8_t heldKeys() const override { return held; }
    uint8_t held = 0;
};

class RecordingQuit final : public tarn::app::QuitSink
{
public:
    RecordingQuit() { tarn::app::setQuitSink(this); }
    ~RecordingQuit() override { tarn::app::setQuitSink(nullptr); }
    void quit(int exitCode) override { codes.push_back(exitCode); }
    std::vector<int> codes;
};

} // namespace tarn::test
