#pragma once

#include "app/rows/DeviceRow.h"
#include "app/ShownSession.h"
#include "app/library/FirmwareStore.h"
#include "app/scan/ScanThread.h"
#include "app/downloads/DownloadSlot.h"
#include "app/UserDownloadSettings.h"
#include "app/programming/AutoUpdate.h"
#include "app/programming/JobMonitor.h"
#include "app/programming/ProgrammingStarts.h"
#include "platform/update/ProgramLauncher.h"
#include "ui/ModifierKeys.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;
class ProgrammingThread;
class DeviceRowComponent;
struct FirmwareEntry;

// The application's log file for the life of the main component: opened
// first and closed last, so every line of the teardown reaches it.
class ApplicationLog
{
public:
    ApplicationLog();
    ~ApplicationLog();
    ApplicationLog(const ApplicationLog&) = delete;
    ApplicationLog& operator=(const ApplicationLog&) = delete;
};

// The window's content: the wiring between the screen controls, the 16 ms
// timer, the device session (driver connection, transports, devices, rows),
// the firmware list, the programming worker and the download. Its state is
// shared with the programming worker, the scan, the timer and the download
// code, so the members are public; all but the values that the download
// thread stores are used on the message thread only. The members are
// declared so that each is destroyed before what it uses.
class MainComponent final : public juce::Component,
                            public juce::Timer,
                            public tarn::app::DownloadHost
{
public:
    // Opens the log, builds the controls, starts the listing of the local
    // firmware and the 16 ms timer; the timer takes the listing over, then
    // asks for the catalogue and scans.
    MainComponent();
    // Stops the timer, the download and the worker; the members then go in
    // reverse order of declaration, the log last.
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void timerCallback() override;
    // A row's firmware choice box changed; the row's onChange calls it.
    void comboBoxChanged(DeviceRow& row);
    // The same with the item the box now selects.
    void comboBoxChanged(DeviceRow& row, int itemId);
    // A row's action button was clicked; the row's onClick calls it, and so
    // does an automatic start. The downloads and the programming start here.
    void buttonClicked(DeviceRow& row);
    // The same for a caller that holds only the widget: nothing happens
    // unless it belongs to a listed row.
    void comboBoxChanged(juce::ComboBox* box);
    void buttonClicked(juce::Button* button);

    // The headings, the main progress bar and the two notices.
    void createControls();

    // Starts a scan of every device the computer can reach, on a thread of
    // its own; the timer hands its result over (takeOverScan). Dropped while
    // a scan runs, and never started while a programming worker or a
    // firmware download exists.
    void scanDevices();
    // When the scan thread has finished: its devices, transports and driver
    // connection become the session's and its rows are put on the screen,
    // replacing the old ones.
    void takeOverScan();
    // The Weft compatibility warning of the scans' transports, from any
    // thread: shown as a box on the message thread.
    static void postWeftWarning(const juce::String& title, const juce::String& text);
    // A scan thread exists (its result not yet taken over).
    bool scanRunning() const { return scanThread != nullptr; }

    // Appends a row to session.rows and puts it on the screen: logs it and
    // corrects its date (showRow for a row the scan has already admitted).
    void addDevice(std::unique_ptr<DeviceRow> row);
    void showRow(std::unique_ptr<DeviceRow> row);

    // The display name of an 8-bit product or card code, or of a 16-bit
    // compound code (product << 8 | card).
    juce::String getModelName(uint16_t code);

    // Refills a row's firmware choice box from firmwareEntries and selects
    // the highest offer that suits the row.
    void updateFirmwareChoices(DeviceRow& row);
    // Evaluates every row's chosen offer against the device's firmware and
    // sets the row's action button.
    void updateDeviceStatus();
    // The Weft transport's firmware-compatibility check, for rows of kind 3 only.
    bool weftFirmwareCompatible(const DeviceRow& row);

    // The driver version of register (246, 0) that this program works with.
    static bool driverVersionAccepted(uint32_t version) { return tarn::app::driverVersionAccepted(version); }

    // Merges a catalogue read on the download slot's reading thread into
    // firmwareEntries; a catalogue that names a newer application asks
    // whether to fetch it.
    void parseFirmwareCatalogue(FirmwareLibrary::CatalogueRead catalogue);

    // Lists the firmware files already downloaded, on a thread of its own.
    void listLocalFirmware();
    // Run by the timer: once the listing has ended, its files join
    // firmwareEntries (their digests are computed on a thread of their own),
    // the rows are refilled, and the first time the catalogue is asked for.
    void takeOverLocalFirmware();
    // Run by the timer: the digests computed since the last tick are stored,
    // and the rows those files suit are refilled and evaluated.
    void applyLocalDigests();

    // Starts the catalogue download, or falls back to the last copy.
    void requestCatalogue();

    // Finishes a download that has ended; run by the timer.
    void completeDownload();

    // Close and quit: a download that runs is cancelled (its partial file
    // removed) rather than waited for, so a stalled server never holds the
    // user.
    void cancelDownload();

    // The row a firmware download was started for, while it runs and the
    // row is still listed; nullptr otherwise.
    DeviceRow* downloadingRow() const;

    // What the download slot asks of the application (message thread).
    void takeCatalogue(const juce::File& readFrom, FirmwareLibrary::CatalogueRead catalogue) override;
    void evaluateRows() override;
    void showProgress(tarn::app::DownloadKind kind, tarn::app::RowId row, bool shown) override;
    void quitForUpdate() override;
    const FirmwareEntryList& offers() const override { return firmwareEntries; }

    // Run by the timer: a press whose firmware file has been read and hashed
    // ends here, on the row it was made for while it is still listed.
    void takePressCheck();

    // The programming starts (checks, warnings, confirmation, worker), for a
    // row of kind 0 (PCI Express adapters and the Rook) and for remote rows.
    void startPCIeProgramming(DeviceRow& row);
    void startRemoteProgramming(DeviceRow& row);
    // The end of a start that passed: the row's worker is made and runs.
    void startProgrammingJob(DeviceRow& row);

    // AUTOUPDATE runs one job at most: its end (or its refused start) ends
    // the run with this exit code and closes the application.
    void automaticJobEnded(int exitCode);
    // Ends the unattended run once: logs why and closes the application
    // with the exit code (0: the job completed or no row needed one).
    void endAutomaticRun(int exitCode, const juce::String& why);
    // Run by the timer: once every offer is known (automaticRunInputs), an
    // unattended run picks its row; one that has none ends, with 1 when a
    // row's newer firmware is not in the library, else with 0.
    void settleAutomaticRun();
    // What the unattended run's decision waits for, as it stands now.
    tarn::app::AutomaticRunInputs automaticRunInputs() const;
    // No programming starts while the old-driver notice stands.
    bool programmingRefusedByDriver() const;
    // Where the row button hands over a firmware file that passed its digest
    // check: the start for the row's kind. Tests may replace it to observe.
    std::function<void(DeviceRow&)> programmingStart = [this](DeviceRow& row) { startProgramming(row); };

    // The start unit's side of the application: the row's facts go in, and
    // its answer comes back to the row (the job, or the undo).
    void startProgramming(DeviceRow& row);
    tarn::app::StartFacts startFacts(DeviceRow& row) const;
    void applyStartAnswer(DeviceRow& row, tarn::app::StartAnswer answer);
    bool rowListed(const DeviceRow& row) const;
    // The listed row of an id; nullptr once a rescan has replaced it.
    DeviceRow* rowById(tarn::app::RowId id) const;
    // The widget that shows a row (listed or retired), or nullptr.
    DeviceRowComponent* rowWidget(tarn::app::RowId id) const;
    // The rows' widgets show what their rows hold now; a widget whose row is
    // gone goes.
    void showRowWidgets();

    // The close button and the quit command are obeyed only while no
    // programming job runs: quitting would cut the job's device writes
    // half-way. A download is cancelled instead (cancelDownload).
    bool quitAllowed() const;

    // The window's rescan command: ignored while a worker exists (it uses
    // the devices a rescan destroys), refused with a log line while a
    // firmware download runs (it reports to its row); otherwise the scan,
    // during a catalogue or application download too.
    void rescanCommand();
    // What the scan itself requires: no worker, no firmware download and no
    // press whose file is being read, the three that use rows or devices.
    // The first scan runs during the catalogue download.
    bool scanAllowed() const;

    // How the components made from now on hash the local files; a test
    // holds the digests back to see what waits for them.
    static inline tarn::app::DigestQueue::Hasher localFileHasher = &tarn::app::sha256OfFile;

    //==========================================================================
    ApplicationLog applicationLog; // first: open before and closed after everything else
    // The firmware offers and the local files' digests; before the session,
    // whose rows point into its entries.
    tarn::app::FirmwareStore library{localFileHasher};
    FirmwareEntryList& firmwareEntries = library.entries(); // stable addresses: rows point into it
    ShownSession session; // after the entries, which its rows point into
    // The last scan's rows while the next scan runs: shown, disabled and no
    // longer listed, so nothing reaches their devices, which are gone.
    OwnedList<DeviceRow> retiredRows;
    bool dumaTbFirmwareOk = true;
    int32_t nextRowX = 16;
    int32_t nextRowY = 56;
    bool confirmationOpen = false;
    uint32_t lastRescanTime = 0;
    tarn::app::ScanSchedule scanSchedule;
    tarn::app::JobMonitor jobMonitor;
    // The start's boxes and held keys: the process's, looked up at each use
    // so that a replacement a test installs later is seen.
    struct ProcessPrompts final : tarn::Prompter
    {
        void showMessage(Icon icon, const juce::String& title, const juce::String& message,
                         std::function<void()> onDismiss) override;
        void askOkCancel(Icon icon, const juce::String& title, const juce::String& message, const juce::String& okText,
                         const juce::String& cancelText, std::function<void(bool)> onAnswer) override;
    } processPrompts;
    struct ProcessKeys final : tarn::ModifierKeySource
    {
        uint8_t heldKeys() const override;
    } processKeys;
    tarn::app::ProgrammingStarts programmingStarts{processPrompts, processKeys};
    std::atomic<bool> scanInProgress{false}; // from the scan's start to its hand-over
    bool scanHandedOver = false;             // a scan's rows have been taken over
    bool driverNoticeShown = false; // the old-driver notice is shown once
    bool catalogueAsked = false; // after the first listing's take-over
    tarn::app::AutomaticRun automaticRun; // AUTOUPDATE: at most one job per run
    // Run when the old-driver notice is dismissed; empty: the application's quit.
    std::function<void()> quitRequest;

    std::unique_ptr<juce::Label> descriptionHeading;
    std::unique_ptr<juce::Label> serialNumberHeading;
    std::unique_ptr<juce::Label> currentRevisionHeading;
    std::unique_ptr<juce::Label> currentDateHeading;
    std::unique_ptr<juce::Label> newRevisionHeading;
    std::unique_ptr<juce::Label> newDateHeading;
    std::unique_ptr<juce::Label> currentFirmwareHeading;
    std::unique_ptr<juce::Label> newFirmwareHeading;

    double progressValue = 0.0; // before progressBar, which holds a reference to it
    std::unique_ptr<juce::ProgressBar> progressBar;
    std::unique_ptr<juce::Label> powerOffNotice;
    std::unique_ptr<juce::Label> closeAppsNotice;

    // The rows' widgets, listed and retired, in the order they were made.
    std::vector<std::unique_ptr<DeviceRowComponent>> rowWidgets;

    // The running scan; it owns what it builds until the hand-over.
    std::unique_ptr<tarn::app::ScanThread> scanThread;

    // After the session: both use its rows and devices, so both go first.
    std::unique_ptr<ProgrammingThread> programmingThread;
    // Starts a verified application update; the slot borrows it.
    tarn::update::SpawnLauncher updateLauncher;
    // The press whose firmware file is being read (one at a time; presses
    // meanwhile are ignored), and the bytes it checked, handed to the start
    // that it makes.
    std::unique_ptr<tarn::app::PressCheck> pressCheck;
    std::shared_ptr<tarn::app::FileRead> checkedFirmware;
    // The unattended run's press, while its file is read.
    bool automaticPressPending = false;
    juce::String automaticPressRow;
    // The one download slot, of one kind at a time. Last: its destructor
    // cancels the transfer and waits for its thread, so nothing of a
    // download outlives what it reports to.
    std::unique_ptr<tarn::app::DownloadSlot> downloadSlot =
        std::make_unique<tarn::app::DownloadSlot>(tarn::app::downloadSettingsForThisUser(&updateLauncher), *this);

private:
    // Refills and evaluates the rows that one of these offers suits.
    void refillRowsSuiting(const std::vector<const FirmwareEntry*>& offers);
    // The old-driver notice of a scan: shown once, the quit follows its dismissal.
    void showOldDriverNotice();
    // What the rows' evaluation needs of the settings, the keys and the
    // unattended run.
    tarn::app::StatusOptions rowStatusOptions(std::optional<size_t> automaticRow);
    // The rows' evaluation; automaticRow: the unattended run's own row, just
    // picked, whose button is then pressed.
    void showRowsStatus(std::optional<size_t> automaticRow);
    // The unattended run's pick over the listed rows, as they stand.
    tarn::app::AutomaticPick automaticPick() const;
    // The unattended run's row: its button is pressed at once; a press that
    // makes no job ends the run.
    void startAutomatically(DeviceRow& row);
    // The unattended run's press has ended: without a job, the run ends.
    void automaticPressEnded();
    std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::Font& font,
                                           juce::Justification justification, juce::Rectangle<int> bounds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

// The log file: "TarnFirmware.log" in the log folder.
juce::File applicationLogFile();
