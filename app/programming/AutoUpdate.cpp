#include "app/programming/AutoUpdate.h"

#include "app/rows/RowRules.h"

namespace tarn::app
{

AutomaticPick pickAutomaticRow(std::span<const AutomaticRowFacts> rows, bool serialNumberGiven)
{
    AutomaticPick pick;
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const AutomaticRowFacts& r = rows[i];
        if (! r.evaluable || ! r.offerPresent)
            continue;
        // A serial number on the command line is a bench run that may put
        // any offered firmware on a device. Versions compare as the rows'
        // choice does.
        if (! serialNumberGiven
            && versionValue(r.offerHigh, r.offerLow) < versionValue(r.deviceHigh, r.deviceLow))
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
