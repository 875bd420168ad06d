#include "app/downloads/DownloadSlot.h"

#include "app/downloads/DownloadAddresses.h"
#include "app/library/FileDigest.h"
#include "app/downloads/ZipExtract.h"
#include "app/AppInfo.h"
#include "base/Log.h"
#include "base/Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarn::app
{

namespace
{

constexpr const char* partialSuffix = ".download";

std::string pathOf(const juce::File& f)
{
    return f.getFullPathName().toStdString();
}

// Names the support folder keeps for itself: a firmware download must not
// replace the catalogue, on a disk that ignores case too.
bool reservedSupportName(const juce::String& name)
{
    return name.startsWithIgnoreCase(FirmwareLibrary::catalogueFileName);
}

// An archive name that a firmware file has, or may have: any offer's file
// name (compared regardless of case; the offer's own among them) or a
// "*.bin" name. The archive lives
// under a private name of its own, yet such a name is refused: the server
// has mixed up its offers.
bool isFirmwareFileName(const juce::String& archiveName, const FirmwareEntryList& offers)
{
    if (archiveName.endsWithIgnoreCase(".bin"))
        return true;
    for (const auto& o : offers)
        if (o != nullptr && archiveName.equalsIgnoreCase(o->texts.fileNameRef()))
            return true;
    return false;
}

// A failed transfer for the log: the server's status, and the cause when
// the transfer ended early (a bound, a full disk, a time limit).
juce::String failureText(long status, const std::string& cause)
{
    const juce::String text = " result [" + juce::String(static_cast<int64_t>(status)) + "]";
    return cause.empty() ? text : text + ": " + juce::String::fromUTF8(cause.data(), static_cast<int>(cause.size()));
}

// A new folder of the user's alone, named after the archive; nothing in it yet.
juce::File makePrivateFolder(const juce::File& parent, const juce::String& stem)
{
    std::string pattern = pathOf(parent.getChildFile(stem + "-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return juce::File(pattern);
}

} // namespace

const char* downloadKindName(DownloadKind kind)
{
    switch (kind)
    {
        case DownloadKind::none: return "nothing";
        case DownloadKind::catalogue: return "the catalogue";
        case DownloadKind::firmware: return "a firmware archive";
        case DownloadKind::application: return "the application update";
    }
    return "?";
}

void offerApplicationUpdate(tarn::Prompter& prompter, const juce::String& versionText,
                            std::function<void(const juce::String& versionText)> download)
{
    prompter.askOkCancel(
        tarn::Prompter::Icon::question, "New version available",
        "A new version of the TarnFirmware application is available.\n\nWould you like to download and install the new version?",
        "Download Now", "Cancel", [download = std::move(download), versionText](bool accepted) {
            if (accepted && download)
                download(versionText);
        });
}

DownloadSlot::DownloadSlot(DownloadSettings s, DownloadHost& h, tarn::Clock& clock)
    : settings(std::move(s)), time(clock), host(h)
{
}

DownloadSlot::DownloadSlot(DownloadSettings s, DownloadHost& h) : DownloadSlot(std::move(s), h, tarn::clock()) {}

DownloadSlot::~DownloadSlot()
{
    cancel();
}

void DownloadSlot::progress(HttpDownload&, int64_t bytesDownloaded, int64_t totalLength)
{
    progressValue.store(progressFraction(bytesDownloaded, totalLength));
}

void DownloadSlot::finished(HttpDownload&, bool success)
{
    tarn::log("Download finished");
    progressValue.store(0.9999);
    listenerSuccess.store(success);
}

bool DownloadSlot::refuse(const juce::String& what)
{
    tarn::log("Download of {} refused: {} is downloading.", what, downloadKindName(current));
    return false;
}

bool DownloadSlot::startTransfer(const std::string& url, const juce::File& target, const KindLimits& limits,
                                 const juce::String& shownName)
{
    HttpDownload::Options options;
    options.url = url;
    options.targetPath = pathOf(target);
    options.userAgent = HttpDownload::userAgentFor(settings.operatingSystemText);
    options.connectTimeoutMs = settings.connectTimeoutMs;
    options.stallTimeoutMs = settings.stallTimeoutMs;
    options.maximumBytes = limits.maximumBytes;
    options.deadlineMs = limits.deadlineMs;
    options.extraAuthorityFile = settings.extraAuthorityFile;
    options.clock = &time;
    listenerSuccess.store(false);
    progressValue.store(0.0);
    std::string whyNot;
    task = HttpDownload::start(std::move(options), this, &whyNot);
    if (task != nullptr)
        return true;
    const auto name = shownName.isNotEmpty() ? shownName : target.getFileName().upToLastOccurrenceOf(partialSuffix, false, false);
    tarn::log("Download of [{}] not started: {}.", name, whyNot);
    return false;
}

bool DownloadSlot::requestCatalogue()
{
    if (busy())
        return refuse("the catalogue");

    current = DownloadKind::catalogue;
    host.showProgress(current, RowId{}, true);
    tarn::log("Downloading [TarnFirmware.xml].");
    settings.supportFolder.createDirectory();

    // The last good catalogue stays where it is until a new one has arrived
    // and parsed.
    const auto target = supportFile(juce::String(FirmwareLibrary::catalogueFileName) + partialSuffix);
    if (startTransfer(catalogueAddress(settings.baseAddress, settings.operatingSystemText.c_str()), target,
                      settings.limits.catalogue))
        return true;

    current = DownloadKind::none;
    host.showProgress(DownloadKind::catalogue, RowId{}, false);
    readLastGoodCatalogue();
    return false;
}

bool DownloadSlot::requestFirmware(FirmwareEntry& wanted, const juce::String& serialLabel, RowId requester)
{
    if (busy())
        return refuse("firmware file [" + wanted.fileName() + "]");
    if (! FirmwareLibrary::isPlainFileName(wanted.archiveName()) || ! FirmwareLibrary::isPlainFileName(wanted.fileName())
        || reservedSupportName(wanted.archiveName()) || reservedSupportName(wanted.fileName()))
    {
        tarn::log("Download of firmware file [{}] refused: unsafe file name.", wanted.fileName());
        return false;
    }
    if (isFirmwareFileName(wanted.archiveName(), host.offers()))
    {
        tarn::log("Download of firmware file [{}] refused: its archive name [{}] is a firmware file's name.",
                  wanted.fileName(), wanted.archiveName());
        return false;
    }

    current = DownloadKind::firmware;
    offer = &wanted;
    row = requester;
    host.showProgress(current, row, true);
    tarn::log("Requesting download of firmware file [{}].", wanted.fileName());
    settings.supportFolder.createDirectory();

    // The archive arrives, is unpacked and goes under a private name of this
    // program's own: never a name that an offer's or a local file has, so it
    // replaces nothing and is never listed, even when a kill leaves it.
    std::string archivePath;
    const int reserved = makeTemporaryFile(pathOf(settings.supportFolder), TemporaryKind::archive, archivePath);
    const int whyNot = errno;
    if (reserved >= 0)
        ::close(reserved);
    const auto url = firmwareAddress(settings.baseAddress, wanted.archiveName().toStdString(), serialLabel.toStdString());
    if (reserved >= 0 && startTransfer(url, juce::File(archivePath), settings.limits.firmware, wanted.archiveName()))
        return true;
    if (reserved < 0)
        tarn::log("Download of [{}] not started: cannot create [{}]: {}.", wanted.archiveName(), archivePath,
                  std::strerror(whyNot));
    else
        ::unlink(archivePath.c_str());

    host.showProgress(current, row, false);
    current = DownloadKind::none;
    offer = nullptr;
    row = {};
    return false;
}

bool DownloadSlot::requestApplication(const juce::String& versionText)
{
    if (busy())
        return refuse("the application update");
    if (! FirmwareLibrary::isVersionText(versionText))
    {
        tarn::log("Application update [{}] refused: not a version.", versionText);
        return false;
    }

    appUpdateFileName = applicationArchiveName(versionText.toStdString());
    current = DownloadKind::application;
    fetchingSignature = false;
    host.showProgress(current, RowId{}, true);
    const auto url = applicationAddress(settings.baseAddress, versionText.toStdString());
    tarn::log("Requesting download of Application file [{}] from [{}].", appUpdateFileName, url);
    settings.downloadsFolder.createDirectory();

    if (startTransfer(url, settings.downloadsFolder.getChildFile(appUpdateFileName + partialSuffix),
                      settings.limits.application))
        return true;

    host.showProgress(current, RowId{}, false);
    current = DownloadKind::none;
    return false;
}

void DownloadSlot::cancel()
{
    // A read not taken goes with its thread.
    reader.reset();
    if (task == nullptr && ! readingArrived)
        return;
    // Ends the transfer; its file goes whether it was partial or had arrived
    // but was not taken yet.
    const juce::File received = task != nullptr ? juce::File(task->targetPath()) : readFrom;
    task.reset();
    readingArrived = false;
    received.deleteFile();
    if (appArchive != juce::File())
        appArchive.deleteFile();
    appArchive = juce::File();
    tarn::log("Download of {} cancelled.", downloadKindName(current));
    current = DownloadKind::none;
    offer = nullptr;
    row = {};
}

void DownloadSlot::readLastGoodCatalogue()
{
    const auto good = supportFile(FirmwareLibrary::catalogueFileName);
    const auto previous = supportFile(FirmwareLibrary::previousCatalogueFileName);
    if (good.existsAsFile())
        startReading(good, false);
    else if (previous.existsAsFile() && previous.getSize() > FirmwareLibrary::previousCatalogueMinimumSize)
        startReading(previous, false);
}

void DownloadSlot::startReading(const juce::File& catalogue, bool arrived)
{
    reader.reset();
    readFrom = catalogue;
    readingArrived = arrived;
    reader = std::make_unique<tarn::Worker<FirmwareLibrary::CatalogueRead>>([catalogue](std::stop_token stop) {
        return FirmwareLibrary::readCatalogueFile(catalogue, [&stop] { return ! stop.stop_requested(); });
    });
}

void DownloadSlot::takeRead()
{
    auto read = reader->take();
    reader.reset();
    if (! readingArrived)
    {
        host.takeCatalogue(readFrom, std::move(read));
        return;
    }

    // The catalogue that arrived replaces the kept one only once it has
    // been read whole as a catalogue.
    readingArrived = false;
    const juce::File received = readFrom;
    current = DownloadKind::none;
    host.showProgress(DownloadKind::catalogue, RowId{}, false);
    if (read)
    {
        tarn::log("Download of [TarnFirmware.xml] completed successfully.");
        FirmwareLibrary::keepPreviousCatalogue(settings.supportFolder);
        const auto catalogue = supportFile(FirmwareLibrary::catalogueFileName);
        if (received.moveFileTo(catalogue))
        {
            host.takeCatalogue(catalogue, std::move(read));
            return;
        }
    }
    else
    {
        tarn::log("Downloaded [TarnFirmware.xml] is not a catalogue.  Keeping the last good catalogue.");
    }
    received.deleteFile();
    readLastGoodCatalogue();
}

void DownloadSlot::poll()
{
    if (reader != nullptr && reader->finished())
        takeRead();
    if (task == nullptr || ! task->isFinished())
        return;

    // The transfer counts only when the listener said so and the server
    // answered 200.
    Ended ended;
    ended.success = listenerSuccess.exchange(false) && task->statusCode() == 200;
    ended.status = task->statusCode();
    ended.cause = task->endText();
    ended.received = juce::File(task->targetPath());
    task.reset();

    switch (current)
    {
        case DownloadKind::catalogue: completeCatalogue(ended); break;
        case DownloadKind::firmware: completeFirmware(ended); break;
        case DownloadKind::application:
            if (fetchingSignature)
            {
                if (! ended.success)
                {
                    tarn::log("Signature download failed [{}.sig]{}!", appUpdateFileName,
                              failureText(ended.status, ended.cause));
                    ended.received.deleteFile();
                }
                completeApplication(ended.success ? ended.received : juce::File());
            }
            else
            {
                completeApplicationArchive(ended);
            }
            break;
        case DownloadKind::none: break;
    }
}

void DownloadSlot::completeCatalogue(const Ended& ended)
{
    // Checked and read in one pass, off this thread; the slot holds the
    // catalogue until then.
    if (ended.success)
        return startReading(ended.received, true);

    current = DownloadKind::none;
    host.showProgress(DownloadKind::catalogue, RowId{}, false);
    tarn::log("Catalogue download failed [TarnFirmware.xml]{}.  Keeping the last good catalogue.",
              failureText(ended.status, ended.cause));
    ended.received.deleteFile();
    readLastGoodCatalogue();
}

void DownloadSlot::completeFirmware(const Ended& ended)
{
    FirmwareEntry* done = offer;
    const RowId doneRow = row;
    current = DownloadKind::none;
    offer = nullptr;
    row = {};
    host.showProgress(DownloadKind::firmware, doneRow, false);

    if (! ended.success || done == nullptr)
    {
        tarn::log("Firmware download failed [{}]{}!", done != nullptr ? done->archiveName() : ended.received.getFileName(),
                  failureText(ended.status, ended.cause));
        ended.received.deleteFile();
        return;
    }

    tarn::log("Download of [{}] completed successfully.", done->archiveName());
    tarn::log("Download of firmware file [{}] completed successfully.", done->fileName());
    // Unpacked where it arrived: its private name is never renamed.
    const auto& archive = ended.received;

    // Unpacks the offer the download was started for, whatever the row
    // shows now: its one file, checked against its digest before it takes
    // its name. Nothing else in the folder is touched.
    tarn::log("Uncompress of ZIP file [{}] to [{}].", archive.getFullPathName(), settings.supportFolder.getFullPathName());
    const auto result = extractFirmwareFile(pathOf(archive), settings.supportFolder, done->fileName().toStdString(),
                                            done->expectedDigest, settings.limits.firmwareArchive);
    if (result.entries == 0 && result.error != "not a ZIP archive")
        tarn::log("Zip file contains no entries!");
    if (result.ignored > 0 && result.entries <= settings.limits.firmwareArchive.maximumEntries)
        tarn::log("Ignored {} other entries of [{}]: only [{}] is taken.", result.ignored, done->archiveName(),
                  done->fileName());
    if (! result.ok)
        tarn::log("Uncompress of ZIP file failed [{}]: {}.", settings.supportFolder.getFullPathName(), result.error);

    // Marked present whatever the outcome: a missing file fails the digest
    // check before programming.
    done->present = 1;
    host.evaluateRows();
    archive.deleteFile();
}

void DownloadSlot::completeApplicationArchive(const Ended& ended)
{
    if (! ended.success)
    {
        tarn::log("App download failed [{}]{}!", appUpdateFileName, failureText(ended.status, ended.cause));
        ended.received.deleteFile();
        endApplication(false);
        return;
    }
    tarn::log("Download of [{}] completed successfully.", appUpdateFileName);

    // Then the detached signature beside it.
    appArchive = ended.received;
    fetchingSignature = true;
    const auto signatureName = appUpdateFileName + ".sig";
    const auto url = settings.baseAddress + urlEncode(signatureName.toStdString());
    if (! startTransfer(url, settings.downloadsFolder.getChildFile(signatureName + partialSuffix), settings.limits.signature))
        completeApplication({});
}

void DownloadSlot::completeApplication(const juce::File& signature)
{
    juce::File archive = appArchive;
    appArchive = juce::File();
    fetchingSignature = false;

    // The signature is checked over the bytes of one open file, and only
    // that open file is unpacked: whatever becomes of the name meanwhile.
    const int fd = ::open(pathOf(archive).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    const auto check = settings.verifier.check(fd, appUpdateFileName.toStdString(),
                                               signature != juce::File() ? pathOf(signature) : "");
    if (signature != juce::File())
        signature.deleteFile();
    if (check != tarn::update::SignatureCheck::valid)
    {
        if (fd >= 0)
            ::close(fd);
        // Kept for the user under its own name, or beside a file of that name
        // as "<name> (2).zip" and so on (link never replaces a file), and
        // never unpacked.
        const auto stem = appUpdateFileName.upToLastOccurrenceOf(".zip", false, false);
        auto kept = settings.downloadsFolder.getChildFile(appUpdateFileName);
        for (int n = 2; n <= 100; ++n)
        {
            if (::link(pathOf(archive).c_str(), pathOf(kept).c_str()) == 0)
            {
                archive.deleteFile();
                archive = kept;
                break;
            }
            if (errno != EEXIST)
                break;
            kept = settings.downloadsFolder.getChildFile(stem + " (" + juce::String(n) + ").zip");
        }
        tarn::log("Update not started: {}.  The downloaded update is in [{}].", tarn::update::describe(check),
                  archive.getFullPathName());
        endApplication(false);
        return;
    }

    bool updated = false;
    const auto folder = makePrivateFolder(settings.downloadsFolder,
                                          appUpdateFileName.upToLastOccurrenceOf(".zip", false, false));
    if (folder == juce::File())
    {
        tarn::log("Update not started: no folder for it could be made in [{}].", settings.downloadsFolder.getFullPathName());
        ::close(fd);
        archive.deleteFile();
        endApplication(false);
        return;
    }
    tarn::log("Uncompress of ZIP file [{}] to [{}].", appUpdateFileName, folder.getFullPathName());

    ExtractRules rules;
    rules.allowSubfolders = true;
    rules.bounds = settings.limits.applicationArchive;
    const auto result = extractZip(fd, folder, rules);
    ::close(fd);

    if (result.entries == 0 && (result.ok || result.error != "not a ZIP archive"))
    {
        tarn::log("zipFile.getNumEntries returned ZERO!");
    }
    else if (! result.ok)
    {
        tarn::log("Uncompress of ZIP file failed: {}.", result.error);
    }
    else if (result.files.empty())
    {
        tarn::log("Update not started: the update holds no program.");
    }
    else
    {
        // The program is the archive's first file; its name passed the
        // entry check, so it lies inside the new folder.
        const auto program = folder.getFullPathName() + "/" + juce::String::fromUTF8(result.files.front().c_str());
        if (settings.launcher == nullptr || ! settings.launcher->launch(program.toStdString()))
            tarn::log("Update not started: [{}] could not be started.", program);
        else
            updated = true;
    }
    // A refused archive leaves nothing of itself (the folder is its own).
    if (! result.ok)
        folder.deleteRecursively();

    archive.deleteFile();
    endApplication(updated);
}

void DownloadSlot::endApplication(bool updated)
{
    current = DownloadKind::none;
    host.showProgress(DownloadKind::application, RowId{}, false);
    if (updated)
    {
        tarn::log("Version updated.  Closing application.");
        host.quitForUpdate();
    }
}

PressAction decidePress(const PressFacts& f)
{
    if (f.slot == DownloadKind::application || f.workerExists)
        return PressAction::nothing;
    if (f.offerPresent)
        return f.digestMatches ? PressAction::startProgramming : PressAction::removeFileAndReevaluate;
    if (f.fileExists)
        return f.digestMatches ? PressAction::markPresent : PressAction::nothing;
    return f.slot == DownloadKind::none ? PressAction::download : PressAction::nothing;
}

namespace
{

// What a press does once its facts, the digest included, are known.
PressAction carryOutPress(DownloadSlot& slot, const PressTarget& target, const PressFacts& facts, Press press,
                          const std::function<void(Press)>& startProgramming, const std::function<void()>& evaluateRows)
{
    FirmwareEntry* entry = press.offer.entry;
    const juce::String& fileName = press.offer.fileName;
    const auto action = decidePress(facts);
    switch (action)
    {
        case PressAction::startProgramming:
            tarn::log("User requested firmware update [{}] on [{}] SN [{}].", fileName, target.rowName,
                      target.serialLabel);
            if (startProgramming)
                startProgramming(std::move(press));
            break;
        case PressAction::removeFileAndReevaluate:
            rejectPressedFile(slot, press.offer, press.file.get(), evaluateRows);
            break;
        case PressAction::markPresent:
            tarn::log("Firmware file [{}] is already here and matches its SHA256 signature.", fileName);
            entry->present = 1;
            if (evaluateRows)
                evaluateRows();
            break;
        case PressAction::download:
            slot.requestFirmware(*entry, target.serialLabel, press.row);
            break;
        case PressAction::nothing:
        case PressAction::checking:
            if (! facts.offerPresent && ! facts.fileExists && slot.busy())
                tarn::log("Download of firmware file [{}] refused: {} is downloading.", fileName,
                          downloadKindName(slot.kind()));
            break;
    }
    return action;
}

} // namespace

PressAction pressRowButton(DownloadSlot& slot, const PressTarget& target, std::unique_ptr<PressCheck>& check,
                           const std::function<void()>& evaluateRows)
{
    FirmwareEntry* entry = target.press.offer.entry;
    if (entry == nullptr)
        return PressAction::nothing;

    // A catalogue name that is not plain never names a file here.
    const juce::String& fileName = target.press.offer.fileName;
    const bool plain = FirmwareLibrary::isPlainFileName(fileName);
    const auto file = slot.supportFile(plain ? fileName : juce::String("-"));

    PressFacts facts;
    facts.slot = slot.kind();
    facts.offerPresent = entry->present != 0;
    facts.fileExists = plain && file.existsAsFile();
    facts.workerExists = target.workerExists;
    if (facts.fileExists)
    {
        // The digest needs the file's bytes: read on a thread of its own,
        // whatever the file turns out to be.
        check = std::make_unique<PressCheck>(target, facts, file);
        return PressAction::checking;
    }
    if (facts.offerPresent)
        entry->computedDigest = Sha256Digest {}; // no file: its digest fails
    return carryOutPress(slot, target, facts, target.press, {}, evaluateRows);
}

PressAction finishPress(DownloadSlot& slot, PressCheck& check, const std::function<void(Press)>& startProgramming,
                        const std::function<void()>& evaluateRows)
{
    Press press = check.target.press;
    FirmwareEntry* entry = press.offer.entry;
    press.file = std::make_shared<FileRead>(check.read.take());
    const FileRead& read = *press.file;
    if (! read.ok())
        tarn::log("Firmware file [{}] cannot be checked: it {}.", press.offer.fileName, describe(read.end));
    PressFacts facts = check.facts;
    // The slot may have changed kind while the file was read.
    facts.slot = slot.kind();
    // The file the press read, against the digest the offer had when pressed;
    // an offer that a catalogue changed during the read takes the mismatch
    // path whatever the bytes are.
    facts.digestMatches = read.ok() && read.digest == press.offer.expectedDigest
                          && pressedOfferNow(press.offer) == PressedOfferNow::unchanged;
    if (pressedOfferNow(press.offer) == PressedOfferNow::unchanged)
        entry->computedDigest = read.ok() ? read.digest : Sha256Digest {};
    if (slot.kind() == DownloadKind::application)
        return PressAction::nothing;
    return carryOutPress(slot, check.target, facts, std::move(press), startProgramming, evaluateRows);
}

void rejectPressedFile(DownloadSlot& slot, const PressedOffer& offer, const FileRead* read,
                       const std::function<void()>& evaluateRows)
{
    const FirmwareEntry& now = *offer.entry;
    const bool fitsNow = read != nullptr && read->ok() && read->digest == now.expectedDigest;
    // Never another offer's good file: a name the family table reads as
    // another offer, or another entry's file, is not the offer's own.
    const bool othersFile = now.fileName() == offer.fileName && ! FirmwareLibrary::fileIsOffersOwn(now, slot.offers());
    if (othersFile)
        tarn::log("Firmware file [{}] has an invalid SHA256 signature.  Not removed: the name is not the offer's own.",
                  offer.fileName);
    else
        tarn::log("Firmware file [{}] has an invalid SHA256 signature.  Removing file.", offer.fileName);
    if (FirmwareLibrary::isPlainFileName(offer.fileName) && now.fileName() == offer.fileName && ! fitsNow && ! othersFile)
        slot.supportFile(offer.fileName).deleteFile();
    offer.entry->present = 0;
    if (evaluateRows)
        evaluateRows();
}

} // namespace tarn::app
