#pragma once

#include "app/downloads/DownloadSlot.h"
#include "app/library/FirmwareStore.h"
#include "app/library/RowId.h"
#include "app/model/AppServices.h"
#include "app/model/ShownSession.h"
#include "app/programming/AutoUpdate.h"
#include "app/programming/JobMonitor.h"
#include "app/starts/ProgrammingStarts.h"
#include "app/rows/DeviceRow.h"
#include "app/scan/ScanThread.h"
#include "platform/update/ProgramLauncher.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class ProgrammingThread;
struct ProgrammingJob;
struct FirmwareEntry;

namespace tarn::app
{

// What the model tells its view besides the rows.
enum class ModelNotice
{
    scanStarted,        // a scan runs: the wait cursor
    scanEnded,          // its rows are listed
    mainProgressShown,  // the main progress bar, for a catalogue or application download
    mainProgressHidden,
};

// The application without its window: the firmware store, the device
// session and its rows' state, the download slot, the unattended run and
// the running job, on the message thread. Its commands are the user's and
// the timer's (press, choose, tick, rescan, quit allowed); its events say
// that the rows changed (listed, retired or gone), that one row's state
// changed, or that a notice is to be shown. A view maps the rows' state to
// widgets; a test drives the commands without one. Every service it uses is
// in the value it is made with. The members are declared so that each is
// destroyed before what it uses.
class AppModel final : public DownloadHost
{
public:
    // Starts the listing of the local firmware (which first removes what a
    // killed run left); the first tick takes the listing over, then asks for
    // the catalogue and scans.
    explicit AppModel(AppServices& services);
    // Stops the scan, the listing, the hashing, the press and the download;
    // the worker is waited for through the members' order.
    ~AppModel() override;

    //==========================================================================
    // Events, on the message thread: who listens to them (one each; an
    // empty function: none).
    void setOnRowsChanged(std::function<void()> f) { onRowsChanged = std::move(f); }
    void setOnRowChanged(std::function<void(RowId)> f) { onRowChanged = std::move(f); }
    void setOnNotice(std::function<void(ModelNotice)> f) { onNotice = std::move(f); }

    //==========================================================================
    // Commands.

    // The 16 ms timer's step.
    void tick();
    // A row's action button: the downloads and the programming start here.
    // The press is one value from here to the job (app/library/Press.h):
    // the row, the offer it selected then, and once read, the file's bytes
    // and digest. Nothing happens unless the row is listed with an offer,
    // no worker and no other press exist, and no application update downloads.
    void press(RowId row);
    // A row's choice box now selects this item.
    void choose(RowId row, int itemId);
    // The rescan command (rescanCommand).
    void rescan() { rescanCommand(); }
    // The close button and the quit command are obeyed only while no
    // programming job runs: quitting would cut the job's device writes
    // half-way. A download is cancelled instead (cancelDownload).
    bool quitAllowed() const;

    //==========================================================================
    // The steps, by their old names: the view forwards to them, and tests
    // drive them one at a time.

    // A row's firmware choice box changed to this item.
    void comboBoxChanged(DeviceRow& row, int itemId);
    // A row's action button was clicked (press by the row's id).
    void buttonClicked(DeviceRow& row) { press(row.id); }

    // Starts a scan of every device the computer can reach, on a thread of
    // its own; the tick hands its result over (takeOverScan). Dropped while
    // a scan runs, and never started while a programming worker or a
    // firmware download exists.
    void scanDevices();
    // When the scan thread has finished: its devices, transports and driver
    // connection become the session's and its rows are listed, replacing
    // the old ones.
    void takeOverScan();
    // A scan thread exists (its result not yet taken over).
    bool scanRunning() const { return scanThread != nullptr; }
    // The running job's worker (nullptr: none); the job's value and its
    // reading, for whoever shows or waits for it.
    const ProgrammingThread* worker() const { return programmingThread.get(); }
    // The tick's step that shows the running job in its row and ends it.
    void tickJob() { jobMonitor.tick(programmingThread); }
    // The main progress bar's value (catalogue and application downloads).
    double mainProgress() const { return mainBar; }
    // The services the model was made with.
    const AppServices& services() const { return serviceSet; }
    // From a scan's start to its hand-over.
    bool scanInHand() const { return scanInProgress.load(); }
    // A press is reading its file (presses and scans wait for its end).
    bool pressUnderWay() const { return pressCheck != nullptr; }
    // The remote confirmation is open: the tick services the remote devices.
    bool confirmationOpen() const { return confirmationIsOpen; }

    // Lists a row (showRow for a row the scan has already admitted).
    void addDevice(std::unique_ptr<DeviceRow> row);
    void showRow(std::unique_ptr<DeviceRow> row);

    // The display name of an 8-bit product or card code, or of a 16-bit
    // compound code (product << 8 | card).
    static juce::String getModelName(uint16_t code);

