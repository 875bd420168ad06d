#include "app/programming/AutoUpdate.h"

namespace tarn::app
{

uint16_t firmwareVersionValue(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high * 100 + low); }

AutomaticPick pickAutomaticRow(std::span<const AutomaticRowFacts> rows, bool serialNumberGiven)
{
    AutomaticPick pick;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const AutomaticRowFacts& r = rows[i];
        if (! r.evaluable || ! r.offerPresent)
            continue;
        // A serial number on the command line is a bench run that may put
        // any offered firmware on a device.
        if (! serialNumberGiven
            && firmwareVersionValue(r.offerHigh, r.offerLow) < firmwareVersionValue(r.deviceHigh, r.deviceLow))
        {
            pick.notLowered.push_back(i);
            continue;
        }
        pick.row = i;
        break;
    }
    return pick;
}

} // namespace tarn::app
