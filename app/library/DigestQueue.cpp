#include "app/library/DigestQueue.h"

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
    for (size_t i = 0; i < paths.size() && ! stop.load(std::memory_order_acquire); ++i)
    {
        digests[i] = hasher(paths[i]);
        readyCount.store(i + 1, std::memory_order_release);
    }
}

} // namespace tarn::app
