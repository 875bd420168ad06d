#pragma once

#include "app/programming/ProgrammingJob.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class DeviceRowComponent;
using DeviceRow = DeviceRowComponent;
class ProgrammingThread;

namespace tarn::app
{

class JobMonitor;
class ProgrammingStarts;
struct StartFacts;
struct StartRun;

// One updater per device family: the SysEx device (over any transport), the
// PCI Express card and the Rook. Each holds what is particular to its family
// in one place: which offers suit a board, the start's checks and warnings,
// the procedure and how the timer follows the job. The scan, the rows, the
// starts, the worker and the job monitor reach a family only through this;
// the family of a row is chosen once, by updaterFor. No widget is touched
// here but through the row's own fields.
class DeviceUpdater
{
public:
    virtual ~DeviceUpdater() = default;

    // How closely this family serves rows of this kind and family id: the
    // closest claim wins (the Rook's own family over the cards' kind).
    enum class Claim
    {
        none,
        kind,   // every row of the kind that no family claims by its id
        family, // this very family id on this kind
    };
    virtual Claim claim(uint8_t kind, uint8_t familyId) const = 0;

    // Whether an offer made for PCB revision offerPcb suits a board of the
    // family familyId with PCB revision rowPcb, for the families whose rule
    // this updater holds; nothing for the others.
    virtual std::optional<bool> offerRule(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb) const;

    // What the family's start reads of the row beyond what every row gives
    // (app/programming/StartFacts.h), when the start begins.
    virtual void readStartFacts(DeviceRow& row, StartFacts& facts) const;

    // The start's checks, warnings and confirmation on the row's facts, on
    // the message thread. It ends in one of the answers: a refusal, a
    // cancel, or the job; or in none once the row is gone.
    virtual void start(ProgrammingStarts& starts, const std::shared_ptr<StartRun>& s) const = 0;

    // The procedure, on the worker's thread; returns the job's final status
    // (an end, or PROGRAMSTATUS_BUSY at a hand-over) after its last device write.
    virtual uint8_t program(const ProgrammingJob& job, JobReporter& reporter) const = 0;

    // One tick of the timer for the running job: shows its step in its row,
    // and ends it through the monitor once the worker has finished.
    virtual void progress(JobMonitor& monitor, std::unique_ptr<ProgrammingThread>& worker) const = 0;
};

// Every family's updater, in the order of the family list in
// app/programming/CMakeLists.txt (generated).
std::span<const DeviceUpdater* const> deviceFamilies();

// The updater of a row of this kind and family: the one place where the
// family is chosen, by the closest claim (the first listed on a tie, and
// the first family when none claims the row).
const DeviceUpdater& updaterFor(uint8_t kind, uint8_t familyId);

// The offer rule of a family: by the family id alone, whatever reaches the
// device; a family without a rule of its own takes an offer for its PCB
// revision or a newer one.
bool offerSuits(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb);

} // namespace tarn::app