    // Refills a row's firmware choices from firmwareEntries and selects the
    // highest offer that suits the row; the row is evaluated with its new
    // selection at the next tick (evaluateFilledRows).
    void updateFirmwareChoices(DeviceRow& row);
    // The rows whose choices were filled since the last tick take their
    // selection and the rows are evaluated, once per such row, as the
    // choice box's own notice used to do: the first step of the tick.
    void evaluateFilledRows();
    // Evaluates every row's chosen offer against the device's firmware and
    // sets the row's action button.
    void updateDeviceStatus();
    // The Weft transport's firmware-compatibility check, for rows of kind 3 only.
    bool weftFirmwareCompatible(const DeviceRow& row);

    // Merges a catalogue read on the download slot's reading thread into
    // firmwareEntries; a catalogue that names a newer application asks
    // whether to fetch it. A slice of its elements now, the rest a slice a
    // tick (continueCatalogueMerge); once it is over the rows are filled and
    // evaluated.
    void parseFirmwareCatalogue(FirmwareLibrary::CatalogueRead catalogue);
    void continueCatalogueMerge();
    static constexpr size_t kCatalogueSlice = 2000; // about a millisecond

    // Lists the firmware files already downloaded, on a thread of its own.
    void listLocalFirmware();
    // Once the listing has ended, its files join firmwareEntries (their
    // digests are computed on a thread of their own), the rows are refilled,
    // and the first time the catalogue is asked for.
    void takeOverLocalFirmware();
    // The digests computed since the last tick are stored; the files they
    // make offerable are added behind the choices of the rows they suit
    // (no row is refilled), and those rows are evaluated.
    void applyLocalDigests();

    // Starts the catalogue download, or falls back to the last copy.
    void requestCatalogue();
    // Finishes a download that has ended.
    void completeDownload();
    // Close and quit: a download that runs is cancelled (its partial file
    // removed) rather than waited for, so a stalled server never holds the user.
    void cancelDownload();
    // The row a firmware download was started for, while it runs and the
    // row is still listed; nullptr otherwise.
    DeviceRow* downloadingRow() const;

    // What the download slot asks of the application (message thread).
    void takeCatalogue(const juce::File& readFrom, FirmwareLibrary::CatalogueRead catalogue) override;
    void evaluateRows() override;
    void showProgress(DownloadKind kind, RowId row, bool shown) override;
    void quitForUpdate() override;
    const FirmwareEntryList& offers() const override { return firmwareEntries; }

    // A press whose firmware file has been read and hashed ends here, on the
    // row it was made for while it is still listed.
    void takePressCheck();

    // The end of a start that passed: the row's worker is made and runs on
    // the bytes the press read.
    void startProgrammingJob(DeviceRow& row, FirmwareImage firmware);
    // The job's value for a row whose start passed, in a run of these settings.
    static ProgrammingJob programmingJob(const DeviceRow& row, FirmwareImage firmware = {},
                                         const Settings& run = tarn::settings());

    // Ends the unattended run once, as these facts decide
    // (unattendedExit): logs why and closes the application with the exit
    // code (0: the job completed or no row needed one).
    void endUnattendedRun(const UnattendedFacts& facts);
    // Once every offer is known (automaticRunInputs), an unattended run picks
    // its row; one that has none ends, with 1 when a row's newer firmware is
    // not in the library, else with 0.
    void settleAutomaticRun();
    // What the unattended run's decision waits for, as it stands now.
    AutomaticRunInputs automaticRunInputs() const;
    // No programming starts while the old-driver notice stands.
    bool programmingRefusedByDriver() const;
    // The start unit's side: the row's facts and the press go in (the offer
    // as pressed, the bytes read), and its answer comes back (the job, or
    // the undo). Nothing happens unless the press's row is listed; the
    // press has been held against the store (pressStillHolds) just before.
    void startProgramming(Press press);
    StartFacts startFacts(const DeviceRow& row, const Press& press) const;
    void applyStartAnswer(const Press& press, StartAnswer answer);
    // The press held against the store and its row as they are now: the
    // row still lists the offer, and the offer's file and expected digest
    // are those it was pressed with. Otherwise the press ends here: with a
    // log line, or with the mismatch path when the offer changed.
    bool pressStillHolds(const Press& press, const DeviceRow& row);
    bool rowListed(const DeviceRow& row) const;
    // The listed row of an id; nullptr once a rescan has replaced it.
    DeviceRow* rowById(RowId id) const;
    // The listed row of an id, else the retired one (still shown).
    const DeviceRow* shownRow(RowId id) const;

    // The window's rescan command: ignored while a worker exists (it uses
    // the devices a rescan destroys), refused with a log line while a
    // firmware download runs (it reports to its row); otherwise the scan,
    // during a catalogue or application download too.
    void rescanCommand();
    // What the scan itself requires: no worker, no firmware download and no
    // press whose file is being read, the three that use rows or devices.
    // The first scan runs during the catalogue download.
    bool scanAllowed() const;

