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

UnattendedExit unattendedExit(const UnattendedFacts& f)
{
    using Event = UnattendedFacts::Event;
    switch (f.event)
    {
    case Event::driverRefused:
        return {1, "AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application."};
    case Event::nothingPicked:
        // The run downloads nothing: a row whose newer firmware must be
        // fetched first is not a run that had nothing to do.
        if (f.needsDownload)
            return {1, "AUTOUPDATE: no device programmed: the firmware needs a download.  Closing application."};
        return {0, "AUTOUPDATE: no device needs programming.  Closing application."};
    case Event::pickStartedNoJob: return {1, "AUTOUPDATE: no job was started.  Closing application."};
    case Event::pressEndedNoJob:
        return {1, "AUTOUPDATE: [" + f.rowName + "] was not programmed.  Closing application."};
    case Event::startRefused: return {1, {}}; // the start logged why
    case Event::jobEnded:
        if (! f.cardRoute)
            return {f.jobCompleted ? 0 : 1, "PROG_MODE_DONE: AUTOUPDATE closing application."};
        // A card's failed job ends the run too: it must not wait for ever.
        if (f.jobCompleted)
            return {0, "PROGRAMSTATUS_COMPLETE: AUTOUPDATE closing application."};
        return {1, "PROGRAMSTATUS_ERROR: AUTOUPDATE closing application."};
    }
    return {1, {}};
}

bool automaticRunMaySettle(const AutomaticRunInputs& inputs)
{
    return inputs.scanHandedOver && ! inputs.catalogueDownloading && ! inputs.catalogueMerging
           && ! inputs.listingPending && ! inputs.digestsPending;
}

} // namespace tarn::app
