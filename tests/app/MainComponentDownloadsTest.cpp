// The main component's downloads against the system's Python HTTP server:
// the catalogue at start, a row's Get Firmware, Update and digest check, the
// presses that must do nothing, and the application-update offer.
#include "tests/app/model/AppModelTestAccess.h"
#include "app/view/MainComponent.h"

#include "app/library/FirmwareLibrary.h"
#include "app/scan/TransportFactory.h"
#include "base/Settings.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "platform/desktop/Paths.h"
#include "sim/SimDriver.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/app/rows/RowFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tarn::app::DownloadKind;
using tarn::sim::SimDriver;
using tarn::test::MisbehavingServer;
using tarn::test::PythonHttpServer;
using tarn::test::RecordingQuit;
using tarn::test::ScratchFolder;

// PCI Express cards only: the remote phases have no transport.
class CardsOnly final : public tarn::app::TransportFactory
{
public:
    std::unique_ptr<CMidiHal> makeMidiHal(tarn::driver::DriverUserClient&) override { return nullptr; }
    std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock&) override { return nullptr; }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return nullptr; }
};

constexpr const char* kFirmware = "MXX00209A.bin";
constexpr const char* kArchive = "MXX00209A.zip";

class MainComponentDownloads : public ::testing::Test
{
protected:
    MainComponentDownloads()
    {
        // A Tarn M48 card with firmware 2.1 on PCB revision 1.
        auto& card = driver.AddAdapter(0x33);
        card.registers[{244, 0}] = tarn::device::serialFromRegisters(0x33, 7, 0x15, 0x34, 0x02);
        card.registers[{242, 0}] = 0x0102;
        card.registers[{243, 0}] = 0x4A1F;
        card.registers[{241, 0}] = 1;
        card.registers[{246, 0}] = 1u << 24 | 59u << 8; // driver 1.0.59
        // The components' services: the test's boxes, quit, driver and transports.
        env.parts.prompter = &prompter;
        env.parts.quit = &quits;
        env.parts.driver = &driver;
        env.parts.transports = &cardsOnly;
    }

    ~MainComponentDownloads() override
    {
        stop();
    }

    // The capture goes first: it puts back the component's file logger.
    void stop()
    {
        logger.reset();
        mc.reset();
    }

    // The server folder: a catalogue offering firmware 2.9 for the card, and
    // its archive made with Info-ZIP zip; the digest is sha256sum's.
    void serveOffer(const juce::String& version = "1.0.8", const juce::String& digestOverride = {})
    {
        ScratchFolder work("Firmware");
        work.write(kFirmware, "M48 firmware image 2.9");
        ASSERT_TRUE(tarn::test::zipFiles(served.file(kArchive), work.path(), {kFirmware}));
        const juce::String digest = digestOverride.isNotEmpty() ? digestOverride : tarn::test::sha256sumOf(work.file(kFirmware));
        ASSERT_EQ(digest.length(), 64);
        juce::String padding;
        for (int i = 0; i < 20; ++i)
            padding << "<!-- the maker's catalogue lists many more offers -->\n";
        served.write("TarnFirmware.xml", "<?xml version=\"1.0\"?>\n<TarnFirmware Version=\"" + version + "\">\n"
                                             "<F DeviceID=\"51\" FWRevHI=\"2\" FWRevLO=\"9\" PCBRev=\"1\" Filename=\""
                                             + juce::String(kFirmware) + "\" URL=\"" + kArchive
                                             + "\" Date=\"Sep 14, 2026\" SHA256=\"" + digest + "\"/>\n" + padding
                                             + "</TarnFirmware>\n");
    }

    // The application as it starts, with its timer stopped: the tests run
    // the scan and the timer's download completion themselves.
    void start(const std::string& base = {})
    {
        stop();
        env.serveFrom(base.empty() ? server->base() : base);
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        modelState(mc->model()).programmingStart = [this](tarn::app::Press press) {
            programmingStarts.push_back(mc->model().rowById(press.row));
        };
        logger = std::make_unique<tarn::test::CapturingLogger>();
    }

