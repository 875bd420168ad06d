/*
 * Chooses a row's updater from the route that the family table gives for its kind and family, and
 * answers offer suitability by family alone.
 */
#include "app/routes/DeviceUpdater.h"

#include "device/families/FamilyTable.h"

namespace tarn::app
{

void DeviceUpdater::readStartFacts(StartFacts&) const {}

const DeviceUpdater& updaterFor(uint8_t kind, uint8_t familyId)
{
    using tarn::device::Route;
    switch (tarn::device::rowTraits(kind, familyId).route)
    {
    case Route::pciExpress: return pcieRoute();
    case Route::rook: return rookRoute();
    case Route::sysEx: break;
    }
    // Route::sysEx, and any route value the switch does not name, land on the SysEx updater.
    return sysExRoute();
}

bool offerSuits(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb)
{
    return tarn::device::offerSuitsBoard(tarn::device::familyTraits(familyId).offer, offerPcb, rowPcb);
}

} // namespace tarn::app
