#pragma once

#include <cstddef>
#include <mutex>
#include <set>
#include <string>

namespace tarn::weft
{

// The Weft library's log lines already written in this run: a failure that
// repeats at every rescan (a missing DNS-SD service, say) is logged once.
// Shared by the transports of a run, which may pump on different threads.
class LibraryLines
{
public:
    // True the first time a text is seen. Past the bound, texts are no
    // longer remembered (and so always logged): network names in them must
    // not grow this without end.
    bool firstTime(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        if (seen.count(text) != 0)
            return false;
        if (seen.size() < kMaxRemembered)
            seen.insert(text);
        return true;
    }

    static constexpr size_t kMaxRemembered = 256;

private:
    std::mutex lock;
    std::set<std::string> seen;
};

} // namespace tarn::weft
