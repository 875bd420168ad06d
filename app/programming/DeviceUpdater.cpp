#include "app/programming/DeviceUpdater.h"

#include "app/programming/PcieUpdater.h"
#include "app/programming/RookUpdater.h"
#include "app/programming/SysExUpdater.h"
#include "device/DeviceIdentity.h"

namespace tarn::app
{

std::optional<bool> DeviceUpdater::offerRule(uint8_t, uint8_t, uint8_t) const { return std::nullopt; }

void DeviceUpdater::readStartFacts(DeviceRow&, StartFacts&) const {}

const DeviceUpdater& updaterFor(uint8_t kind, uint8_t familyId)
{
    if (kind != ROW_KIND_PCI_EXPRESS)
        return SysExUpdater::instance();
    if (familyId == FAMILY_ROOK)
        return RookUpdater::instance();
    return PcieUpdater::instance();
}

bool offerSuits(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb)
{
    const DeviceUpdater* const families[] = {&SysExUpdater::instance(), &PcieUpdater::instance(),
                                             &RookUpdater::instance()};
    for (const DeviceUpdater* updater : families)
        if (const auto suits = updater->offerRule(familyId, offerPcb, rowPcb))
            return *suits;
    return offerPcb >= rowPcb;
}

} // namespace tarn::app
