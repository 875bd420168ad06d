/*
 * Supplies the route hooks' defaults: no offer rule, and no extra start facts. It also chooses a
 * row's route, and decides whether an offer suits, across every family in the table.
 */
#include "app/programming/DeviceUpdater.h"

namespace tarn::app
{

std::optional<bool> DeviceUpdater::offerRule(uint8_t, uint8_t, uint8_t) const { return std::nullopt; }

void DeviceUpdater::readStartFacts(DeviceRow&, StartFacts&) const {}

const DeviceUpdater& updaterFor(uint8_t kind, uint8_t familyId)
{
    const auto families = deviceFamilies();
    const DeviceUpdater* chosen = families.front();
    // The first family is the fallback. A claim replaces the current best only if it is strictly
    // greater, so on a tie the earlier family wins.
    auto best = DeviceUpdater::Claim::none;
    for (const DeviceUpdater* updater : families)
    {
        const auto claim = updater->claim(kind, familyId);
        if (claim > best)
        {
            best = claim;
            chosen = updater;
        }
    }
    return *chosen;
}

bool offerSuits(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb)
{
    for (const DeviceUpdater* updater : deviceFamilies())
        if (const auto suits = updater->offerRule(familyId, offerPcb, rowPcb))
            return *suits;
    // No family's rule answered, so the PCB test decides: offer PCB 2 on row PCB 1 suits, offer 0
    // on row 1 does not.
    return offerPcb >= rowPcb;
}

} // namespace tarn::app
