#pragma once

#include "app/programming/ProgrammingJob.h"
#include "app/programming/StartPlan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class RowState;
using DeviceRow = RowState;
class ProgrammingThread;

namespace tarn::app
{

class JobMonitor;
struct StartFacts;

// One updater per programming route: the SysEx device (over any transport),
// the PCI Express card and the Rook. Each holds what is particular to its
// route: the start's checks and warnings, the procedure and how the timer
// follows the job; what is particular to a family it reads from the family
// table (device/families/FamilyTable.h). The route of a row is chosen once,
// by updaterFor. No widget is touched here but through the row's own fields.
class DeviceUpdater
{
public:
    virtual ~DeviceUpdater() = default;

    // What the route's start reads of the row beyond what every row gives
    // (app/programming/StartFacts.h), when the start begins.
    virtual void readStartFacts(DeviceRow& row, StartFacts& facts) const;

    // The start's checks on the row's facts, answered as values: what to
    // refuse, warn of and confirm. The shared start chain shows and does them.
    virtual StartPlan check(const StartFacts& facts) const = 0;

    // The procedure, on the worker's thread; returns the job's final status
    // (an end, or PROGRAMSTATUS_BUSY at a hand-over) after its last device write.
    virtual uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const = 0;

    // One tick of the timer for the running job: shows its step in its row,
    // and ends it through the monitor once the worker has finished.
    virtual void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const = 0;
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
