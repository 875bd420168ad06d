#pragma once

// A simulated PCI Express card behind the simulated driver: it takes the
// image the driver hands over (selector 0x16, either variant), then follows
// a scripted MISTAT timeline and programs its PROMs from that image as the
// timeline goes: an erasing step erases the selected PROMs, a programming
// step writes the share of the image its progress stands for, and the end
// (state 0, progress 7) leaves the whole image in them. MISCTL's abort bit
// stops it where it is.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tarn::sim
{

class SimPcieCard
{
public:
    static constexpr size_t kPromBytes = 256 * 1024;

    struct Step
    {
        uint32_t atMs;    // after the hand-over
        uint8_t state;    // MISTAT bits 8-9
        uint8_t progress; // bits 10-12
        bool error = false; // bit 13
    };

    SimPcieCard();

    // A card that erases, programs, verifies and ends within 2.1 s.
    static std::vector<Step> NormalTimeline();

    std::vector<Step> timeline;
    std::array<std::vector<uint8_t>, 2> prom; // PROM1, PROM2

    // What the driver handed over last.
    std::vector<uint8_t> delivered;
    uint8_t promSelection = 0;
    int handOvers = 0;
    int aborts = 0;

    // From the driver.
    void HandOver(std::span<const uint8_t> image, uint8_t selection, uint32_t now);
    void Abort();
    // MISTAT bits 8-13 now; 0 before the first hand-over.
    uint32_t Mistat(uint32_t now);
    bool Running() const { return running; }

    // The PROM holds the image, erased behind it.
    bool PromHolds(size_t which, std::span<const uint8_t> image) const;

private:
    void Apply(const Step& s);
    void Erase();
    void Write(size_t bytes);

    bool running = false;
    bool erased = false;
    size_t nextStep = 0;
    uint32_t startMs = 0;
    uint32_t mistat = 0;
};

} // namespace tarn::sim
