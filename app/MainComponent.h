#pragma once

#include "app/DeviceRow.h"
#include "app/JobMonitor.h"
#include "device/WeftTransport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class CMixerAPI;
class CMidiDevice;
class CMidiHal;
class CMidiInterface;
class ProgrammingThread;
struct FirmwareEntry;

// The remote transports that one scan built; each present only when it
// found at least one connection.
struct RemoteTransports
{
    RemoteTransports();
    // Deletes the driver MIDI transport, then the CoreMIDI one, then Weft.
    ~RemoteTransports();

    std::unique_ptr<CMidiHal> midiHal;        // through the audio driver
    std::unique_ptr<CMidiInterface> midiPort; // through the system MIDI service
    std::unique_ptr<CWeftTransport> midiWeft; // over the Weft network
};

// The window's content and the application's hub: it owns the device rows,
// the firmware list, the driver connection, the remote devices and their
// transports, the programming worker, the download and the screen controls.
// Its state is shared with the programming worker, the scan, the timer and
// the download code, so the members are public; all but the values that the
// download thread stores are used on the message thread only.
class MainComponent final : public juce::Component,
                            public juce::URL::DownloadTaskListener,
                            public juce::Timer,
                            public juce::ComboBox::Listener,
                            public juce::Button::Listener
{
public:
    // Opens the log, builds the controls, lists the local firmware, asks for
    // the catalogue and starts the 16 ms timer.
    MainComponent();
    // Stops everything in dependency order and closes the log.
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void finished(juce::URL::DownloadTask* task, bool success) override;
    void progress(juce::URL::DownloadTask* task, juce::int64 bytesDownloaded, juce::int64 totalLength) override;
    void timerCallback() override;
    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;

    // The headings, the main progress bar and the two notices.
    void createControls();

    // Rebuilds the device rows from every device the computer can reach.
    // Never called while a programming worker exists.
    void scanDevices();

    // Gives every device of remoteDevices its rows: the device's own row and
    // those of its expansion cards and modules, from its register image.
    void addRemoteDeviceRows();

    // Appends a row to deviceRows and puts its widgets on the screen.
    void addDevice(std::unique_ptr<DeviceRow> row);

    // The display name of an 8-bit product or card code, or of a 16-bit
    // compound code (product << 8 | card).
    juce::String getModelName(uint16_t code);

    // The two phases of scanDevices: the driver's adapters through
    // pMixerAPI, then the connections of the remote transports.
    void scanForPCIExpressDevices();
    void scanForRemoteDevices();

    // Refills a row's firmware choice box from firmwareEntries and selects
    // the highest offer that suits the row.
    void updateFirmwareChoices(DeviceRow& row);
    // Evaluates every row's chosen offer against the device's firmware and
    // sets the row's action button.
    void updateDeviceStatus();
    // The Weft transport's firmware-compatibility check, for rows of kind 3 only.
    bool weftFirmwareCompatible(const DeviceRow& row);

    // The driver version of register (246, 0) that this program works with.
    static bool driverVersionAccepted(uint32_t version);

    // Merges the catalogue file at path into firmwareEntries. (Offering a
    // newer application comes with the downloads.)
    void parseFirmwareCatalogue(const juce::String& path);

    // Fills firmwareEntries from the firmware files already downloaded.
    void listLocalFirmware();

    // Starts the catalogue download, or falls back to the last copy.
    void requestCatalogue();

    // Finishes a download that has ended; run by the timer.
    void completeDownload();

    // The close button and the quit command are obeyed only when neither a
    // download nor a programming job runs: quitting would cut the job's
    // device writes half-way.
    bool quitAllowed() const;

    // A rescan destroys the devices a worker uses and the row a firmware
    // download writes to, so it waits for both.
    bool rescanAllowed() const;

    //==========================================================================
    std::vector<std::unique_ptr<DeviceRow>> deviceRows;
    std::vector<std::unique_ptr<FirmwareEntry>> firmwareEntries; // stable addresses: rows point into it
    std::unique_ptr<CMixerAPI> pMixerAPI;
    bool dumaTbFirmwareOk = true;
    std::unique_ptr<ProgrammingThread> programmingThread;
    int32_t nextRowX = 16;
    int32_t nextRowY = 56;
    bool confirmationOpen = false;
    uint32_t lastRescanTime = 0;
    bool appUpdateDownloading = false;
    juce::String appUpdateFileName;
    bool firmwareDownloading = false;
    bool catalogueDownloading = false;
    std::atomic<bool> downloadSucceeded{false}; // stored by the download thread
    // The download thread's latest progress; the timer moves it to the value
    // the progress bar reads (NaN: nothing new since).
    std::atomic<double> downloadProgress{std::numeric_limits<double>::quiet_NaN()};
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;
    DeviceRow* downloadRow = nullptr;
    std::vector<std::unique_ptr<CMidiDevice>> remoteDevices;
    std::unique_ptr<RemoteTransports> remoteTransports;
    tarn::app::ScanSchedule scanSchedule;
    tarn::app::JobMonitor jobMonitor;
    bool scanInProgress = false;    // a message box shown during a scan lets the timer tick
    bool driverNoticeShown = false; // the old-driver notice is shown once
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

private:
    std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::Font& font,
                                           juce::Justification justification, juce::Rectangle<int> bounds);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

// The log file: "TarnFirmware.log" in the log folder.
juce::File applicationLogFile();
