#include "app/library/DigestQueue.h"

#include "base/Log.h"
#include "base/Text.h"

#include <utility>

namespace tarn::app
{

DigestQueue::DigestQueue(std::vector<std::string> files, Hasher h)
    : paths(std::move(files)), hasher(h), digests(paths.size()), thread([this] { run(); })
{
}

DigestQueue::~DigestQueue()
{
    stop.store(true, std::memory_order_release);
    if (thread.joinable())
        thread.join();
}

void DigestQueue::run()
{
    FirmwareFileReader reader; // one block for every file of this thread
    for (size_t i = 0; i < paths.size() && ! stop.load(std::memory_order_acquire); ++i)
    {
        if (hasher != nullptr)
        {
            digests[i] = hasher(paths[i]);
        }
        else
        {
            const auto read = reader.digest(paths[i], &stop);
            if (read.end == FileReadEnd::stopped)
                return; // quitting: what is not hashed stays pending
            if (read.ok())
                digests[i] = read.digest;
            else
                tarn::log("Firmware file [" + tarn::printableBytes(paths[i].substr(paths[i].find_last_of('/') + 1)) + "] not hashed: it " + describe(read.end)
                          + ".");
        }
        readyCount.store(i + 1, std::memory_order_release);
    }
}

} // namespace tarn::app
