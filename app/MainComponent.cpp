#include "app/MainComponent.h"

#include "app/AppInfo.h"
#include "app/library/FirmwareLibrary.h"
#include "app/rows/RowRules.h"
#include "app/rows/RowView.h"
#include "app/programming/DeviceUpdater.h"
#include "app/programming/JobMonitor.h"
#include "app/Notices.h"
#include "app/programming/ProgrammingThread.h"
#include "app/scan/TransportFactory.h"
#include "app/SystemInformation.h"
#include "app/view/RowComponent.h"
#include "base/FileLogger.h"
#include "base/Log.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "device/WeftTransport.h"
#include "platform/desktop/Locale.h"
#include "platform/desktop/Paths.h"
#include "ui/Fonts.h"
#include "ui/Prompt.h"

#include <algorithm>

namespace
{

constexpr int kRowPitch = 32;

juce::Font noticeFont(tarn::app::NoticeFont kind)
{
    using tarn::app::NoticeFont;
    switch (kind)
    {
    case NoticeFont::hebrew: return tarn::fonts::orApplication(hebrewFont);
    case NoticeFont::japanese: return tarn::fonts::orApplication(japaneseFont);
    case NoticeFont::chinese: return tarn::fonts::orApplication(chineseFont);
    case NoticeFont::korean: return tarn::fonts::orApplication(koreanFont);
    case NoticeFont::application: break;
    }
    return tarn::fonts::application();
}

} // namespace

juce::File applicationLogFile() { return tarn::desktop::logFolder().getChildFile("TarnFirmware.log"); }

ApplicationLog::ApplicationLog()
{
    tarn::installFileLogger(
        std::make_unique<tarn::FileLogger>(applicationLogFile(), tarn::app::welcomeText(__DATE__)));
    tarn::log(tarn::app::systemInformationText(tarn::app::currentSystemFacts()));
}

ApplicationLog::~ApplicationLog()
{
    tarn::log("Application Closed");
    tarn::releaseFileLogger();
}

MainComponent::MainComponent()
{
    createControls();
    setSize(1024, 768);

    // The catalogue is asked for once the listing is taken over. A run that
    // was killed may have left an archive or a half-unpacked file: removed
    // on the listing's thread, before the listing, so that the folder's walk
    // never holds the message thread (only the start's first listing).
    const juce::File folder = tarn::desktop::supportFolder();
    library.startListing(folder, [folder] { tarn::app::removeLeftTemporaries(folder); });

    // The first tick makes the first device scan; its Weft transport warns
    // through this application's boxes.
    tarn::app::transportFactory().setWeftWarning(postWeftWarning);
    jobMonitor.onAutomaticEnd = [this](int exitCode) { automaticJobEnded(exitCode); };
    startTimer(16);
}

MainComponent::~MainComponent()
{
    // No tick may run on a half-destroyed component, and no download may
    // run on: it is cancelled and its thread waited for first. The rest
    // follows from the order of the members: the worker is waited for (quitting is refused while
    // one runs; should one remain it ends on its own rather than being cut
    // off in the middle of a device write), then the controls, the rows, the
    // devices, the transports, the driver connection, the entries and the log.
    stopTimer();
    // A scan still running is stopped at its next wait and waited for; what
    // it found goes with it. The hashing stops after its current file.
    scanThread.reset();
    library.stopListing();
    library.stopHashing();
    pressCheck.reset();
    downloadSlot.reset();
}

void MainComponent::scanDevices()
{
    // One scan at a time: a request while one runs is dropped (a test's hook
    // may even make it from the scan's own thread). A rescan while a worker
    // or a firmware download runs would free the row and device they use.
    if (scanInProgress.load() || ! scanAllowed())
        return;
    scanInProgress = true;
    setMouseCursor(juce::MouseCursor::WaitCursor);

    // The rows, devices and transports go now, in the session's order: the
    // new scan's transports take the same ports (the Weft reply port among
    // them). The rows' widgets stay on the screen, disabled and no longer
    // listed, until the scan's rows replace them.
    session.retireRows(retiredRows);
    session.clearScan();
    showRowWidgets();

    nextRowX = 16;
    nextRowY = 56;

    scanThread = std::make_unique<tarn::app::ScanThread>(
        tarn::app::ScanInputs{std::move(session.mixer), dumaTbFirmwareOk, optionProm1, optionProm2});
}