    DeviceRow& scanTheCard()
    {
        tarn::test::scanNow(*mc);
        EXPECT_EQ(mc->model().rows().size(), 1u);
        return *mc->model().rows().front();
    }

    // The row's own button, pressed as its click handler does; a press that
    // reads its file ends on the timer's next tick.
    void press(DeviceRow& row)
    {
        mc->rowWidget(row.id)->actionButton->onClick();
        EXPECT_TRUE(tarn::test::settlePress(*mc));
    }

    juce::File support(const juce::String& name) const { return env.home.support().getChildFile(name); }

    // Runs the catalogue download to its end and brings the row to "Get Firmware".
    DeviceRow& rowOfferingTheDownload()
    {
        serveOffer();
        start();
        DeviceRow& row = scanTheCard();
        EXPECT_TRUE(tarn::test::settleDownloads(*mc));
        return row;
    }

    tarn::test::AppEnvironment env;
    tarn::test::ScriptedPrompter prompter;
    RecordingQuit quits;
    SimDriver driver;
    CardsOnly cardsOnly;
    ScratchFolder served{"Served"};
    std::unique_ptr<PythonHttpServer> server = std::make_unique<PythonHttpServer>(served.path());
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<tarn::test::CapturingLogger> logger;
    std::vector<DeviceRow*> programmingStarts;
};

TEST_F(MainComponentDownloads, TheCatalogueAtStartReevaluatesTheRows)
{
    serveOffer();
    start();
    ASSERT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::catalogue);
    EXPECT_TRUE(mc->controls().progressBar->isVisible());

    // Before it arrives the card has nothing on offer.
    DeviceRow& row = scanTheCard();
    EXPECT_EQ(row.selectedFirmware, nullptr);
    EXPECT_FALSE(row.shown.buttonEnabled);
    EXPECT_TRUE(row.shown.buttonText.isEmpty());

    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    EXPECT_FALSE(mc->controls().progressBar->isVisible());
    ASSERT_NE(row.selectedFirmware, nullptr);
    EXPECT_EQ(row.selectedFirmware->fileName(), kFirmware);
    EXPECT_EQ(row.selectedFirmware->present, 0);
    EXPECT_TRUE(row.shown.buttonVisible);
    EXPECT_TRUE(row.shown.buttonEnabled);
    EXPECT_EQ(row.shown.buttonText, "Get Firmware");
    EXPECT_EQ(row.shown.offeredDate, "Sep 14, 2026");
    EXPECT_TRUE(support("TarnFirmware.xml").existsAsFile());
    EXPECT_TRUE(logger->contains("Download of [TarnFirmware.xml] completed successfully."));

    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_TRUE(requests[0].startsWith("/TarnFirmware.xml?OS=%27")) << requests[0];
    EXPECT_TRUE(requests[0].contains("\tTarnFirmware/1.0.8 (")) << requests[0];
}

// The row's progress bar shows its firmware download's fraction, as the
// timer moves it there; the main bar stays as it was.
TEST_F(MainComponentDownloads, TheRowsBarTakesItsFirmwareDownloadsFraction)
{
    // A quarter of the announced body, then nothing more.
    tarn::test::MisbehavingServer quarter("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n",
                                          std::string(25000, 'x'), true);
    start(quarter.base());
    mc->cancelDownload(); // the catalogue request would stall there too
    DeviceRow& row = scanTheCard();
    auto offer = tarn::test::makeOffer(51, 2, 9, 1, "Sep 14, 2026", 0);
    offer->setFileName(kFirmware);
    offer->setArchiveName(kArchive);
    modelState(mc->model()).firmwareEntries.push_back(std::move(offer));
    mc->model().updateFirmwareChoices(row);
    mc->model().updateDeviceStatus();
    ASSERT_EQ(row.shown.buttonText, "Get Firmware");
    press(row);
    ASSERT_EQ(mc->model().downloadingRow(), &row);
    EXPECT_TRUE(tarn::test::waitFor([&] {
        mc->timerCallback();
        return row.progress > 0.0;
    }));
    EXPECT_LE(row.progress, 0.25); // what has arrived of the announced length
    EXPECT_TRUE(row.shown.progressVisible);
    EXPECT_EQ(mc->model().mainProgress(), 0.0);
    mc->cancelDownload();
}

