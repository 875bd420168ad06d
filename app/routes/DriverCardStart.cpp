/*
 * Builds a driver card's start plan from its facts. Without an offer the start cancels. With an
 * offer the file loads first, an offer for an older board refuses, and a PROM1 reading warns
 * unless the run is unattended.
 */
#include "app/routes/DriverCardStart.h"

#include "app/library/FirmwareLibrary.h"
#include "app/routes/StartFacts.h"
#include "base/Log.h"
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"

namespace tarn::app
{

StartPlan driverCardStartPlan(const StartFacts& f, bool prom2, uint32_t mistat)
{
    StartPlan plan;
    if (! f.offer)
    {
        plan.cancel = true;
        return plan;
    }
    plan.loadFirst = true;
    plan.name = CMixerAPI::GetAdapterName(f.modelId);
    // The PCB refusal is checked before the jumper, so a card that fails both shows only the PCB
    // box. For example, an offer for board 1 with the card on board 2 refuses.
    if (f.offer->pcbRev < f.pcbRevision)
        plan.refusal =
            StartRefusal{kPcbTitle, pcbText(tarn::device::modelName(f.modelId), juce::String(f.pcbRevision)), false};
    else if (! prom2 && ! f.automatic)
    {
        const juce::String text = "The PROM select jumper on your " + plan.name + " is set to PROM1.\n\n"
                                  + "This program only updates PROM2.  The PROM select jumper must MANUALLY be moved "
                                    "to PROM2 before the new firmware will become active!";
        plan.warning = StartWarning{
            kPromTitle, text, {tarn::format("MISTAT [%08lx]", static_cast<unsigned long>(mistat))}, true};
    }
    return plan;
}

} // namespace tarn::app