void MainComponent::takeOverScan()
{
    if (scanThread == nullptr || ! scanThread->finished())
        return;
    tarn::app::ScanResult found = scanThread->take();
    scanThread.reset();

    retiredRows.clearFromLast();
    showRowWidgets();
    session.takeOver(found);
    dumaTbFirmwareOk = found.dumaTbFirmwareOk;
    for (auto& scanned : found.rows)
        showRow(makeRow(scanned));
    if (found.driverTooOld)
        showOldDriverNotice();

    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
    scanHandedOver = true;
    scanInProgress = false;
}

void MainComponent::postWeftWarning(const juce::String& title, const juce::String& text)
{
    // Judged on a scan or a worker, maybe inside a library callback: the box
    // waits for the message thread.
    juce::MessageManager::callAsync(
        [title, text] { tarn::prompter().showMessage(tarn::Prompter::Icon::warning, title, text); });
}

void MainComponent::showOldDriverNotice()
{
    // Unattended, nobody reads the notice: the run ends at once and no
    // device is programmed through a driver this program refuses.
    if (optionAutoUpdate)
        endAutomaticRun(1, "AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application.");
    // The quit follows the user's dismissal, so that the user learns why
    // the application ends. Rescans repeat the log line, not the box.
    if (driverNoticeShown)
        return;
    driverNoticeShown = true;
    auto quit = quitRequest ? quitRequest : std::function<void()>([] {
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            app->systemRequestedQuit();
    });
    tarn::prompter().showMessage(tarn::Prompter::Icon::info, tarn::app::applicationName,
                                 "This application requires a newer version of the Tarn driver.", [quit] { quit(); });
}

void MainComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff2a2a2a)); }

void MainComponent::resized() {}

bool MainComponent::quitAllowed() const { return programmingThread == nullptr; }

void MainComponent::rescanCommand()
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

bool MainComponent::scanAllowed() const
{
    // A press whose file is being read ends on its row.
    return programmingThread == nullptr && pressCheck == nullptr
           && (downloadSlot == nullptr || downloadSlot->kind() != tarn::app::DownloadKind::firmware);
}

std::unique_ptr<juce::Label> MainComponent::makeLabel(const juce::String& text, const juce::Font& font,
                                                      juce::Justification justification,
                                                      juce::Rectangle<int> bounds)
{
    return makeFixedLabel(*this, text, font, justification, bounds);
}

void MainComponent::createControls()
{
    struct Heading
    {
        std::unique_ptr<juce::Label> MainComponent::*member;
        const char* text;
        juce::Rectangle<int> bounds;
        juce::Justification justification;
    };
    const juce::Justification centred = juce::Justification::centred;
    const Heading headings[] = {
        {&MainComponent::descriptionHeading, "Description", {16, 24, 250, 24}, juce::Justification::centredLeft},
        {&MainComponent::serialNumberHeading, "Serial Number", {274, 24, 96, 24}, centred},
        {&MainComponent::currentFirmwareHeading, "Current Firmware", {378, 4, 198, 24}, centred},
        {&MainComponent::currentRevisionHeading, "Revision", {378, 24, 88, 24}, centred},
        {&MainComponent::currentDateHeading, "Date", {474, 24, 120, 24}, centred},
        {&MainComponent::newFirmwareHeading, "New Firmware", {602, 4, 198, 24}, centred},
        {&MainComponent::newRevisionHeading, "Revision", {602, 24, 88, 24}, centred},
        {&MainComponent::newDateHeading, "Date", {698, 24, 120, 24}, centred},
    };
    const juce::Font headingFont = tarn::fonts::application();
    for (const auto& h : headings)
        this->*h.member = makeLabel(h.text, headingFont, h.justification, h.bounds);

    progressValue = 0.0;
    progressBar = std::make_unique<juce::ProgressBar>(progressValue);
    addChildComponent(*progressBar);
    progressBar->setBounds(256, 668, 512, 24);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    progressBar->setVisible(false);

    const tarn::app::Notices notices = tarn::app::chooseNotices(
        tarn::desktop::currentLocale().language,
        {hebrewFont != nullptr, japaneseFont != nullptr, chineseFont != nullptr, koreanFont != nullptr});
    const juce::Font font = noticeFont(notices.font);
    powerOffNotice = makeLabel(notices.powerOff, font, centred, {16, 696, 992, 24});
    closeAppsNotice = makeLabel(notices.closeApps, font, centred, {16, 724, 992, 24});
}

