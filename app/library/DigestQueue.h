#pragma once

#include "app/library/FileDigest.h"
#include "base/Worker.h"

#include <atomic>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarn::app
{

// Hashes one file of the firmware library with reader, which sees stop
// inside the file: its digest, or nothing with one log line that says why
// (the bound among the reasons). stopped, when given, tells a read that the
// stop ended (nothing logged then).
std::optional<Sha256Digest> hashLibraryFile(FirmwareFileReader& reader, const std::string& path,
                                            std::stop_token stop = {}, bool* stopped = nullptr);

// The SHA-256 of a list of files, one after the other on a thread of its
// own, so that a large firmware library never holds the window. Each file is
// read by the firmware files' rule (FirmwareFileReader: no link, no pipe,
// within the bound, which is logged), and the stop is seen inside the
// reading of a file, so a quit never waits for one. Each digest is published
// before the count of ready ones that covers it; readers read the count
// first.
class DigestQueue
{
public:
    using Digest = std::optional<Sha256Digest>; // nothing: the file could not be read
    // Tests only: a hasher of their own in place of the reader, seen between files.
    using Hasher = Digest (*)(const std::string& path);

    explicit DigestQueue(std::vector<std::string> paths, Hasher hasher = nullptr);
    // Destroying it stops within the block being read and waits for the thread.

    size_t size() const { return paths.size(); }
    const std::string& path(size_t i) const { return paths[i]; }
    // How many of the files, from the first, have their digest.
    size_t ready() const { return readyCount.load(std::memory_order_acquire); }
    // The digest of file i, once i < ready().
    const Digest& digest(size_t i) const { return digests[i]; }

    DigestQueue(const DigestQueue&) = delete;
    DigestQueue& operator=(const DigestQueue&) = delete;

private:
    void run(std::stop_token stop);

    const std::vector<std::string> paths;
    const Hasher hasher; // nullptr: the firmware file reader
    std::vector<Digest> digests; // sized once; slot i written only by the thread, before ready() passes i
    std::atomic<size_t> readyCount{0};
    tarn::Worker<void> worker; // last: it starts once everything it uses exists
};

} // namespace tarn::app