TEST_F(MainComponentDownloads, GetFirmwareThenUpdateStartsProgrammingOnceWithThatRow)
{
    DeviceRow& row = rowOfferingTheDownload();
    FirmwareEntry* offer = row.selectedFirmware;
    ASSERT_NE(offer, nullptr);
    const juce::String serial = row.shown.labels.serialNumber;
    ASSERT_NE(serial, "-");

    press(row);
    EXPECT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::firmware);
    EXPECT_EQ(modelState(mc->model()).downloadSlot->firmwareOffer(), offer);
    EXPECT_EQ(mc->model().downloadingRow(), &row);
    EXPECT_TRUE(row.shown.progressVisible);
    EXPECT_FALSE(mc->model().scanAllowed());
    mc->rescanCommand(); // refused, and the log says why
    EXPECT_FALSE(mc->model().scanRunning());
    EXPECT_EQ(logger->count("Rescan refused: a firmware download is running for a row; rescan once it has ended."), 1);
    press(row); // a second press while it downloads does nothing
    EXPECT_TRUE(logger->containsSubstring("refused: a firmware archive is downloading."));

    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    EXPECT_FALSE(row.shown.progressVisible);
    EXPECT_TRUE(support(kFirmware).existsAsFile());
    EXPECT_FALSE(support(kArchive).exists());
    EXPECT_EQ(offer->present, 1);
    EXPECT_EQ(row.shown.buttonText, "Update");
    EXPECT_EQ(logger->count("Requesting download of firmware file [MXX00209A.bin]."), 1);
    EXPECT_TRUE(logger->contains("Download of firmware file [MXX00209A.bin] completed successfully."));
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[1].startsWith("/MXX00209A.zip?SN=" + serial + "\t")) << requests[1];
    EXPECT_TRUE(programmingStarts.empty());

    // While a job exists the press is ignored; then the digest passes.
    modelState(mc->model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
    press(row);
    modelState(mc->model()).programmingThread.reset();
    EXPECT_TRUE(programmingStarts.empty());
    EXPECT_TRUE(row.shown.boxEnabled);

    press(row);
    EXPECT_EQ(programmingStarts, std::vector<DeviceRow*>{&row});
    EXPECT_FALSE(row.shown.boxEnabled);
    EXPECT_TRUE(logger->contains("User requested firmware update [MXX00209A.bin] on [" + row.name + "] SN [" + serial
                                 + "]."));
    EXPECT_EQ(server->requests().size(), 2); // nothing fetched again
}

TEST_F(MainComponentDownloads, AMismatchRemovesTheFileAndOffersGetFirmwareAgain)
{
    DeviceRow& row = rowOfferingTheDownload();
    press(row);
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    ASSERT_EQ(row.shown.buttonText, "Update");

    // The file changed on disk since it was unpacked.
    ASSERT_TRUE(support(kFirmware).replaceWithText("M48 firmware image 2.9, altered"));
    press(row);
    EXPECT_TRUE(programmingStarts.empty());
    EXPECT_FALSE(support(kFirmware).exists());
    EXPECT_EQ(row.selectedFirmware->present, 0);
    EXPECT_EQ(row.shown.buttonText, "Get Firmware");
    EXPECT_TRUE(row.shown.boxEnabled);
    EXPECT_TRUE(logger->contains("Firmware file [MXX00209A.bin] has an invalid SHA256 signature.  Removing file."));

    // Fetched again, it passes.
    press(row);
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    press(row);
    EXPECT_EQ(programmingStarts, std::vector<DeviceRow*>{&row});
}

TEST_F(MainComponentDownloads, AWrongCatalogueDigestNeverReachesTheProgramming)
{
    serveOffer("1.0.8", juce::String::repeatedString("0", 64));
    start();
    DeviceRow& row = scanTheCard();
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    press(row);
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    ASSERT_EQ(row.shown.buttonText, "Update");
    press(row);
    EXPECT_TRUE(programmingStarts.empty());
    EXPECT_EQ(row.shown.buttonText, "Get Firmware");
    EXPECT_FALSE(support(kFirmware).exists());
}

