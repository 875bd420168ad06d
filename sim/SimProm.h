#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::sim
{

// A simulated PROM holds an image when its first bytes are the image and
// every byte behind them is erased.
inline bool promHolds(const std::vector<uint8_t>& prom, std::span<const uint8_t> image)
{
    if (image.size() > prom.size() || !std::equal(image.begin(), image.end(), prom.begin()))
        return false;
    return std::all_of(prom.begin() + static_cast<std::ptrdiff_t>(image.size()), prom.end(),
                       [](uint8_t b) { return b == 0xFF; });
}

} // namespace tarn::sim