// The local firmware library: "*.bin" files of the support folder, listed
// and hashed on threads of their own: a row offers a file once its digest
// is known (applyLocalDigests).
void MainComponent::listLocalFirmware() { library.startListing(tarn::desktop::supportFolder()); }

void MainComponent::takeOverLocalFirmware()
{
    if (! library.takeListing())
        return;
    for (const auto& row : session.rows)
        updateFirmwareChoices(*row);
    // The catalogue's offers follow the local files.
    if (! catalogueAsked)
    {
        catalogueAsked = true;
        requestCatalogue();
    }
}

void MainComponent::applyLocalDigests() { refillRowsSuiting(library.applyDigests()); }

void MainComponent::refillRowsSuiting(const std::vector<const FirmwareEntry*>& offers)
{
    if (offers.empty())
        return;
    // Only the rows that a newly known file suits are refilled.
    bool refilled = false;
    for (const auto& row : session.rows)
    {
        const bool suits = std::any_of(offers.begin(), offers.end(), [&row](const FirmwareEntry* e) {
            return e->deviceId == row->familyId && tarn::app::offerSuits(row->familyId, e->pcbRev, row->pcbRevision);
        });
        if (suits)
        {
            updateFirmwareChoices(*row);
            refilled = true;
        }
    }
    if (refilled)
        updateDeviceStatus();
}

void MainComponent::parseFirmwareCatalogue(FirmwareLibrary::CatalogueRead catalogue)
{
    // The box is asynchronous: the answer may come after this component has gone.
    juce::Component::SafePointer<MainComponent> self(this);
    library.mergeCatalogue(std::move(catalogue), optionCreateXml, [self](const juce::String& versionText) {
        tarn::app::offerApplicationUpdate(tarn::prompter(), versionText, [self](const juce::String& v) {
            if (self != nullptr && self->downloadSlot != nullptr)
                self->downloadSlot->requestApplication(v);
        });
    });
}

//==============================================================================
// The downloads: one slot whose transfer runs on a thread of its own; the
// timer completes what has ended, here on the message thread.

void MainComponent::requestCatalogue() { downloadSlot->requestCatalogue(); }

void MainComponent::completeDownload() { downloadSlot->poll(); }

void MainComponent::cancelDownload()
{
    if (downloadSlot != nullptr && downloadSlot->busy())
        downloadSlot->cancel();
}

DeviceRow* MainComponent::downloadingRow() const
{
    if (downloadSlot == nullptr || downloadSlot->kind() != tarn::app::DownloadKind::firmware)
        return nullptr;
    return session.find(downloadSlot->firmwareRow());
}

void MainComponent::takeCatalogue(const juce::File&, FirmwareLibrary::CatalogueRead catalogue)
{
    parseFirmwareCatalogue(std::move(catalogue));
    if (! firmwareEntries.empty() && ! session.rows.empty())
        for (const auto& row : session.rows)
            updateFirmwareChoices(*row);
    updateDeviceStatus();
}

void MainComponent::evaluateRows() { updateDeviceStatus(); }