// A press that would start a download while the catalogue downloads does
// nothing and says so; the catalogue's download is left alone.
TEST_F(MainComponentDownloads, APressDuringTheCatalogueDownloadIsRefused)
{
    serveOffer();
    start();
    auto local = std::make_unique<FirmwareEntry>();
    local->deviceId = 51;
    local->revHi = 2;
    local->revLo = 8;
    local->pcbRev = 1;
    local->setFileName("MXX00208A.bin");
    local->setArchiveName("MXX00208A.zip");
    local->setDateText("Jan 02, 2026");
    modelState(mc->model()).firmwareEntries.push_back(std::move(local));
    DeviceRow& row = scanTheCard();
    mc->model().updateDeviceStatus();
    ASSERT_EQ(row.shown.buttonText, "Get Firmware");

    press(row);
    EXPECT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::catalogue);
    EXPECT_TRUE(logger->contains("Download of firmware file [MXX00208A.bin] refused: the catalogue is downloading."));
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    EXPECT_EQ(server->requests().size(), 1);
}

// The catalogue names version 1.0.9: the box asks, and only "Download Now"
// fetches it. While it downloads the row buttons do nothing; this build has
// no update key, so the update is unpacked, not started, and the program
// keeps running.
TEST_F(MainComponentDownloads, TheApplicationUpdateOfferAsksAndItsDownloadIgnoresPresses)
{
    for (const bool accept : {false, true})
    {
        SCOPED_TRACE(accept ? "Download Now" : "Cancel");
        serveOffer("1.0.9");
        ScratchFolder update("Update");
        update.write("TarnFirmware", "#!/bin/sh\ntouch \"$HOME/started\"\n");
        ASSERT_TRUE(tarn::test::zipFiles(served.file("TarnFirmware.Linux.1.0.9.zip"), update.path(), {"TarnFirmware"}));
        prompter.shown.clear();
        prompter.answers = {accept};
        programmingStarts.clear();
        start();
        DeviceRow& row = scanTheCard();

        // The catalogue is completed; the answer comes at once.
        while (modelState(mc->model()).downloadSlot->kind() == DownloadKind::catalogue)
        {
            juce::Thread::sleep(5);
            mc->model().completeDownload();
        }
        ASSERT_EQ(prompter.shown.size(), 1u) << prompter.shown.back().title;
        EXPECT_TRUE(prompter.shown[0].question);
        EXPECT_EQ(prompter.shown[0].title, "New version available");
        EXPECT_EQ(prompter.shown[0].message, "A new version of the TarnFirmware application is available.\n\n"
                                             "Would you like to download and install the new version?");
        ASSERT_EQ(row.shown.buttonText, "Get Firmware");
        if (! accept)
        {
            EXPECT_FALSE(modelState(mc->model()).downloadSlot->busy());
            EXPECT_EQ(server->requests().size(), 1);
            stop();
            continue;
        }

        ASSERT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::application);
        EXPECT_TRUE(mc->controls().progressBar->isVisible());
        press(row);
        EXPECT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::application);
        EXPECT_FALSE(logger->containsSubstring("firmware file [MXX00209A.bin]"));

        ASSERT_TRUE(tarn::test::settleDownloads(*mc));
        EXPECT_FALSE(mc->controls().progressBar->isVisible());
        EXPECT_TRUE(logger->containsSubstring("Requesting download of Application file [TarnFirmware.Linux.1.0.9.zip] from ["));
        EXPECT_TRUE(logger->containsSubstring("Update not started: "));
        EXPECT_FALSE(logger->contains("Version updated.  Closing application."));
        EXPECT_TRUE(quits.codes.empty());
        EXPECT_FALSE(env.home.folder().getChildFile("started").exists());
        EXPECT_TRUE(programmingStarts.empty());
        EXPECT_EQ(server->requests().size(), 4); // both catalogues, the archive, its signature
    }
}

