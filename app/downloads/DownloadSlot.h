#pragma once

#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/library/Press.h"
#include "app/library/RowId.h"
#include "app/downloads/HttpDownload.h"
#include "app/downloads/ZipExtract.h"
#include "base/Prompter.h"
#include "base/Worker.h"
#include "platform/update/ProgramLauncher.h"
#include "platform/update/UpdateSignature.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace tarn::app
{

// What the one download slot holds.
enum class DownloadKind
{
    none,
    catalogue,
    firmware,    // a row's firmware archive
    application  // the application update (its archive, then its signature)
};

const char* downloadKindName(DownloadKind kind);

// What the downloads need of the application; a test implements it.
class DownloadHost
{
public:
    virtual ~DownloadHost() = default;
    // Takes over a catalogue that a reading thread has read from the file:
    // merges it into the offers (and may offer an application update),
    // refills the rows' choices and evaluates the rows.
    virtual void takeCatalogue(const juce::File& readFrom, FirmwareLibrary::CatalogueRead catalogue) = 0;
    // An offer's present flag changed: evaluate all rows.
    virtual void evaluateRows() = 0;
    // Shows or hides the progress bar of a download: the main bar, or the
    // row's (row names the requester; no row for the main bar).
    virtual void showProgress(DownloadKind kind, RowId row, bool shown) = 0;
    // The started update takes over: quit the application.
    virtual void quitForUpdate() = 0;
    // Every offer: no archive may have a name that one of their files has.
    virtual const FirmwareEntryList& offers() const = 0;
};

// What one kind of download may bring: the bound of its file and the
// deadline of the whole transfer.
struct KindLimits
{
    int64_t maximumBytes = 0;
    int deadlineMs = 0;
};

// The bounds of each kind. Each is far above what the kind holds in practice
// and far below what would fill a disk: the catalogue's is its reader's; a
// firmware image is a few MB (a PROM's size) and is loaded whole to be
// programmed; the application is one program of some tens of MB; a
// signature is a few hundred bytes. The deadlines let each bound arrive at
// about 15 KB/s or more.
struct DownloadLimits
{
    static constexpr int64_t megabyte = int64_t { 1 } << 20;
    static constexpr int minute = 60 * 1000;

    KindLimits catalogue { static_cast<int64_t>(FirmwareLibrary::maximumCatalogueSize), 5 * minute };
    KindLimits firmware { 64 * megabyte, 60 * minute };
    KindLimits application { 256 * megabyte, 240 * minute };
    KindLimits signature { static_cast<int64_t>(tarn::update::UpdateVerifier::maximumSignatureSize), 2 * minute };
    // A firmware archive yields its one file; an application unpacks whole,
    // to no more than its archive's own bound.
    ArchiveBounds firmwareArchive { 1000, 64 * megabyte, 64 * megabyte };
    ArchiveBounds applicationArchive { 10000, 256 * megabyte, 256 * megabyte };
};

struct DownloadSettings
{
    juce::File supportFolder;
    juce::File downloadsFolder;
    std::string baseAddress;          // ends in "/"
    std::string operatingSystemText;  // for the User-Agent and the catalogue query
    int connectTimeoutMs = HttpDownload::connectTimeoutMs;
    int stallTimeoutMs = HttpDownload::stallTimeoutMs;
    DownloadLimits limits;
    std::string extraAuthorityFile;   // tests only
    tarn::update::UpdateVerifier verifier{}; // direct: its constructor is explicit
    tarn::update::ProgramLauncher* launcher = nullptr; // borrowed; nullptr: nothing is started
};

// The one download slot: at most one transfer of one kind at a time, every
// other request refused while it exists. The transfer runs on its own
// thread, and so does the reading of a catalogue (the one that arrived,
// which is checked and read in one pass before it replaces the kept one,
// and the kept one when none arrives); everything else here runs on the
// caller's (message) thread.
class DownloadSlot final : private HttpDownloadListener
{
public:
    // The transfers' time-outs read clock.
    DownloadSlot(DownloadSettings settings, DownloadHost& host, tarn::Clock& clock);
    // On the process's clock, as installed when the slot is made.
    DownloadSlot(DownloadSettings settings, DownloadHost& host);
    // Cancels a transfer still running (its partial file is removed).
    ~DownloadSlot() override;

    // A catalogue that arrived stays in the slot until it has been read.
    DownloadKind kind() const { return current; }
    bool busy() const { return current != DownloadKind::none; }
    // A catalogue is being read (the one that arrived, or the kept one), not
    // yet taken over by the host.
    bool readingCatalogue() const { return reader != nullptr; }
    // The offer and row a firmware download was started for.
    FirmwareEntry* firmwareOffer() const { return offer; }
    RowId firmwareRow() const { return row; }

    // Each starts one download; false when refused (slot busy) or when it
    // could not be started. A catalogue that cannot be fetched falls back to
    // the last good copy.
    bool requestCatalogue();
    bool requestFirmware(FirmwareEntry& offer, const juce::String& serialLabel, RowId row);
    bool requestApplication(const juce::String& versionText);

    // Run by the timer: hands a catalogue that has been read to the host,
    // and completes a transfer that has ended. (The timer moves
    // takeProgress() to the bar it shows.)
    void poll();

    // The latest progress since the last call (NaN: nothing new); -1 while
    // the length is unknown.
    double takeProgress() { return progressValue.exchange(std::numeric_limits<double>::quiet_NaN()); }

    // Close or quit: ends the transfer now and removes its partial file.
    void cancel();

    // The support folder's file of a name (catalogue names are plain).
    juce::File supportFile(const juce::String& name) const { return settings.supportFolder.getChildFile(name); }
    // Every offer, as the host holds them.
    const FirmwareEntryList& offers() const { return host.offers(); }

private:
    void progress(HttpDownload&, int64_t bytesDownloaded, int64_t totalLength) override;
    void finished(HttpDownload&, bool success) override;

    // How the transfer in the slot ended, taken by poll.
    struct Ended
    {
        bool success = false;  // arrived whole with status 200
        long status = 0;
        std::string cause;     // why it ended early (empty: the server's answer decides)
        juce::File received;
    };

    // shownName: the download's name in the log (empty: the target's).
    bool startTransfer(const std::string& url, const juce::File& target, const KindLimits& limits,
                       const juce::String& shownName = {});
    bool refuse(const juce::String& what);
    void readLastGoodCatalogue();
    void startReading(const juce::File& catalogue, bool arrived);
    void takeRead();
    void completeCatalogue(const Ended& ended);
    void completeFirmware(const Ended& ended);
    void completeApplicationArchive(const Ended& ended);
    void completeApplication(const juce::File& signature);
    void endApplication(bool updated);

    DownloadSettings settings;
    tarn::Clock& time;
    DownloadHost& host;
    std::unique_ptr<HttpDownload> task;
    DownloadKind current = DownloadKind::none;
    std::atomic<bool> listenerSuccess { false };
    std::atomic<double> progressValue { std::numeric_limits<double>::quiet_NaN() };

    FirmwareEntry* offer = nullptr;
    RowId row;
    juce::String appUpdateFileName;
    juce::File appArchive;     // the received application archive, while its signature downloads
    bool fetchingSignature = false;

    // The catalogue being read, the file it is read from, and whether that
    // is the one that arrived (to replace the kept one once it has read).
    std::unique_ptr<tarn::Worker<FirmwareLibrary::CatalogueRead>> reader;
    juce::File readFrom;
    bool readingArrived = false;
};

// Asks through prompter whether to fetch the newer application ("New version
// available", "Download Now" or cancel) and runs download with the version on
// "Download Now". The box is asynchronous, so download may run after its
// asker is gone: it must hold what it requests through weakly.
void offerApplicationUpdate(tarn::Prompter& prompter, const juce::String& versionText,
                            std::function<void(const juce::String& versionText)> download);

// A row's action button press, decided from the facts alone.
enum class PressAction
{
    nothing,
    checking,                // the file is being read and hashed: finishPress decides
    startProgramming,        // the file matches its digest
    removeFileAndReevaluate, // the file of a present offer fails its digest
    markPresent,             // an offer not present whose file is there and matches
    download                 // fetch the offer's archive
};

struct PressFacts
{
    DownloadKind slot = DownloadKind::none;
    bool offerPresent = false;
    bool fileExists = false;
    bool digestMatches = false;
    bool workerExists = false;
};

PressAction decidePress(const PressFacts& facts);

// What a press needs of the application: the press itself (its row and
// the offer as pressed) and the row's texts for the log.
struct PressTarget
{
    Press press;
    juce::String rowName;
    juce::String serialLabel;
    bool workerExists = false;
};

// A press whose firmware file is read and hashed, once, on a thread of its
// own; the owner's timer hands its one result to finishPress.
struct PressCheck
{
    PressCheck(const PressTarget& t, const PressFacts& f, const juce::File& file)
        : target(t), facts(f), read(file.getFullPathName().toStdString())
    {
    }
    PressTarget target;
    PressFacts facts; // all but the digest
    FileLoadThread read;
};

// Carries out a press as far as the facts go without the file's bytes. A
// press that needs the file's digest starts its reading into check and
// returns checking: nothing else has happened yet. The caller has made sure
// that no other press is under way.
PressAction pressRowButton(DownloadSlot& slot, const PressTarget& target, std::unique_ptr<PressCheck>& check,
                           const std::function<void()>& evaluateRows);

// The end of a press whose reading has finished (check.read.finished()):
// the digest check against the offer as pressed, the log lines, the file's
// removal and the present flag; starting the programming (with the press,
// which now carries the bytes that were checked) and evaluating the rows go
// through the callbacks. Returns what was done.
PressAction finishPress(DownloadSlot& slot, PressCheck& check, const std::function<void(Press press)>& startProgramming,
                        const std::function<void()>& evaluateRows);

// The mismatch path of a press's offer: its log line, the offer's file
// removed, the offer no longer present, and the rows evaluated. The file
// goes only while it is still the offer's own (one the offer no longer
// names may be another's) and does not match the offer's digest as it is
// now (read: the bytes the press read, when it read them).
void rejectPressedFile(DownloadSlot& slot, const PressedOffer& offer, const FileRead* read,
                       const std::function<void()>& evaluateRows);

} // namespace tarn::app