void MainComponent::showProgress(tarn::app::DownloadKind, tarn::app::RowId rowId, bool shown)
{
    if (rowId.valid())
    {
        if (DeviceRow* row = session.find(rowId))
        {
            row->progress = 0.0;
            row->shown.progressVisible = shown;
            showRowWidgets();
        }
        return;
    }
    progressValue = 0.0;
    if (progressBar != nullptr)
        progressBar->setVisible(shown);
}

void MainComponent::quitForUpdate() { tarn::app::quitSink().quit(0); }

void MainComponent::buttonClicked(DeviceRow& row)
{
    using tarn::app::DownloadKind;
    // Ignored while the application update downloads; otherwise only a
    // listed row's own button, with an offer, while no job exists.
    if (downloadSlot->kind() == DownloadKind::application)
        return;
    if (session.find(row.id) != &row || row.selectedFirmware == nullptr || programmingThread != nullptr || pressCheck != nullptr)
        return;

    tarn::app::PressTarget target;
    target.offer = row.selectedFirmware;
    target.row = row.id;
    target.rowName = row.name;
    target.serialLabel = row.shown.labels.serialNumber.isNotEmpty() ? row.shown.labels.serialNumber : juce::String("-");
    target.workerExists = programmingThread != nullptr;
    tarn::app::pressRowButton(*downloadSlot, target, pressCheck, [this] { updateDeviceStatus(); });
}

void MainComponent::takePressCheck()
{
    if (pressCheck == nullptr || ! pressCheck->read.finished())
        return;
    const auto check = std::move(pressCheck);
    const tarn::app::RowId pressed = check->target.row;
    tarn::app::finishPress(
        *downloadSlot, *check,
        [this, pressed](std::shared_ptr<tarn::app::FileRead> checked) {
            // No scan runs while the file is read (scanAllowed), so the row
            // is still listed; it is looked up all the same.
            DeviceRow* row = session.find(pressed);
            if (row == nullptr || programmingThread != nullptr || programmingRefusedByDriver())
                return;
            row->shown.boxEnabled = false;
            showRowWidgets();
            checkedFirmware = std::move(checked);
            programmingStart(*row);
            checkedFirmware.reset();
        },
        [this] { updateDeviceStatus(); });
    if (automaticPressPending)
        automaticPressEnded();
}

//==============================================================================
// The device rows: the row model (app/rows/RowView.h) derives what a row
// shows, the row widget shows it; these entry points hand over to the two.

juce::String MainComponent::getModelName(uint16_t code) { return tarn::device::modelName(code); }

bool MainComponent::weftFirmwareCompatible(const DeviceRow& row)
{
    CWeftTransport* weft = session.transports != nullptr ? session.transports->midiWeft.get() : nullptr;
    return weft == nullptr || weft->CheckFirmwareCompatibility(row.index);
}

void MainComponent::addDevice(std::unique_ptr<DeviceRow> owned)
{
    tarn::app::admitRow(*owned);
    showRow(std::move(owned));
}

void MainComponent::showRow(std::unique_ptr<DeviceRow> owned)
{
    owned->automatic = 0;
    DeviceRow& row = session.list(std::move(owned));
    row.build();

    auto widget = std::make_unique<DeviceRowComponent>(row.id);
    widget->build(tarn::fonts::application(), row.shown.labels);
    widget->onClick = [this](tarn::app::RowId id) {
        if (DeviceRow* r = rowById(id))
            buttonClicked(*r);
    };
    widget->onChange = [this](tarn::app::RowId id, int itemId) {
        if (DeviceRow* r = rowById(id))
            comboBoxChanged(*r, itemId);
    };
    widget->setBounds(nextRowX, nextRowY, DeviceRowComponent::kWidth, DeviceRowComponent::kHeight);
    addAndMakeVisible(*widget);
    rowWidgets.push_back(std::move(widget));
    row.jobEnded = 0;

    nextRowX = 16;
    nextRowY += kRowPitch;

    if (! firmwareEntries.empty())
        updateFirmwareChoices(row);
}

