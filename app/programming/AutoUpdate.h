#pragma once

#include "app/library/RowId.h"
#include "base/Settings.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The unattended run (AUTOUPDATE): which row its one programming job is for,
// decided from the rows' facts alone, and where the run stands.
namespace tarn::app
{

// What the rule reads of one row.
struct AutomaticRowFacts
{
    bool evaluable = false;    // the row has a selected offer and no ended job
    bool offerPresent = false; // the offer's firmware file is in the library
    uint8_t deviceHigh = 0;    // the device's firmware
    uint8_t deviceLow = 0;
    uint8_t offerHigh = 0;     // the selected offer's
    uint8_t offerLow = 0;
};

struct AutomaticPick
{
    std::optional<size_t> row;      // the row whose job the run starts; none: no row needs one
    std::vector<size_t> notLowered; // rows passed over because their offer is older than the device's firmware
    // Rows before the pick whose newer offer is not in the library: the run
    // downloads nothing, so with no row picked it cannot do what they need.
    std::vector<size_t> needDownload;
};

// The first row, in row order, whose selected offer is in the library; a
// current device is programmed again. Without a serial number on the
// command line a run never lowers a device's firmware: such a row is passed
// over and the next one is taken.
AutomaticPick pickAutomaticRow(std::span<const AutomaticRowFacts> rows, bool serialNumberGiven);

// What the unattended run's decision waits for: it picks its row, or ends
// for want of one, only once every offer a row can get is known. Each input
// is a fact the caller reads at the moment; add one here when a new source
// of offers can still be pending.
struct AutomaticRunInputs
{
    bool scanHandedOver = false;       // a scan's rows are listed and no scan runs
    bool catalogueDownloading = false; // the catalogue download, or the kept catalogue's read after it failed, has not ended
    bool catalogueMerging = false;     // a read catalogue's offers are still being taken in
    bool listingPending = false;       // the local firmware files are still being listed
    bool digestsPending = false;       // a local firmware file's digest is not yet known
};

// True when the run may pick its row (or end without one).
bool automaticRunMaySettle(const AutomaticRunInputs& inputs);

// How an unattended run came to its end, as facts.
struct UnattendedFacts
{
    enum class Event
    {
        driverRefused,    // the driver is one this program refuses: nothing is programmed
        nothingPicked,    // every offer is known and no row is to be programmed
        pickStartedNoJob, // a row was picked, yet its evaluation started no press
        pressEndedNoJob,  // the run's press ended without a job (a digest failure, a changed offer)
        startRefused,     // a start check refused the run's row (logged by the start)
        jobEnded,         // the run's job ended
    };
    Event event = Event::nothingPicked;
    // nothingPicked: a row's newer firmware is not in the library.
    bool needsDownload = false;
    // pressEndedNoJob: the row's name.
    juce::String rowName;
    // jobEnded: the job completed; it ran on a PCI Express card's route.
    bool jobCompleted = false;
    bool cardRoute = false;
};

// The exit code of the process and the line the run's end logs (empty: none).
struct UnattendedExit
{
    int exitCode = 1;
    juce::String logLine;
    friend bool operator==(const UnattendedExit&, const UnattendedExit&) = default;
};

// Every end of an unattended run, decided from its facts alone: 0 only when
// the job completed or no row needed one.
UnattendedExit unattendedExit(const UnattendedFacts& facts);

// The unattended run as one value: whether the run is unattended at all
// (the run's AUTOUPDATE), where it stands (waiting for its row, its one row
// picked, ended once), the row it picked and its press while the file is read.
class UnattendedRun
{
public:
    explicit UnattendedRun(const tarn::Settings& run) : settings(&run) {}

    bool on() const { return settings->autoUpdate; }
    bool waiting() const { return on() && state == State::waiting; }
    bool ended() const { return state == State::ended; }
    // The run's own row, once picked (its start never waits on a box).
    bool isRow(RowId id) const { return id.valid() && id == picked; }
    RowId row() const { return picked; }

    // Its one row is picked; its name for the end's log line.
    void pick(RowId id, const juce::String& name)
    {
        if (! waiting())
            return;
        state = State::started;
        picked = id;
        pickedName = name;
    }
    const juce::String& rowName() const { return pickedName; }
    // The picked row's press is reading its file.
    bool pressPending = false;

    // The end, once: its exit code and line, or nothing when the run is
    // not unattended or has already ended.
    std::optional<UnattendedExit> end(const UnattendedFacts& facts)
    {
        if (! on() || state == State::ended)
            return std::nullopt;
        state = State::ended;
        pressPending = false;
        return unattendedExit(facts);
    }

private:
    enum class State { waiting, started, ended };
    const tarn::Settings* settings;
    State state = State::waiting;
    RowId picked;
    juce::String pickedName;
};

} // namespace tarn::app