TEST_F(MainComponentDownloads, AnApplicationUpdateThatIsNotThereIsLoggedWithItsStatus)
{
    serveOffer("1.1");
    prompter.answers = {true};
    start();
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    EXPECT_TRUE(logger->contains("App download failed [TarnFirmware.Linux.1.1.zip] result [404]!"));
    EXPECT_TRUE(quits.codes.empty());
}

// The timer moves the transfer's progress to the main bar the window shows:
// bytes over the length, or the bar's busy state (-1) when the server gave
// no length.
TEST_F(MainComponentDownloads, TheMainBarShowsTheFractionOrBusy)
{
    struct Case
    {
        const char* header;
        bool lengthKnown;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true},
        {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header);
        // Part of the body, then nothing: the transfer stays in flight.
        MisbehavingServer stalling(c.header, std::string(250, 'x'), true);
        start(stalling.base());
        ASSERT_TRUE(tarn::test::waitFor([&] { return support("TarnFirmware.xml.download").getSize() >= 250; }));
        mc->timerCallback();
        mc->stopTimer();
        ASSERT_EQ(modelState(mc->model()).downloadSlot->kind(), DownloadKind::catalogue);
        // What the user sees: the main bar, shown, at the model's value.
        EXPECT_TRUE(mc->controls().progressBar->isVisible());
        EXPECT_EQ(mc->controls().progressValue, mc->model().mainProgress());
        if (c.lengthKnown)
        {
            EXPECT_GE(mc->model().mainProgress(), 0.0);
            EXPECT_LT(mc->model().mainProgress(), 0.25);
        }
        else
        {
            EXPECT_EQ(mc->model().mainProgress(), -1.0);
        }
        stop();
    }
}

} // namespace

// A firmware file that is not one: a link to an endless device, a pipe that
// no one writes, a file above the bound, a link to a good image elsewhere.
// Each press hands the reading to its own thread: the window keeps
// answering, the row ends with its log line, and no job starts.
TEST_F(MainComponentDownloads, APressOnAFileThatIsNotAFirmwareFileNeverHoldsTheWindow)
{
    ScratchFolder elsewhere("Elsewhere");
    const juce::File good = elsewhere.write("image.bin", "M48 firmware image 2.9");
    struct Case
    {
        const char* what;
        std::function<void(const juce::File&)> plant;
        const char* why;
    };
    const Case cases[] = {
        {"a link to /dev/zero", [](const juce::File& f) { ASSERT_EQ(::symlink("/dev/zero", f.getFullPathName().toRawUTF8()), 0); },
         "is not a regular file"},
        {"a pipe", [](const juce::File& f) { ASSERT_EQ(::mkfifo(f.getFullPathName().toRawUTF8(), 0600), 0); },
         "is not a regular file"},
        {"above the bound", [](const juce::File& f) {
             ASSERT_TRUE(f.create());
             ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(), tarn::app::maximumFirmwareBytes + 1), 0);
         }, "is larger than 67108864 bytes"},
        {"a link to a good image", [&](const juce::File& f) {
             ASSERT_EQ(::symlink(good.getFullPathName().toRawUTF8(), f.getFullPathName().toRawUTF8()), 0);
         }, "is not a regular file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        programmingStarts.clear();
        DeviceRow& row = rowOfferingTheDownload();
        FirmwareEntry* offer = row.selectedFirmware;
        ASSERT_NE(offer, nullptr);
        // The offer is present with the good image's digest; its name holds the planted file.
        offer->expectedDigest = *tarn::app::sha256OfFile(good.getFullPathName().toStdString());
        offer->present = 1;
        mc->model().updateDeviceStatus();
        ASSERT_EQ(row.shown.buttonText, "Update");
        support(kFirmware).deleteFile();
        c.plant(support(kFirmware));

        const auto before = juce::Time::getMillisecondCounter();
        mc->rowWidget(row.id)->actionButton->onClick();
        EXPECT_LT(juce::Time::getMillisecondCounter() - before, 1000u); // the press returned at once
        // The message loop and the timer's ticks go on while the file is read.
        bool answered = false;
        juce::MessageManager::callAsync([&answered] { answered = true; });
        const auto end = juce::Time::getMillisecondCounter() + 10000;
        while (mc->model().pressUnderWay() && juce::Time::getMillisecondCounter() < end)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
            mc->timerCallback();
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        EXPECT_TRUE(answered);
        ASSERT_FALSE(mc->model().pressUnderWay()) << "the press did not end";
        EXPECT_TRUE(logger->contains("Firmware file [MXX00209A.bin] cannot be checked: it " + juce::String(c.why) + "."))
            << logger->lines().joinIntoString("\n");
        EXPECT_TRUE(logger->contains("Firmware file [MXX00209A.bin] has an invalid SHA256 signature.  Removing file."));
        EXPECT_TRUE(programmingStarts.empty());
        EXPECT_EQ(mc->model().worker(), nullptr);
        EXPECT_EQ(row.shown.buttonText, "Get Firmware");
        EXPECT_TRUE(good.existsAsFile()); // a link's target is never touched
        stop();
        env.home.support().deleteRecursively();
    }
}