void MainComponent::updateFirmwareChoices(DeviceRow& row)
{
    row.showChoices(tarn::app::fillFirmwareChoices(row, row.firmwareChoices, firmwareEntries, tarn::app::offerSuits));
    // The box takes the fill now: its selection reaches comboBoxChanged later.
    showRowWidgets();
}

void MainComponent::updateDeviceStatus()
{
    showRowsStatus(std::nullopt);
    showRowWidgets();
}

DeviceRowComponent* MainComponent::rowWidget(tarn::app::RowId id) const
{
    for (const auto& w : rowWidgets)
        if (w->id == id)
            return w.get();
    return nullptr;
}

void MainComponent::showRowWidgets()
{
    // A widget whose row is gone (a rescan's retired rows, once the scan's
    // rows replace them) goes, the last first; the others show their row.
    for (size_t i = rowWidgets.size(); i-- > 0;)
    {
        const DeviceRow* row = session.find(rowWidgets[i]->id);
        for (const auto& r : retiredRows)
            if (row == nullptr && r->id == rowWidgets[i]->id)
                row = r.get();
        if (row == nullptr)
            rowWidgets.erase(rowWidgets.begin() + static_cast<std::ptrdiff_t>(i));
        else
            rowWidgets[i]->show(*row);
    }
}

void MainComponent::showRowsStatus(std::optional<size_t> automaticRow)
{
    const tarn::app::StatusOptions options = rowStatusOptions(automaticRow);
    // The automatic start runs after every row is shown: its digest check
    // may evaluate the rows again.
    if (DeviceRow* row = showRowStatus(session.rows, options, [this](const DeviceRow& r) { return weftFirmwareCompatible(r); }))
        startAutomatically(*row);
}

void MainComponent::comboBoxChanged(DeviceRow& row, int itemId)
{
    // No valid selection (the box was cleared): nothing to evaluate.
    if (row.takeSelection(itemId))
        updateDeviceStatus();
    showRowWidgets();
}

void MainComponent::comboBoxChanged(DeviceRow& row)
{
    const DeviceRowComponent* widget = rowWidget(row.id);
    comboBoxChanged(row, widget != nullptr ? widget->firmwareBox->getSelectedId() : row.shown.selectedId);
}

void MainComponent::comboBoxChanged(juce::ComboBox* box)
{
    for (const auto& w : rowWidgets)
        if (box != nullptr && w->firmwareBox.get() == box)
            if (DeviceRow* row = rowById(w->id))
                return comboBoxChanged(*row);
}

void MainComponent::buttonClicked(juce::Button* button)
{
    for (const auto& w : rowWidgets)
        if (button != nullptr && w->actionButton.get() == button)
            if (DeviceRow* row = rowById(w->id))
                return buttonClicked(*row);
}

//==============================================================================
// The unattended run (AUTOUPDATE): one job at most, then the application
// closes with an exit code that tells how the run ended.

tarn::app::StatusOptions MainComponent::rowStatusOptions(std::optional<size_t> automaticRow)
{
    tarn::app::StatusOptions options;
    options.serialNumberGiven = optionSerialNumber != 0;
    const auto keys = juce::ModifierKeys::currentModifiers;
    options.overrideKeysHeld = keys.isShiftDown() && keys.isCtrlDown() && keys.isAltDown();

    // The rows are evaluated as for the waiting run until it has picked
    // its row (settleAutomaticRun), which then starts.
    options.autoUpdateWaits = optionAutoUpdate && automaticRun.waiting();
    if (options.autoUpdateWaits)
        options.automaticRow = automaticRow;
    return options;
}

tarn::app::AutomaticPick MainComponent::automaticPick() const
{
    std::vector<tarn::app::AutomaticRowFacts> facts;
    for (const auto& r : session.rows)
    {
        const FirmwareEntry* o = r->selectedFirmware;
        facts.push_back({o != nullptr && r->jobEnded == 0, o != nullptr && o->present != 0, r->revisionHigh,
                         r->revisionLow, o != nullptr ? o->revHi : uint8_t{0}, o != nullptr ? o->revLo : uint8_t{0}});
    }
    return tarn::app::pickAutomaticRow(facts, optionSerialNumber != 0);
}

