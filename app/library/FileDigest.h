#pragma once

#include "base/Worker.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace tarn::app
{

using Sha256Digest = std::array<uint8_t, 32>;

// The bound of a firmware file, the firmware archive's bound of its one
// entry: a PROM image is a few MB.
constexpr int64_t maximumFirmwareBytes = int64_t { 64 } << 20;

// How the reading of a firmware file ended.
enum class FileReadEnd
{
    read,           // whole, within the bound
    cannotOpen,     // missing or not readable
    notRegularFile, // a link, a pipe, a device, a folder
    tooLarge,       // above the bound, found by its size or while reading
    cannotRead,     // a read failed
    stopped         // the reader's stop was asked for
};

// "is not a regular file", for a log line about the file.
juce::String describe(FileReadEnd end, int64_t maximum = maximumFirmwareBytes);

struct FileRead
{
    FileReadEnd end = FileReadEnd::cannotOpen;
    Sha256Digest digest {};  // of the bytes read, once end is read
    juce::MemoryBlock bytes; // the bytes themselves, when they were kept

    bool ok() const { return end == FileReadEnd::read; }
};

// Reads firmware files by one rule: each is opened once, without following a
// link and without waiting on a pipe or a device (O_NOFOLLOW | O_NONBLOCK |
// O_CLOEXEC), must be a regular file by fstat of that descriptor, is read to
// at most the bound (counted while reading: a file may grow) and is hashed,
// and kept when asked, from that one descriptor, so the bytes checked are
// the bytes used. The stop is seen before each block. One reader per
// thread: its block is reused from file to file.
class FirmwareFileReader
{
public:
    FileRead digest(const std::string& path, std::stop_token stop = {}, int64_t maximum = maximumFirmwareBytes)
    {
        return read(path, false, stop, maximum);
    }
    FileRead load(const std::string& path, std::stop_token stop = {}, int64_t maximum = maximumFirmwareBytes)
    {
        return read(path, true, stop, maximum);
    }

private:
    FileRead read(const std::string& path, bool keep, const std::stop_token& stop, int64_t maximum);
    // Made at the first read, left uninitialised: each read overwrites what
    // it uses.
    std::unique_ptr<unsigned char[]> block;
};

// One firmware file loaded and hashed on a thread of its own (a row's
// press), so that the window never waits on it; its one result is taken
// once finished() has said so. Destroying it stops the reading at its next
// block and waits for the thread.
class FileLoadThread final : public tarn::Worker<FileRead>
{
public:
    explicit FileLoadThread(std::string path);
};

// SHA-256 of a firmware file by the rule above. Nothing when the file cannot
// be read whole within the bound: a missing file must not pass for one whose
// digest is all zeros.
std::optional<Sha256Digest> sha256OfFile(const std::string& path);

// SHA-256 of bytes already in memory; nothing when the digest fails.
std::optional<Sha256Digest> sha256OfBytes(std::span<const uint8_t> bytes);

} // namespace tarn::app