    // The listed rows, in their order (read only: the commands change them).
    const OwnedList<DeviceRow>& rows() const { return session.rows(); }

    //==========================================================================
    // The state, private: the commands and queries above reach it. Tests
    // that stand something in (offers and rows of their own, a worker of
    // their own, the download slot's requests) do so through the one test
    // seam, defined only with the model's tests.
private:
    friend struct AppModelTestAccess;

    AppServices& serviceSet;

    // The events' listeners.
    std::function<void()> onRowsChanged;
    std::function<void(RowId)> onRowChanged;
    std::function<void(ModelNotice)> onNotice;

    // How the models made from now on hash the local files: nullptr, the
    // product's, is the library's reader, which sees a stop inside a file
    // and logs the files it cannot hash; a test holds the digests back with
    // a hasher of its own to see what waits for them.
    static inline DigestQueue::Hasher localFileHasher = nullptr;

    // The firmware offers and the local files' digests; before the session,
    // whose rows point into its entries.
    FirmwareStore library{localFileHasher};
    FirmwareEntryList& firmwareEntries = library.entries(); // stable addresses: rows point into it
    ShownSession session; // after the entries, which its rows point into
    bool dumaTbFirmwareOk = true;
    uint32_t lastRescanTime = 0;
    ScanSchedule scanSchedule;
    bool scanHandedOver = false;             // a scan's rows have been taken over
    bool driverNoticeShown = false;          // the old-driver notice is shown once
    UnattendedRun unattended{serviceSet.settings}; // AUTOUPDATE: at most one job per run
    // Run when the old-driver notice is dismissed; empty: the services' quit.
    std::function<void()> quitRequest;


    // The running scan; it owns what it builds until the hand-over.
    std::unique_ptr<ScanThread> scanThread;

    // After the session: both use its rows and devices, so both go first.
    std::unique_ptr<ProgrammingThread> programmingThread;
    // The one download slot, of one kind at a time. Last: its destructor
    // cancels the transfer and waits for its thread, so nothing of a
    // download outlives what it reports to.
    std::unique_ptr<DownloadSlot> downloadSlot;

    // Where the row button hands over a press whose file passed its digest
    // check: the start for the row's kind (a test may observe it instead).
    std::function<void(Press)> programmingStart = [this](Press p) { startProgramming(std::move(p)); };

    JobMonitor jobMonitor{serviceSet.prompter, serviceSet.clock};
    // The main progress bar's value (catalogue and application downloads).
    double mainBar = 0.0;
    // The last scan's rows while the next scan runs: shown, disabled and no
    // longer listed, so nothing reaches their devices, which are gone.
    OwnedList<DeviceRow> retiredRows;
    bool confirmationIsOpen = false; // the remote confirmation: the tick services the devices
    ProgrammingStarts programmingStarts{serviceSet.prompter, serviceSet.heldKeys};
    std::atomic<bool> scanInProgress{false}; // from the scan's start to its hand-over
    bool catalogueAsked = false;             // after the first listing's take-over
    // The rows filled since the last tick, in the order of their fills.
    std::vector<RowId> filledRows;
    // The press whose firmware file is being read (one at a time; presses
    // meanwhile are ignored).
    std::unique_ptr<PressCheck> pressCheck;

    // One start's row across its boxes (ModelStarts.cpp).
    class RowStart;

    // The events, when someone listens.
    void rowsChanged();
    void rowChanged(const DeviceRow& row);
    void notice(ModelNotice n);
    // Every listed row's state may have changed (an evaluation).
    void everyRowChanged();
    // Adds these newly offerable offers to the rows they suit, and evaluates
    // the rows when one took any.
    void addOffersToRows(std::span<FirmwareEntry* const> offers);
    // The old-driver notice of a scan: shown once, the quit follows its dismissal.
    void showOldDriverNotice();
    // What the rows' evaluation needs of the settings, the keys and the
    // unattended run.
    StatusOptions rowStatusOptions(std::optional<size_t> automaticRow);
    // The rows' evaluation; automaticRow: the unattended run's own row, just
    // picked, whose button is then pressed.
    void showRowsStatus(std::optional<size_t> automaticRow);
    // The unattended run's pick over the listed rows, as they stand.
    AutomaticPick automaticPick() const;
    // The unattended run's row: its button is pressed at once; a press that
    // makes no job ends the run.
    void startAutomatically(DeviceRow& row);
    // The unattended run's press has ended: without a job, the run ends.
    void automaticPressEnded();

    // Cleared when the model goes: an asynchronous box's answer finds it so.
    JUCE_DECLARE_WEAK_REFERENCEABLE(AppModel)
};

} // namespace tarn::app