tarn::app::AutomaticRunInputs MainComponent::automaticRunInputs() const
{
    tarn::app::AutomaticRunInputs inputs;
    inputs.scanHandedOver = scanHandedOver && ! scanInProgress.load();
    // The slot reads the kept catalogue before it leaves this state.
    inputs.catalogueDownloading =
        downloadSlot != nullptr
        && (downloadSlot->kind() == tarn::app::DownloadKind::catalogue || downloadSlot->readingCatalogue());
    inputs.listingPending = library.listing();
    inputs.digestsPending = library.hashing();
    return inputs;
}

void MainComponent::startAutomatically(DeviceRow& row)
{
    // Unattended, a start either makes the job at once or refuses (and
    // ends the run); whatever else the press did, such as a file that
    // failed its digest check, no job will follow.
    automaticRun.started();
    automaticPressRow = row.name;
    automaticPressPending = true;
    buttonClicked(row);
    // A press that reads its file ends on a later tick (takePressCheck).
    if (pressCheck == nullptr)
        automaticPressEnded();
}

void MainComponent::automaticPressEnded()
{
    automaticPressPending = false;
    if (programmingThread == nullptr)
        endAutomaticRun(1, "AUTOUPDATE: [" + automaticPressRow + "] was not programmed.  Closing application.");
}

void MainComponent::automaticJobEnded(int exitCode) { endAutomaticRun(exitCode, {}); }

void MainComponent::endAutomaticRun(int exitCode, const juce::String& why)
{
    if (! automaticRun.end())
        return;
    if (why.isNotEmpty())
        tarn::log(why);
    tarn::app::quitSink().quit(exitCode);
}

void MainComponent::settleAutomaticRun()
{
    // Decided here only, once every offer is known: before that, timing
    // would choose the row.
    if (! optionAutoUpdate || ! automaticRun.waiting() || ! tarn::app::automaticRunMaySettle(automaticRunInputs()))
        return;
    const auto pick = automaticPick();
    for (const size_t i : pick.notLowered)
    {
        const DeviceRow& r = *session.rows[i];
        tarn::log("AUTOUPDATE: [" + r.name + "] not programmed: its firmware "
                  + tarn::app::versionText(r.revisionHigh, r.revisionLow) + " is newer than the offered "
                  + tarn::app::versionText(r.selectedFirmware->revHi, r.selectedFirmware->revLo) + ".");
    }
    if (pick.row.has_value())
    {
        // The rows are shown with the run's own, whose button is pressed.
        showRowsStatus(pick.row);
        if (automaticRun.waiting())
            endAutomaticRun(1, "AUTOUPDATE: no job was started.  Closing application.");
        return;
    }
    // The run downloads nothing: a row whose newer firmware must be fetched
    // first is not a run that had nothing to do.
    for (const size_t i : pick.needDownload)
    {
        const DeviceRow& r = *session.rows[i];
        tarn::log("AUTOUPDATE: [" + r.name + "] not programmed: the offered firmware "
                  + tarn::app::versionText(r.selectedFirmware->revHi, r.selectedFirmware->revLo)
                  + " (its firmware is " + tarn::app::versionText(r.revisionHigh, r.revisionLow)
                  + ") is not in the library and needs a download.");
    }
    if (! pick.needDownload.empty())
        endAutomaticRun(1, "AUTOUPDATE: no device programmed: the firmware needs a download.  Closing application.");
    else
        endAutomaticRun(0, "AUTOUPDATE: no device needs programming.  Closing application.");
}

bool MainComponent::programmingRefusedByDriver() const
{
    if (! driverNoticeShown)
        return false;
    tarn::log("Programming not started: this application requires a newer version of the Tarn driver.");
    return true;
}
