#pragma once

#include "app/routes/JobShow.h"
#include "app/routes/ProgrammingJob.h"
#include "app/routes/StartPlan.h"

#include <cstdint>

namespace tarn::app
{

struct StartFacts;

// One updater per programming route: the SysEx device (over any transport),
// the PCI Express card and the Rook. Each holds what is particular to its
// route: the start's checks and warnings, the procedure and how the timer
// follows the job; what is particular to a family it reads from the family
// table (device/families/FamilyTable.h). The route of a row is chosen once,
// by updaterFor. A route takes values and answers values: it sees no
// widget, owns no worker and calls nothing back.
class DeviceUpdater
{
public:
    virtual ~DeviceUpdater() = default;

    // What the route's start reads of the device beyond what every row
    // gives (app/routes/StartFacts.h), when the start begins.
    virtual void readStartFacts(StartFacts& facts) const;

    // The start's checks on the row's facts, answered as values: what to
    // refuse, warn of and confirm. The shared start chain shows and does them.
    virtual StartPlan check(const StartFacts& facts) const = 0;

    // The procedure, on the worker's thread; returns the job's final status
    // (an end, or PROGRAMSTATUS_BUSY at a hand-over) after its last device write.
    virtual uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const = 0;

    // One tick of the timer for the running job: from one reading of the
    // job, what its row shows and whether the job ends. memory is the
    // job's own, shown what the display showed last, job after job.
    virtual JobShow progress(const ProgrammingJob& job, const JobReading& reading, JobMemory& memory,
                             ShownMemory& shown) const = 0;
};

// The updaters of the three routes.
const DeviceUpdater& sysExRoute();
const DeviceUpdater& pcieRoute();
const DeviceUpdater& rookRoute();

// The updater of a row of this kind and family: the one place where the
// route is chosen, by the family table.
const DeviceUpdater& updaterFor(uint8_t kind, uint8_t familyId);

// The offer rule of a family, from the family table: by the family id
// alone, whatever reaches the device.
bool offerSuits(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb);

} // namespace tarn::app
