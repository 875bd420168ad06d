#pragma once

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
    bool listingPending = false;       // the local firmware files are still being listed
    bool digestsPending = false;       // a local firmware file's digest is not yet known
};

// True when the run may pick its row (or end without one).
bool automaticRunMaySettle(const AutomaticRunInputs& inputs);

// Where the unattended run stands: it waits for its row, its one job has
// been started, or it has ended (once, with its exit code).
class AutomaticRun
{
public:
    bool waiting() const { return state == State::waiting; }
    bool ended() const { return state == State::ended; }
    void started()
    {
        if (state == State::waiting)
            state = State::started;
    }
    // True the first time only: the caller then closes the application.
    bool end()
    {
        if (state == State::ended)
            return false;
        state = State::ended;
        return true;
    }

private:
    enum class State { waiting, started, ended };
    State state = State::waiting;
};

} // namespace tarn::app
