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
        if (! r.evaluable)
            continue;
        const int offered = versionValue(r.offerHigh, r.offerLow);
        const int running = versionValue(r.deviceHigh, r.deviceLow);
        if (! r.offerPresent)
        {
            // A current device needs nothing; nor does an older offer,
            // unless a serial number allows it.
            if (offered > running || (serialNumberGiven && offered != running))
                pick.needDownload.push_back(i);
            continue;
        }
        // A serial number on the command line is a bench run that may put
        // any offered firmware on a device. Versions compare as the rows'
        // choice does.
        if (! serialNumberGiven && offered < running)
        {
            pick.notLowered.push_back(i);
            continue;
        }
        pick.row = i;
        break;
    }
    return pick;
}

bool automaticRunMaySettle(const AutomaticRunInputs& inputs)
{
    return inputs.scanHandedOver && ! inputs.catalogueDownloading && ! inputs.listingPending
           && ! inputs.digestsPending;
}

} // namespace tarn::app
