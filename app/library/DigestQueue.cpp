/*
 * Hashes a list of files in order on a worker thread and publishes each digest before raising the
 * ready count that covers it. run hashes each path with hashLibraryFile, or with the test hasher,
 * and returns early when a stop ends a read.
 */
#include "app/library/DigestQueue.h"

#include "base/Log.h"
#include "base/Text.h"

#include <utility>

namespace tarn::app
{

// Members start in declaration order, so digests is sized from the moved paths before the worker
// starts last.
DigestQueue::DigestQueue(std::vector<std::string> files, Hasher h)
    : paths(std::move(files)), hasher(h), digests(paths.size()), worker([this](std::stop_token stop) { run(stop); })
{
}

std::optional<Sha256Digest> hashLibraryFile(FirmwareFileReader& reader, const std::string& path,
                                            std::stop_token stop, bool* stopped)
{
    const auto read = reader.digest(path, std::move(stop));
    if (stopped != nullptr)
        *stopped = read.end == FileReadEnd::stopped;
    if (read.ok())
        return read.digest;
    if (read.end != FileReadEnd::stopped)
        tarn::log("Firmware file [{}] not hashed: it {}.", path.substr(path.find_last_of('/') + 1), describe(read.end));
    return std::nullopt;
}

void DigestQueue::run(std::stop_token stop)
{
    FirmwareFileReader reader; // one block for every file of this thread
    for (size_t i = 0; i < paths.size() && ! stop.stop_requested(); ++i)
    {
        if (hasher != nullptr)
        {
            digests[i] = hasher(paths[i]);
        }
        else
        {
            bool stopped = false;
            digests[i] = hashLibraryFile(reader, paths[i], stop, &stopped);
            if (stopped)
                return; // quitting: what is not hashed stays pending
        }
        // This release store pairs with the acquire load in ready(), so a reader that sees i + 1
        // also sees digests[i].
        readyCount.store(i + 1, std::memory_order_release);
    }
}

} // namespace tarn::app
