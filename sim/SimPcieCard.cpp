/*
 * Simulates a card that takes an image through HandOver and, each time Mistat is polled with the
 * current time, replays its timeline. Each step that has fallen due sets the reported status bits
 * and erases or writes the selected PROMs. Progress happens only inside Mistat, and an error step,
 * the final step or Abort stops it.
 */
#include "sim/SimPcieCard.h"

#include "sim/SimProm.h"

#include <algorithm>

namespace tarn::sim
{

namespace
{

// Packs a step into MISTAT's bits: state 2 with progress 3 gives 0x200 | 0xC00 = 0xE00.
uint32_t mistatOf(const SimPcieCard::Step& s)
{
    return (static_cast<uint32_t>(s.state & 0x3) << 8) | (static_cast<uint32_t>(s.progress & 0x7) << 10)
           | (s.error ? 1u << 13 : 0u);
}

} // namespace

SimPcieCard::SimPcieCard() : timeline(NormalTimeline())
{
    for (auto& p : prom)
        p.assign(kPromBytes, 0xFF);
}

std::vector<SimPcieCard::Step> SimPcieCard::NormalTimeline()
{
    return {{0, 1, 0},    {300, 1, 3},  {600, 2, 0},  {900, 2, 3},
            {1200, 2, 6}, {1500, 3, 2}, {1800, 3, 6}, {2100, 0, 7}};
}

void SimPcieCard::HandOver(std::span<const uint8_t> image, uint8_t selection, uint32_t now)
{
    delivered.assign(image.begin(), image.end());
    promSelection = selection;
    ++handOvers;
    running = true;
    erased = false;
    nextStep = 0;
    startMs = now;
}

void SimPcieCard::Abort()
{
    if (running)
        ++aborts;
    running = false;
}

void SimPcieCard::Write(size_t bytes)
{
    // Selection 2 writes both PROMs, 0 or 1 just that one; the count is clamped to the image and
    // to the PROM size.
    bytes = std::min({bytes, delivered.size(), kPromBytes});
    for (size_t p = 0; p < prom.size(); ++p)
        if (promSelection == 2 || promSelection == p)
            std::copy_n(delivered.begin(), bytes, prom[p].begin());
}

void SimPcieCard::Erase()
{
    for (size_t p = 0; p < prom.size(); ++p)
        if (promSelection == 2 || promSelection == p)
            std::fill(prom[p].begin(), prom[p].end(), 0xFF);
    erased = true;
}

void SimPcieCard::Apply(const Step& s)
{
    if (s.error)
    {
        running = false;
        return;
    }
    if (s.state == 1)
        Erase();
    else if (s.state == 2 || (s.state == 0 && s.progress == 7))
    {
        // A programming step erases first when no erasing step came.
        if (!erased)
            Erase();
        const bool done = s.state == 0;
        // A programming step writes progress sevenths of the image, so 7000 bytes at progress 3
        // gives 3000; the final step writes it all.
        Write(done ? delivered.size() : delivered.size() * s.progress / 7);
        if (done)
            running = false;
    }
}

uint32_t SimPcieCard::Mistat(uint32_t now)
{
    const uint32_t elapsed = now - startMs;
    // Every step due by now is applied in one call, so a slow poller sees only the last step's
    // bits.
    while (running && nextStep < timeline.size() && timeline[nextStep].atMs <= elapsed)
    {
        const Step& s = timeline[nextStep++];
        mistat = mistatOf(s);
        Apply(s);
    }
    return mistat;
}

bool SimPcieCard::PromHolds(size_t which, std::span<const uint8_t> image) const
{
    return promHolds(prom.at(which), image);
}

} // namespace tarn::sim