// A run killed during a download or an unpacking left its temporaries: the
// next start removes them, with a log line each, before it lists the files.
TEST_F(MainComponentDownloads, TheStartRemovesTheTemporariesAnEarlierRunLeft)
{
    serveOffer();
    const juce::File folder = env.home.support();
    ASSERT_TRUE(folder.createDirectory());
    for (const char* name : {".TarnFirmware-archive-Q1w2E3", ".TarnFirmware-unpack-a9B8c7"})
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("left by a kill"));
    // Names that only look like them are the user's and stay.
    const char* const lookAlikes[] = { ".TarnFirmware-", ".TarnFirmware-notes.txt", ".TarnFirmware-archive-ABC",
                                       ".TarnFirmware-user-AAAAAA", ".TarnFirmware-archive-GGGGGG.bin" };
    for (const char* name : lookAlikes)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText(name));
    ASSERT_TRUE(folder.getChildFile("MXX00208A.bin").replaceWithText("a firmware file"));
    start();
    EXPECT_FALSE(folder.getChildFile(".TarnFirmware-archive-Q1w2E3").exists());
    EXPECT_FALSE(folder.getChildFile(".TarnFirmware-unpack-a9B8c7").exists());
    EXPECT_TRUE(folder.getChildFile("MXX00208A.bin").existsAsFile());
    for (const char* name : lookAlikes)
        EXPECT_EQ(folder.getChildFile(name).loadFileAsString(), name);
    // The start's lines are in the application's log, before the listing's.
    const juce::String logged = applicationLogFile(mc->model().services()).loadFileAsString();
    const int removedArchive = logged.indexOf("Removed [.TarnFirmware-archive-Q1w2E3]: a temporary file left by an earlier run.");
    const int removedUnpack = logged.indexOf("Removed [.TarnFirmware-unpack-a9B8c7]: a temporary file left by an earlier run.");
    const int found = logged.indexOf("Found [MXX00208A.bin]");
    EXPECT_GE(removedArchive, 0) << logged;
    EXPECT_GE(removedUnpack, 0);
    EXPECT_GT(found, std::max(removedArchive, removedUnpack));
}

