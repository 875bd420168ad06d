// The application's model: what the main component did besides drawing,
// without a window.
#include "app/model/AppModel.h"

#include "app/AppInfo.h"
#include "app/downloads/ZipExtract.h"
#include "app/library/FirmwareLibrary.h"
#include "app/rows/RowRules.h"
#include "app/rows/RowView.h"
#include "app/routes/DeviceUpdater.h"
#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "app/scan/TransportFactory.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "device/WeftTransport.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace tarn::app
{

AppModel::AppModel(AppServices& s)
    : serviceSet(s), downloadSlot(std::make_unique<DownloadSlot>(s.downloads, *this, s.clock))
{
    // The catalogue is asked for once the listing is taken over. A run that
    // was killed may have left an archive or a half-unpacked file: removed
    // on the listing's thread, before the listing, so that the folder's walk
    // never holds the message thread (only the start's first listing).
    const juce::File folder = serviceSet.folders.support;
    library.startListing(folder, [folder] { removeLeftTemporaries(folder); });

    // The first tick makes the first device scan; its Weft transport warns
    // through this application's boxes.
    if (serviceSet.weftWarning)
        serviceSet.transports.setWeftWarning(serviceSet.weftWarning);
    jobMonitor.onAutomaticEnd = [this](const JobEnd& end) {
        UnattendedFacts facts;
        facts.event = UnattendedFacts::Event::jobEnded;
        facts.jobCompleted = end.completed;
        facts.cardRoute = end.cardRoute;
        endUnattendedRun(facts);
    };
}

AppModel::~AppModel()
{
    // No download may run on: it is cancelled and its thread waited for
    // first. The rest follows from the order of the members: the worker is
    // waited for (quitting is refused while one runs; should one remain it
    // ends on its own rather than being cut off in the middle of a device
    // write), then the rows, the devices, the transports, the driver
    // connection and the entries.
    masterReference.clear();
    // A scan still running is stopped at its next wait and waited for; what
    // it found goes with it. The hashing stops after its current file.
    scanThread.reset();
    library.stopListing();
    library.stopHashing();
    pressCheck.reset();
    downloadSlot.reset();
}

void AppModel::rowsChanged()
{
    if (onRowsChanged)
        onRowsChanged();
}

void AppModel::rowChanged(const DeviceRow& row)
{
    if (onRowChanged)
        onRowChanged(row.id);
}

void AppModel::everyRowChanged()
{
    for (const auto& row : session.rows())
        rowChanged(*row);
}

void AppModel::notice(ModelNotice n)
{
    if (onNotice)
        onNotice(n);
}

void AppModel::press(RowId id)
{
    // Each guard once, here: the row is listed with an offer, and neither a
    // worker, another press nor the application update's download runs.
    DeviceRow* row = rowById(id);
    if (row == nullptr || row->selectedFirmware == nullptr || programmingThread != nullptr || pressCheck != nullptr
        || downloadSlot->kind() == tarn::app::DownloadKind::application)
        return;

    tarn::app::PressTarget target;
    target.press = {row->id, tarn::app::PressedOffer::of(*row->selectedFirmware), nullptr};
    target.rowName = row->name;
    target.serialLabel = row->shown.labels.serialNumber.isNotEmpty() ? row->shown.labels.serialNumber : juce::String("-");
    tarn::app::pressRowButton(*downloadSlot, target, pressCheck, [this] { updateDeviceStatus(); });
}

void AppModel::choose(RowId id, int itemId)
{
    if (DeviceRow* row = rowById(id))
        comboBoxChanged(*row, itemId);
}

const DeviceRow* AppModel::shownRow(RowId id) const
{
    if (const DeviceRow* row = session.find(id))
        return row;
    for (const auto& r : retiredRows)
        if (id.valid() && r->id == id)
            return r.get();
    return nullptr;
}

void AppModel::scanDevices()
{
    // One scan at a time: a request while one runs is dropped (a test's hook
    // may even make it from the scan's own thread). A rescan while a worker
    // or a firmware download runs would free the row and device they use.
    if (scanInProgress.load() || ! scanAllowed())
        return;
    scanInProgress = true;
    notice(ModelNotice::scanStarted);

    // The rows, devices and transports go now, in the session's order: the
    // new scan's transports take the same ports (the Weft reply port among
    // them). The rows' widgets stay on the screen, disabled and no longer
    // listed, until the scan's rows replace them.
    session.retireRows(retiredRows);
    session.clearScan();
    rowsChanged();

    scanThread = startScan(ScanInputs{std::move(session.mixer), dumaTbFirmwareOk, serviceSet.settings.prom1,
                                      serviceSet.settings.prom2, &serviceSet.transports, &serviceSet.driver,
                                      &serviceSet.clock});
}

void AppModel::takeOverScan()
{
    if (scanThread == nullptr || ! scanThread->finished())
        return;
    tarn::app::ScanResult found = scanThread->take();
    scanThread.reset();

    retiredRows.clearFromLast();
    rowsChanged();
    session.takeOver(found);
    dumaTbFirmwareOk = found.dumaTbFirmwareOk;
    for (auto& scanned : found.rows)
        showRow(makeRow(scanned));
    if (found.driverTooOld)
        showOldDriverNotice();

    notice(ModelNotice::scanEnded);
    scanHandedOver = true;
    scanInProgress = false;
}

void AppModel::showOldDriverNotice()
{
    // Unattended, nobody reads the notice: the run ends at once and no
    // device is programmed through a driver this program refuses.
    endUnattendedRun({UnattendedFacts::Event::driverRefused});
    // The quit follows the user's dismissal, so that the user learns why
    // the application ends. Rescans repeat the log line, not the box.
    if (driverNoticeShown)
        return;
    driverNoticeShown = true;
    auto quit = quitRequest ? quitRequest : std::function<void()>([] {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
    serviceSet.prompter.showMessage(tarn::Prompter::Icon::info, tarn::app::applicationName,
                                 "This application requires a newer version of the Tarn driver.", [quit] { quit(); });
}

bool AppModel::quitAllowed() const { return programmingThread == nullptr; }

void AppModel::rescanCommand()
{
    if (programmingThread != nullptr)
        return;
    if (downloadSlot != nullptr && downloadSlot->kind() == tarn::app::DownloadKind::firmware)
    {
        tarn::log("Rescan refused: a firmware download is running for a row; rescan once it has ended.");
        return;
    }
    scanDevices();
}

bool AppModel::scanAllowed() const
{
    // A press whose file is being read ends on its row.
    return programmingThread == nullptr && pressCheck == nullptr
           && (downloadSlot == nullptr || downloadSlot->kind() != tarn::app::DownloadKind::firmware);
}

// The local firmware library: "*.bin" files of the support folder, listed
// and hashed on threads of their own: a row offers a file once its digest
// is known (applyLocalDigests).
void AppModel::listLocalFirmware() { library.startListing(serviceSet.folders.support); }

void AppModel::takeOverLocalFirmware()
{
    if (! library.takeListing())
        return;
    for (const auto& row : session.rows())
        updateFirmwareChoices(*row);
    // The catalogue's offers follow the local files.
    if (! catalogueAsked)
    {
        catalogueAsked = true;
        requestCatalogue();
    }
}

void AppModel::applyLocalDigests() { addOffersToRows(library.applyDigests()); }

void AppModel::addOffersToRows(std::span<FirmwareEntry* const> offers)
{
    if (offers.empty())
        return;
    // Digests come in a few at a time: a refill here would append every
    // suiting offer again at each tick. Only what is new joins a row, once
    // per tick, and the box takes just its items.
    bool added = false;
    for (const auto& row : session.rows())
    {
        if (row->addChoices(addedFirmwareChoices(*row, row->firmwareChoices.size(), row->selectedFirmware, offers,
                                                 offerSuits)))
        {
            rowChanged(*row);
            added = true;
        }
    }
    if (added)
        updateDeviceStatus();
}

void AppModel::parseFirmwareCatalogue(FirmwareLibrary::CatalogueRead catalogue)
{
    // The box is asynchronous: the answer may come after this model has gone.
    const juce::WeakReference<AppModel> self(this);
    library.startMerge(std::move(catalogue), serviceSet.settings.createXml, [this, self](const juce::String& versionText) {
        offerApplicationUpdate(serviceSet.prompter, versionText, [self](const juce::String& v) {
            if (AppModel* model = self.get(); model != nullptr && model->downloadSlot != nullptr)
                model->downloadSlot->requestApplication(v);
        });
    });
    continueCatalogueMerge();
}

void AppModel::continueCatalogueMerge()
{
    if (! library.mergeSome(kCatalogueSlice))
        return; // no merge, or not over yet
    // The catalogue has been read: the rows are filled with its offers.
    if (! firmwareEntries.empty() && ! session.rows().empty())
        for (const auto& row : session.rows())
            updateFirmwareChoices(*row);
    updateDeviceStatus();
}

//==============================================================================
// The downloads: one slot whose transfer runs on a thread of its own; the
// timer completes what has ended, here on the message thread.

void AppModel::requestCatalogue() { downloadSlot->requestCatalogue(); }

void AppModel::completeDownload() { downloadSlot->poll(); }

void AppModel::cancelDownload()
{
    if (downloadSlot != nullptr && downloadSlot->busy())
        downloadSlot->cancel();
}

DeviceRow* AppModel::downloadingRow() const
{
    if (downloadSlot == nullptr || downloadSlot->kind() != tarn::app::DownloadKind::firmware)
        return nullptr;
    return session.find(downloadSlot->firmwareRow());
}

void AppModel::takeCatalogue(const juce::File&, FirmwareLibrary::CatalogueRead catalogue)
{
    parseFirmwareCatalogue(std::move(catalogue));
}

void AppModel::evaluateRows() { updateDeviceStatus(); }

void AppModel::showProgress(tarn::app::DownloadKind, tarn::app::RowId rowId, bool shown)
{
    if (rowId.valid())
    {
        if (DeviceRow* row = session.find(rowId))
        {
            row->progress = 0.0;
            row->shown.progressVisible = shown;
            rowChanged(*row);
        }
        return;
    }
    mainBar = 0.0;
    notice(shown ? ModelNotice::mainProgressShown : ModelNotice::mainProgressHidden);
}

void AppModel::quitForUpdate() { serviceSet.quit.quit(0); }

void AppModel::takePressCheck()
{
    if (pressCheck == nullptr || ! pressCheck->read.finished())
        return;
    const auto check = std::move(pressCheck);
    tarn::app::finishPress(
        *downloadSlot, *check,
        [this](tarn::app::Press pressed) {
            // No scan runs while the file is read (scanAllowed), so the row
            // is still listed; it is looked up all the same. A catalogue may
            // have changed the offer or the row's choices meanwhile.
            DeviceRow* row = session.find(pressed.row);
            if (row == nullptr || ! pressStillHolds(pressed, *row) || programmingRefusedByDriver())
                return;
            row->shown.boxEnabled = false;
            rowChanged(*row);
            programmingStart(std::move(pressed));
        },
        [this] { updateDeviceStatus(); });
    if (unattended.pressPending)
        automaticPressEnded();
}

//==============================================================================
// The device rows: the row model (app/rows/RowView.h) derives what a row
// shows, the row widget shows it; these entry points hand over to the two.

juce::String AppModel::getModelName(uint16_t code) { return tarn::device::modelName(code); }

bool AppModel::weftFirmwareCompatible(const DeviceRow& row)
{
    CWeftTransport* weft = session.transports != nullptr ? session.transports->midiWeft.get() : nullptr;
    return weft == nullptr || weft->CheckFirmwareCompatibility(row.index);
}

void AppModel::addDevice(std::unique_ptr<DeviceRow> owned)
{
    tarn::app::admitRow(*owned);
    showRow(std::move(owned));
}

void AppModel::showRow(std::unique_ptr<DeviceRow> owned)
{
    DeviceRow& row = session.list(std::move(owned));
    row.build();
    rowsChanged(); // its widgets are made now
    row.jobEnded = 0;

    if (! firmwareEntries.empty())
        updateFirmwareChoices(row);
}

void AppModel::updateFirmwareChoices(DeviceRow& row)
{
    row.showChoices(fillFirmwareChoices(row, row.firmwareChoices, library.familyOffers(row.familyId), offerSuits));
    // The box takes the fill now; the row's evaluation with its selection
    // follows at the next tick, once for each row however often it was filled.
    if (row.shown.selectedId != 0 && std::find(filledRows.begin(), filledRows.end(), row.id) == filledRows.end())
        filledRows.push_back(row.id);
    rowChanged(row);
}

void AppModel::evaluateFilledRows()
{
    const std::vector<RowId> due = std::move(filledRows);
    filledRows.clear();
    for (const RowId id : due)
        if (DeviceRow* row = rowById(id))
            comboBoxChanged(*row, row->shown.selectedId);
}

void AppModel::updateDeviceStatus()
{
    showRowsStatus(std::nullopt);
    everyRowChanged();
}

void AppModel::showRowsStatus(std::optional<size_t> automaticRow)
{
    const tarn::app::StatusOptions options = rowStatusOptions(automaticRow);
    // The automatic start runs after every row is shown: its digest check
    // may evaluate the rows again.
    if (DeviceRow* row = showRowStatus(session.rows(), options, [this](const DeviceRow& r) { return weftFirmwareCompatible(r); }))
        startAutomatically(*row);
}

void AppModel::comboBoxChanged(DeviceRow& row, int itemId)
{
    // No valid selection (the box was cleared): nothing to evaluate.
    if (row.takeSelection(itemId))
        updateDeviceStatus();
    rowChanged(row);
}

//==============================================================================
// The unattended run (AUTOUPDATE): one job at most, then the application
// closes with an exit code that tells how the run ended.

tarn::app::StatusOptions AppModel::rowStatusOptions(std::optional<size_t> automaticRow)
{
    tarn::app::StatusOptions options;
    options.serialNumberGiven = serviceSet.settings.serialNumber != 0;
    // The same held keys as the start reads.
    const uint8_t all = ModifierKeySource::shift | ModifierKeySource::control | ModifierKeySource::option;
    options.overrideKeysHeld = (serviceSet.heldKeys.heldKeys() & all) == all;

    // The rows are evaluated as for the waiting run until it has picked
    // its row (settleAutomaticRun), which then starts.
    options.autoUpdateWaits = unattended.waiting();
    if (options.autoUpdateWaits)
        options.automaticRow = automaticRow;
    return options;
}

tarn::app::AutomaticPick AppModel::automaticPick() const
{
    std::vector<tarn::app::AutomaticRowFacts> facts;
    for (const auto& r : session.rows())
    {
        const FirmwareEntry* o = r->selectedFirmware;
        facts.push_back({o != nullptr && r->jobEnded == 0, o != nullptr && o->present != 0, r->revisionHigh,
                         r->revisionLow, o != nullptr ? o->revHi : uint8_t{0}, o != nullptr ? o->revLo : uint8_t{0}});
    }
    return tarn::app::pickAutomaticRow(facts, serviceSet.settings.serialNumber != 0);
}

tarn::app::AutomaticRunInputs AppModel::automaticRunInputs() const
{
    tarn::app::AutomaticRunInputs inputs;
    inputs.scanHandedOver = scanHandedOver && ! scanInProgress.load();
    // The slot reads the kept catalogue before it leaves this state.
    inputs.catalogueDownloading =
        downloadSlot != nullptr
        && (downloadSlot->kind() == tarn::app::DownloadKind::catalogue || downloadSlot->readingCatalogue());
    inputs.catalogueMerging = library.merging();
    inputs.listingPending = library.listing();
    inputs.digestsPending = library.hashing();
    return inputs;
}

void AppModel::startAutomatically(DeviceRow& row)
{
    // Unattended, a start either makes the job at once or refuses (and
    // ends the run); whatever else the press did, such as a file that
    // failed its digest check, no job will follow.
    unattended.pick(row.id, row.name);
    unattended.pressPending = true;
    press(row.id);
    // A press that reads its file ends on a later tick (takePressCheck).
    if (pressCheck == nullptr)
        automaticPressEnded();
}

void AppModel::automaticPressEnded()
{
    unattended.pressPending = false;
    if (programmingThread == nullptr)
    {
        UnattendedFacts facts{UnattendedFacts::Event::pressEndedNoJob};
        facts.rowName = unattended.rowName();
        endUnattendedRun(facts);
    }
}

void AppModel::endUnattendedRun(const UnattendedFacts& facts)
{
    const auto exit = unattended.end(facts);
    if (! exit.has_value())
        return;
    if (exit->logLine.isNotEmpty())
        tarn::log("{}", exit->logLine);
    serviceSet.quit.quit(exit->exitCode);
}

void AppModel::settleAutomaticRun()
{
    // Decided here only, once every offer is known: before that, timing
    // would choose the row.
    if (! unattended.waiting() || ! tarn::app::automaticRunMaySettle(automaticRunInputs()))
        return;
    const auto pick = automaticPick();
    for (const size_t i : pick.notLowered)
    {
        const DeviceRow& r = *session.rows()[i];
        tarn::log("AUTOUPDATE: [{}] not programmed: its firmware {} is newer than the offered {}.", r.name,
                  tarn::app::versionText(r.revisionHigh, r.revisionLow),
                  tarn::app::versionText(r.selectedFirmware->revHi, r.selectedFirmware->revLo));
    }
    if (pick.row.has_value())
    {
        // The rows are shown with the run's own, whose button is pressed.
        showRowsStatus(pick.row);
        if (unattended.waiting())
            endUnattendedRun({UnattendedFacts::Event::pickStartedNoJob});
        return;
    }
    for (const size_t i : pick.needDownload)
    {
        const DeviceRow& r = *session.rows()[i];
        tarn::log("AUTOUPDATE: [{}] not programmed: the offered firmware {} (its firmware is {}) is not in the "
                  "library and needs a download.",
                  r.name, tarn::app::versionText(r.selectedFirmware->revHi, r.selectedFirmware->revLo),
                  tarn::app::versionText(r.revisionHigh, r.revisionLow));
    }
    UnattendedFacts facts{UnattendedFacts::Event::nothingPicked};
    facts.needsDownload = ! pick.needDownload.empty();
    endUnattendedRun(facts);
}

bool AppModel::programmingRefusedByDriver() const
{
    if (! driverNoticeShown)
        return false;
    tarn::log("Programming not started: this application requires a newer version of the Tarn driver.");
    return true;
}

} // namespace tarn::app