// The start's log lines and offers, recorded from the program as it was
// when the listing and the catalogue's reading ran on the message thread:
// the local files, the request, the download's end, then the merge's lines
// in document order, and the offers in the order they were added (the local
// files' own digests are still pending: no tick has taken them).
TEST_F(MainComponentDownloads, TheStartLogsAndOffersAsBeforeTheReadingLeftTheWindow)
{
    const juce::Time june8th2020{2020, 5, 8, 12, 30, 0, 0, true};
    ASSERT_TRUE(env.home.support().createDirectory());
    for (const char* name : {"QCTB0107B.bin", "QCTB0107A.bin", "DUMA0304C.bin", "notes.txt", "ABCD0101A.bin"})
    {
        ASSERT_TRUE(support(name).replaceWithText(juce::String("image ") + name));
        support(name).setLastModificationTime(june8th2020);
    }
    const juce::String digest = juce::String::repeatedString("0f", 32);
    auto element = [&](int id, int hi, int lo, int pcb, const char* file, const char* url) {
        return "<F DeviceID=\"" + juce::String(id) + "\" FWRevHI=\"" + juce::String(hi) + "\" FWRevLO=\"" + juce::String(lo)
               + "\" PCBRev=\"" + juce::String(pcb) + "\" Filename=\"" + file + "\" URL=\"" + url
               + "\" Date=\"Sep 14, 2026\" SHA256=\"" + digest + "\"/>\n";
    };
    served.write("TarnFirmware.xml",
                 "<?xml version=\"1.0\"?>\n<TarnFirmware Version=\"1.0.8\">\n" + element(49, 3, 4, 3, "DUMA0304C.bin", "DUMA0304C.zip")
                     + element(51, 2, 9, 1, "MXX00209A.bin", "MXX00209A.zip")
                     + element(51, 2, 9, 1, "MXX00209B.bin", "MXX00209B.zip")
                     + element(20, 1, 8, 1, "../QCTB0108A.bin", "QCTB0108A.zip")
                     + element(20, 1, 7, 2, "QCTB0107C.bin", "QCTB0107C.zip") + "stray text\n"
                     + element(38, 12, 0, 1, "CAF012A.bin", "CAF012A.zip")
                     + juce::String::repeatedString("<!-- the maker's catalogue lists many more offers -->\n", 20)
                     + "</TarnFirmware>\n");
    env.serveFrom(server->base());
    mc = std::make_unique<MainComponent>(env.services());
    mc->stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(*mc));
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));

    // The entries after the header and the system information, without their times.
    juce::StringArray logged;
    bool afterSystemInformation = false;
    for (const auto& line : env.home.logLines())
    {
        if (afterSystemInformation)
            logged.add(line.fromFirstOccurrenceOf("m ", false, false));
        afterSystemInformation = afterSystemInformation || line.contains("\nDisplay Language: ");
    }
    juce::StringArray offers;
    for (const auto& e : modelState(mc->model()).firmwareEntries)
        offers.add(juce::String(e->deviceId) + " " + juce::String(e->revHi) + "." + juce::String(e->revLo) + " pcb "
                   + juce::String(e->pcbRev) + " " + e->fileName() + " " + e->dateText() + " " + e->archiveName() + " present "
                   + juce::String(e->present) + " digest " + juce::String::toHexString(e->expectedDigest.data(), 2, 0));
    // As the program wrote them when it read everything on the message thread.
    EXPECT_EQ(logged, juce::StringArray({
                          "Found [DUMA0304C.bin]",
                          "Found [QCTB0107A.bin]",
                          "Found [QCTB0107B.bin]",
                          "Downloading [TarnFirmware.xml].",
                          "Download finished",
                          "Download of [TarnFirmware.xml] completed successfully.",
                          "Parsing [TarnFirmware.xml].",
                          "Updating [DUMA0304C.bin]",
                          "Adding [MXX00209A.bin]",
                          "Updating [MXX00209B.bin]",
                          "Updating [QCTB0107C.bin]",
                          "Adding [CAF012A.bin]",
                          // The skipped elements, however many, in one line.
                          "Skipping 2 catalogue entries, the first [../QCTB0108A.bin] [QCTB0108A.zip]: Filename and "
                          "URL must be plain file names.",
                      }));
    EXPECT_EQ(offers, juce::StringArray({
                          "49 3.4 pcb 3 DUMA0304C.bin Sep 14, 2026 DUMA0304C.zip present 1 digest 0f0f",
                          "20 1.7 pcb 1 QCTB0107A.bin Jun 08, 2020 QCTB0107A.bin present 1 digest 0000",
                          "20 1.7 pcb 2 QCTB0107C.bin Sep 14, 2026 QCTB0107C.zip present 1 digest 0f0f",
                          "51 2.9 pcb 1 MXX00209B.bin Sep 14, 2026 MXX00209B.zip present 0 digest 0f0f",
                          "38 12.0 pcb 1 CAF012A.bin Sep 14, 2026 CAF012A.zip present 0 digest 0f0f",
                      }));
}
