#include "app/downloads/DownloadSlot.h"
#include "app/library/FileDigest.h"

#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"
#include "tests/app/downloads/DownloadTestSupport.h"

#include "base/Clock.h"
#include "base/Log.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>

using namespace tarn::app;
using tarn::test::CapturingLogger;
using tarn::test::MisbehavingServer;
using tarn::test::PythonHttpServer;
using tarn::test::ScratchFolder;
using tarn::test::sha256sumOf;
using tarn::test::waitFor;

namespace
{

// The application as the downloads see it: the offers, and what was asked.
class TestHost final : public DownloadHost
{
public:
    void takeCatalogue(const juce::File& readFrom, FirmwareLibrary::CatalogueRead catalogue) override
    {
        cataloguesRead.add(readFrom.getFileName());
        OfferIndex index(entries);
        FirmwareLibrary::mergeCatalogue(std::move(catalogue), entries, index, false);
    }
    // The offers of a catalogue file, read here.
    void readCatalogue(const juce::File& catalogue) { FirmwareLibrary::parseCatalogue(catalogue, entries, false); }
    void evaluateRows() override { ++evaluations; }
    void showProgress(DownloadKind, tarn::app::RowId, bool shown) override { progressShown = shown; }
    void quitForUpdate() override { ++quits; }
    const FirmwareEntryList& offers() const override { return entries; }

    FirmwareEntryList entries;
    juce::StringArray cataloguesRead;
    int evaluations = 0;
    int quits = 0;
    bool progressShown = false;
};

juce::String catalogueWith(const juce::String& version, const juce::String& elements)
{
    juce::String padding;
    for (int i = 0; i < 40; ++i)
        padding << "<!-- padding so that a kept copy counts as a real catalogue -->\n";
    return "<?xml version=\"1.0\"?>\n<TarnFirmware Version=\"" + version + "\">\n" + elements + padding
           + "</TarnFirmware>\n";
}

juce::String offerElement(const char* file, const char* url, const juce::String& digest)
{
    return juce::String("<F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" PCBRev=\"1\" Filename=\"") + file + "\" URL=\""
           + url + "\" Date=\"Jun 08, 2020\" SHA256=\"" + digest + "\"/>\n";
}

struct Fixture
{
    // clock: the one the slot's transfers time their rules on.
    explicit Fixture(std::string base = {}, std::string publicKey = {},
                     tarn::update::ProgramLauncher* starter = nullptr, tarn::Clock& clock = tarn::clock())
    {
        DownloadSettings s;
        s.supportFolder = support.path();
        s.downloadsFolder = downloads.path();
        s.baseAddress = base.empty() ? server->base() : base;
        s.operatingSystemText = "Test OS 1";
        s.stallTimeoutMs = 400;
        s.verifier = tarn::update::UpdateVerifier(publicKey);
        s.launcher = starter != nullptr ? starter : &launcher;
        slot = std::make_unique<DownloadSlot>(s, host, clock);
    }

    // Polls like the timer until the slot is idle.
    bool settle(int ms = 10000)
    {
        return waitFor([&] { slot->poll(); return ! slot->busy() && ! slot->readingCatalogue(); }, ms);
    }

    ScratchFolder root { "Served" };
    std::unique_ptr<PythonHttpServer> server = std::make_unique<PythonHttpServer>(root.path());
    ScratchFolder support { "Support" };
    ScratchFolder downloads { "Downloads" };
    TestHost host;
    tarn::update::RecordingLauncher launcher;
    std::unique_ptr<DownloadSlot> slot;
};

// A press on an offer from a row, as the model makes it.
PressTarget pressOn(FirmwareEntry& offer, RowId row, const char* name, bool workerExists)
{
    return { Press { row, PressedOffer::of(offer), nullptr }, name, "-", workerExists };
}

// A press as the main component makes it: what needs the file's bytes is
// read on the press's own thread, and the next poll ends the press.
PressAction pressAndCheck(DownloadSlot& slot, const PressTarget& target, const std::function<void()>& start,
                          const std::function<void()>& evaluate)
{
    std::unique_ptr<PressCheck> check;
    const auto action = pressRowButton(slot, target, check, evaluate);
    if (action != PressAction::checking)
        return action;
    if (! waitFor([&] { return check->read.finished(); }))
        return PressAction::checking;
    return finishPress(
        slot, *check, [&](const Press&) { if (start) start(); }, evaluate);
}

const juce::String goodOld = catalogueWith("1.0.0", offerElement("OLD.bin", "OLD.zip", ""));

} // namespace

TEST(DownloadSlotCatalogue, ArrivedCatalogueIsPromotedAndRead)
{
    Fixture f;
    f.support.write("TarnFirmware.xml", goodOld);
    f.root.write("TarnFirmware.xml", catalogueWith("1.0.0", offerElement("NEW.bin", "NEW.zip", "")));
    CapturingLogger log;

    ASSERT_TRUE(f.slot->requestCatalogue());
    EXPECT_EQ(f.slot->kind(), DownloadKind::catalogue);
    EXPECT_FALSE(f.slot->requestCatalogue()); // one slot
    ASSERT_TRUE(f.settle());

    EXPECT_EQ(f.host.cataloguesRead, juce::StringArray("TarnFirmware.xml"));
    ASSERT_EQ(f.host.entries.size(), 1u);
    EXPECT_EQ(f.host.entries[0]->fileName(), "NEW.bin");
    EXPECT_EQ(f.support.file("TarnFirmware.xml.old").loadFileAsString(), goodOld);
    EXPECT_FALSE(f.support.file("TarnFirmware.xml.download").exists());
    EXPECT_TRUE(log.contains("Downloading [TarnFirmware.xml]."));
    EXPECT_TRUE(log.contains("Download of [TarnFirmware.xml] completed successfully."));
    EXPECT_TRUE(log.containsSubstring("refused: the catalogue is downloading."));
    EXPECT_FALSE(f.host.progressShown);
    ASSERT_EQ(f.server->requests().size(), 1);
    EXPECT_EQ(f.server->requests()[0], "/TarnFirmware.xml?OS=%27Test%20OS%201%27\tTarnFirmware/1.0.8 (Test OS 1)");
}

TEST(DownloadSlotCatalogue, FailuresKeepAndReadTheLastGoodCatalogue)
{
    struct Case
    {
        const char* what;
        bool serverDown;
        const char* served; // nullptr: 404
        const char* base = nullptr; // an address no transfer can start with
    };
    const Case cases[] = {
        { "404", false, nullptr },
        { "not a catalogue", false, "Service unavailable, try again later." },
        { "server down", true, nullptr },
        { "no transfer can start", false, nullptr, "ftp://127.0.0.1/" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f(c.base != nullptr ? std::string(c.base)
                  : c.serverDown    ? "http://127.0.0.1:" + std::to_string(MisbehavingServer::closedPort()) + "/"
                                    : "");
        f.support.write("TarnFirmware.xml", goodOld);
        if (c.served != nullptr)
            f.root.write("TarnFirmware.xml", c.served);

        // A request that cannot start goes straight to reading the kept
        // catalogue (on the reader's thread, which the settle waits for).
        EXPECT_EQ(f.slot->requestCatalogue(), c.base == nullptr);
        if (c.base != nullptr)
            EXPECT_TRUE(f.slot->readingCatalogue() || ! f.host.cataloguesRead.isEmpty());
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.support.file("TarnFirmware.xml").loadFileAsString(), goodOld);
        EXPECT_FALSE(f.support.file("TarnFirmware.xml.old").exists());
        EXPECT_FALSE(f.support.file("TarnFirmware.xml.download").exists());
        EXPECT_EQ(f.host.cataloguesRead, juce::StringArray("TarnFirmware.xml"));
        ASSERT_EQ(f.host.entries.size(), 1u);
        EXPECT_EQ(f.host.entries[0]->fileName(), "OLD.bin");
    }
}

TEST(DownloadSlotCatalogue, OnlyAKeptCopyAbove1024BytesIsReadWithoutACatalogue)
{
    for (int size : { 1024, 1025 })
    {
        Fixture f("http://127.0.0.1:" + std::to_string(MisbehavingServer::closedPort()) + "/");
        juce::String text = "<TarnFirmware Version=\"1.0.0\">" + offerElement("OLD.bin", "OLD.zip", "");
        const juce::String end = "</TarnFirmware>";
        text += juce::String::repeatedString(" ", size - text.getNumBytesAsUTF8() - end.length()) + end;
        f.support.write("TarnFirmware.xml.old", text);
        ASSERT_EQ(f.support.file("TarnFirmware.xml.old").getSize(), size);
        f.slot->requestCatalogue();
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.host.cataloguesRead.size(), size > 1024 ? 1 : 0) << size;
    }
}

TEST(DownloadSlotCatalogue, StallEndsInTheTimeOutAndCancelIsImmediate)
{
    MisbehavingServer stall("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", "<Tarn", true);
    {
        Fixture f(stall.base());
        f.slot->requestCatalogue();
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(f.settle(5000));
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
        EXPECT_FALSE(f.slot->busy());
        EXPECT_FALSE(f.support.file("TarnFirmware.xml.download").exists());
    }
    {
        Fixture f(stall.base());
        f.slot->requestCatalogue();
        ASSERT_TRUE(waitFor([&] { return f.support.file("TarnFirmware.xml.download").getSize() == 5; }));
        const auto before = std::chrono::steady_clock::now();
        f.slot->cancel(); // what close and quit do
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
        EXPECT_FALSE(f.slot->busy());
        EXPECT_FALSE(f.support.file("TarnFirmware.xml.download").exists());
    }
}

// Get Firmware, unpack, digest check, programming: the whole road of a row.
TEST(DownloadSlotFirmware, DownloadUnpackDigestThenProgramOnce)
{
    Fixture f;
    ScratchFolder work("Zip");
    work.write("QCTB0109A.bin", "firmware image 1.9");
    ASSERT_EQ(tarn::test::run({ "zip", "-q", "-X", f.root.file("QCTB0109A.zip").getFullPathName().toStdString(),
                                "QCTB0109A.bin" },
                              work.path()),
              0);
    const auto digest = sha256sumOf(work.file("QCTB0109A.bin"));
    ASSERT_EQ(digest.length(), 64);
    f.support.write("TarnFirmware.xml", catalogueWith("1.0.0", offerElement("QCTB0109A.bin", "QCTB0109A.zip", digest)
                                                               + offerElement("OTHER.bin", "OTHER.zip", digest)
                                                                     .replace("FWRevLO=\"9\"", "FWRevLO=\"8\"")));
    f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
    ASSERT_EQ(f.host.entries.size(), 2u);
    FirmwareEntry& offer = *f.host.entries[0];

    CapturingLogger log;
    int programmingStarts = 0;
    const RowId rowToken { 7 };
    const PressTarget press = pressOn(offer, rowToken, "DI-DI", false);
    const auto start = [&] { ++programmingStarts; };
    const auto evaluate = [&] { f.host.evaluateRows(); };

    EXPECT_EQ(pressAndCheck(*f.slot, press, start, evaluate), PressAction::download);
    EXPECT_EQ(f.slot->firmwareOffer(), &offer);
    EXPECT_EQ(f.slot->firmwareRow(), rowToken);
    // A second press, and a press on another row, while it downloads.
    EXPECT_EQ(pressAndCheck(*f.slot, press, start, evaluate), PressAction::nothing);
    EXPECT_EQ(pressAndCheck(*f.slot, pressOn(*f.host.entries[1], RowId { 8 }, "x", false), start, evaluate),
              PressAction::nothing);
    ASSERT_TRUE(f.settle());

    EXPECT_EQ(offer.present, 1);
    EXPECT_EQ(f.host.entries[1]->present, 0);
    EXPECT_EQ(f.host.evaluations, 1);
    EXPECT_TRUE(f.support.file("QCTB0109A.bin").existsAsFile());
    EXPECT_FALSE(f.support.file("QCTB0109A.zip").exists());
    EXPECT_TRUE(log.contains("Requesting download of firmware file [QCTB0109A.bin]."));
    EXPECT_TRUE(log.contains("Download of firmware file [QCTB0109A.bin] completed successfully."));
    EXPECT_TRUE(log.containsSubstring("Uncompress of ZIP file ["));
    ASSERT_EQ(f.server->requests().size(), 1);
    EXPECT_EQ(f.server->requests()[0], "/QCTB0109A.zip?SN=-\tTarnFirmware/1.0.8 (Test OS 1)");

    // A running worker ignores the press; then the digest matches.
    EXPECT_EQ(pressAndCheck(*f.slot, pressOn(offer, rowToken, "DI-DI", true), start, evaluate), PressAction::nothing);
    EXPECT_EQ(pressAndCheck(*f.slot, press, start, evaluate), PressAction::startProgramming);
    EXPECT_EQ(programmingStarts, 1);
    EXPECT_TRUE(log.contains("User requested firmware update [QCTB0109A.bin] on [DI-DI] SN [-]."));

    // The file changes on disk: the digest fails, the file goes, Get Firmware again.
    f.support.write("QCTB0109A.bin", "tampered");
    EXPECT_EQ(pressAndCheck(*f.slot, press, start, evaluate), PressAction::removeFileAndReevaluate);
    EXPECT_TRUE(log.contains("Firmware file [QCTB0109A.bin] has an invalid SHA256 signature.  Removing file."));
    EXPECT_FALSE(f.support.file("QCTB0109A.bin").exists());
    EXPECT_EQ(offer.present, 0);
    EXPECT_EQ(programmingStarts, 1);

    // A file that is here and matches, for an offer not present: marked present.
    f.support.write("QCTB0109A.bin", "firmware image 1.9");
    EXPECT_EQ(pressAndCheck(*f.slot, press, start, evaluate), PressAction::markPresent);
    EXPECT_EQ(offer.present, 1);
}

// An offer pointed at a file that is not its own (as a merge without the
// one-offer-per-file rule made it): its failed digest check removes
// nothing; only a file whose name is the offer's own goes.
TEST(DownloadSlotFirmware, TheMismatchPathRemovesOnlyAFileWhoseNameIsTheOffersOwn)
{
    struct Case
    {
        const char* file;
        bool removed;
    };
    const Case cases[] = {
        {"QCTB0108A.bin", false}, // another family by its name
        {"qctb0108a.bin", false}, // another listed offer's file, in other case
        {"MXX00207C.bin", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        Fixture f;
        f.host.entries.clear();
        const juce::String image = "the DI-DI card's good firmware";
        f.support.write("QCTB0108A.bin", image);
        f.support.write(c.file, image);
        auto own = std::make_unique<FirmwareEntry>();
        *own = FirmwareEntry{20, 1, 8, 1, "QCTB0108A.bin", "Jun 08, 2020", "QCTB0108A.bin", 1, {}, {}};
        own->expectedDigest = *tarn::app::sha256OfFile(f.support.file("QCTB0108A.bin").getFullPathName().toStdString());
        f.host.entries.push_back(std::move(own));
        auto m48 = std::make_unique<FirmwareEntry>();
        *m48 = FirmwareEntry{51, 2, 7, 3, c.file, "Jun 08, 2020", "MXX00207C.zip", 1, {}, {}};
        m48->expectedDigest.fill(0xab);
        f.host.entries.push_back(std::move(m48));

        CapturingLogger log;
        const PressTarget press = pressOn(*f.host.entries[1], RowId{1}, "Tarn M48", false);
        EXPECT_EQ(pressAndCheck(*f.slot, press, {}, [&] { f.host.evaluateRows(); }),
                  PressAction::removeFileAndReevaluate);
        EXPECT_EQ(f.host.entries[1]->present, 0);
        EXPECT_EQ(f.support.file(c.file).existsAsFile(), ! c.removed);
        EXPECT_EQ(f.support.file("QCTB0108A.bin").loadFileAsString(), image);
        EXPECT_EQ(log.contains("Firmware file [" + juce::String(c.file)
                               + "] has an invalid SHA256 signature.  Removing file."),
                  c.removed);
        EXPECT_EQ(log.contains("Firmware file [" + juce::String(c.file)
                               + "] has an invalid SHA256 signature.  Not removed: the name is not the offer's own."),
                  ! c.removed);
    }
}

TEST(DownloadSlotFirmware, ArchiveWithoutTheFileTakesTheMismatchPath)
{
    Fixture f;
    ScratchFolder work("Zip");
    work.write("SOMETHING_ELSE.bin", "x");
    tarn::test::run({ "zip", "-q", f.root.file("QCTB0109A.zip").getFullPathName().toStdString(), "SOMETHING_ELSE.bin" },
                    work.path());
    f.support.write("TarnFirmware.xml",
                    catalogueWith("1.0.0", offerElement("QCTB0109A.bin", "QCTB0109A.zip", juce::String::repeatedString("ab", 32))));
    f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
    FirmwareEntry& offer = *f.host.entries[0];
    int starts = 0;
    const PressTarget press = pressOn(offer, RowId {}, "DI-DI", false);
    CapturingLogger log;
    ASSERT_EQ(pressAndCheck(*f.slot, press, [&] { ++starts; }, {}), PressAction::download);
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(offer.present, 1);
    EXPECT_EQ(pressAndCheck(*f.slot, press, [&] { ++starts; }, {}), PressAction::removeFileAndReevaluate);
    EXPECT_EQ(offer.present, 0);
    EXPECT_EQ(offer.computedDigest, Sha256Digest {});
    EXPECT_EQ(starts, 0);

    // A 404 unpacks nothing and leaves no file.
    f.root.file("QCTB0109A.zip").deleteFile();
    ASSERT_EQ(pressAndCheck(*f.slot, press, {}, {}), PressAction::download);
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(log.contains("Firmware download failed [QCTB0109A.zip] result [404]!"));
    EXPECT_EQ(offer.present, 0);
    EXPECT_FALSE(f.support.file("QCTB0109A.zip").exists());
    EXPECT_FALSE(f.support.file("QCTB0109A.zip.download").exists());
}

// Hostile servers for the catalogue and a firmware archive: an endless body,
// a too-large announced length, a slow drip (on the injectable clock). Each
// ends with its partial file removed, the last good catalogue and firmware
// files intact and the cause in the log.
TEST(DownloadSlotBounds, HostileServersLeaveTheLastGoodFilesAndLogTheCause)
{
    const std::string chunk(65536, 'x');
    struct Case
    {
        const char* what;
        DownloadKind kind;
        std::string header;
        int intervalMs;
        const char* cause;
    };
    const std::string noLength = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n";
    const Case cases[] = {
        { "endless catalogue", DownloadKind::catalogue, noLength, 0, "too large: more than 4194304 bytes" },
        { "10 GB catalogue", DownloadKind::catalogue, huge, 0, "too large: the server announced more than 4194304 bytes" },
        { "dripping catalogue", DownloadKind::catalogue, noLength, 50, "too slow: fewer than 30720 bytes in 30 s" },
        { "endless firmware", DownloadKind::firmware, noLength, 0, "too large: more than 67108864 bytes" },
        { "10 GB firmware", DownloadKind::firmware, huge, 0, "too large: the server announced more than 67108864 bytes" },
        { "dripping firmware", DownloadKind::firmware, noLength, 50, "too slow: fewer than 30720 bytes in 30 s" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tarn::ManualClock clock;
        tarn::test::StreamingServer server(c.header, c.intervalMs > 0 ? std::string("x") : chunk, c.intervalMs);
        Fixture f(server.base(), {}, nullptr, clock);
        f.support.write("TarnFirmware.xml", goodOld);
        f.support.write("QCHD0200A.bin", "the last good firmware");
        f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
        const auto before = tarn::test::folderSnapshot(f.support.path());
        CapturingLogger log;

        if (c.kind == DownloadKind::catalogue)
            ASSERT_TRUE(f.slot->requestCatalogue());
        else
            ASSERT_TRUE(f.slot->requestFirmware(*f.host.entries[0], "-", tarn::app::RowId{}));
        if (c.intervalMs > 0)
        {
            ASSERT_TRUE(waitFor([&] { return server.bytesSent() > static_cast<int64_t>(c.header.size()); }));
            clock.advance(HttpDownload::lowSpeedWindowMs);
            // The transfer starts its window when its own thread sees the
            // connection, which a loaded machine may delay past that advance:
            // another window then, four at most, well inside both deadlines.
            for (int windows = 1; windows < 4 && ! f.settle(3000); ++windows)
                clock.advance(HttpDownload::lowSpeedWindowMs);
        }
        ASSERT_TRUE(f.settle(20000));
        EXPECT_EQ(tarn::test::folderSnapshot(f.support.path()), before);
        EXPECT_TRUE(log.containsSubstring(juce::String(c.cause))) << log.lines().joinIntoString("\n");
        EXPECT_EQ(f.host.entries[0]->present, 0);
    }
}

TEST(DownloadSlotBounds, AFirmwareFileThatCannotBeCreatedSaysSo)
{
    Fixture f;
    f.support.write("TarnFirmware.xml", goodOld);
    f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
    // A file where the support folder would be: the archive has nowhere to go.
    const auto kept = f.support.file("TarnFirmware.xml").loadFileAsString();
    ASSERT_TRUE(f.support.path().deleteRecursively());
    ASSERT_TRUE(f.support.path().replaceWithText(kept));
    CapturingLogger log;
    EXPECT_FALSE(f.slot->requestFirmware(*f.host.entries[0], "-", tarn::app::RowId{}));
    EXPECT_FALSE(f.slot->busy());
    EXPECT_TRUE(log.containsSubstring("Download of [OLD.zip] not started: cannot create [")) << log.lines().joinIntoString("\n");
}

TEST(DownloadSlotBounds, TheCataloguesNamesAreReservedInAnyCase)
{
    Fixture f;
    struct Case
    {
        const char* file;
        const char* archive;
        const char* refusal;
    };
    const Case cases[] = {
        { "tarnfirmware.XML", "a.zip", "refused: unsafe file name." },
        { "a.bin", "TARNFIRMWARE.xml.old", "refused: unsafe file name." },
        // the archive would be the file it yields
        { "QCTB0109A.bin", "qctb0109a.BIN", "refused: its archive name [qctb0109a.BIN] is a firmware file's name." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        FirmwareEntry offer;
        offer.setFileName(c.file);
        offer.setArchiveName(c.archive);
        CapturingLogger log;
        EXPECT_FALSE(f.slot->requestFirmware(offer, "-", tarn::app::RowId{}));
        EXPECT_FALSE(f.slot->busy());
        EXPECT_TRUE(log.containsSubstring(c.refusal));
    }
    EXPECT_EQ(f.server->requests().size(), 0);
}

// A catalogue whose DGX40e offer names the Cantor 16's firmware file as its
// archive, or any "*.bin" name: refused before anything is fetched, and the
// other offer's file stays byte for byte.
// An archive name that is, or may be, a firmware file's is refused: one
// ending in ".bin", and any offer's Filename, the offer's own or another's,
// in any case.
TEST(DownloadSlotFirmware, AnArchiveNamedAsAFirmwareFileIsRefused)
{
    Fixture f;
    const juce::String cantor = "Cantor 16's good firmware";
    f.support.write("CAF0108A.bin", cantor);
    f.root.write("CAF0108A.bin", "an archive that would take its place");
    const juce::String digest = juce::String::repeatedString("ab", 32);
    // Each offer of the identity the family table reads from its file's name.
    const juce::String cantorOffer = "<F DeviceID=\"38\" FWRevHI=\"108\" FWRevLO=\"0\" PCBRev=\"248\" Filename=\"CAF0108A.bin\" "
                                     "URL=\"CAF0108A.zip\" Date=\"Jun 08, 2020\" SHA256=\"" + digest + "\"/>\n";
    // Firmware files whose names do not end in ".bin".
    const juce::String rookOffer = "<F DeviceID=\"97\" FWRevHI=\"2\" FWRevLO=\"1\" PCBRev=\"1\" Filename=\"ROOK0201A.img\" "
                                   "URL=\"ROOK0201A.zip\" Date=\"Jun 08, 2020\" SHA256=\"" + digest + "\"/>\n";
    const struct
    {
        const char* file;
        const char* url;
    } cases[] = {
        { "D40E0303B.bin", "OTHER.bin" },       // ends in ".bin"
        { "D40E0303B.bin", "OTHER.BiN" },       // ... in any case
        { "D40E0303B.bin", "caf0108a.BIN" },    // another offer's, in another case
        { "D40E0303B.fw", "rook0201a.IMG" },    // another offer's, not ".bin"
        { "D40E0303B.fw", "ROOK0201A.img" },    // ... as written
        { "D40E0303B.fw", "d40e0303b.FW" },     // its own, in another case
        { "D40E0303B.fw", "D40E0303B.fw" },     // its own, as written
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        f.host.entries.clear();
        f.support.write("TarnFirmware.xml",
                        catalogueWith("1.0.0", cantorOffer + rookOffer
                                                   + offerElement(c.file, c.url, digest)
                                                         .replace("DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" PCBRev=\"1\"",
                                                                  "DeviceID=\"40\" FWRevHI=\"3\" FWRevLO=\"3\" PCBRev=\"2\"")));
        f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
        ASSERT_EQ(f.host.entries.size(), 3u);
        const auto before = tarn::test::folderSnapshot(f.support.path());
        CapturingLogger log;
        EXPECT_FALSE(f.slot->requestFirmware(*f.host.entries[2], "-", tarn::app::RowId{}));
        EXPECT_FALSE(f.slot->busy());
        f.slot->cancel(); // a case that fails leaves the next one its own
        EXPECT_TRUE(log.contains("Download of firmware file [" + juce::String(c.file) + "] refused: its archive name ["
                                 + juce::String(c.url) + "] is a firmware file's name."))
            << log.lines().joinIntoString("\n");
        EXPECT_EQ(tarn::test::folderSnapshot(f.support.path()), before);
        EXPECT_EQ(f.support.file("CAF0108A.bin").loadFileAsString(), cantor);
    }
    EXPECT_EQ(f.server->requests().size(), 0);
}

// What a kill leaves between the archive's arrival and the end of its
// unpacking: the archive under this program's private name, perhaps a file
// half unpacked. Neither is a firmware file that the next start lists, and
// the next start removes both, leaving the folder as it was.
TEST(DownloadSlotFirmware, AKillBeforeTheUnpackingEndsLeavesNothingTheNextStartLists)
{
    Fixture f;
    ScratchFolder work("Zip");
    work.write("QCTB0109A.bin", "firmware image 1.9");
    ASSERT_TRUE(tarn::test::zipFiles(f.root.file("QCTB0109A.zip"), work.path(), { "QCTB0109A.bin" }));
    f.support.write("TarnFirmware.xml",
                    catalogueWith("1.0.0", offerElement("QCTB0109A.bin", "QCTB0109A.zip",
                                                        sha256sumOf(work.file("QCTB0109A.bin")))));
    f.support.write("QCTB0108A.bin", "the last good firmware");
    f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
    const auto before = tarn::test::folderSnapshot(f.support.path());

    ASSERT_TRUE(f.slot->requestFirmware(*f.host.entries[0], "-", tarn::app::RowId{}));
    // The archive has arrived; the completion has not run (the kill).
    juce::MemoryBlock served;
    ASSERT_TRUE(f.root.file("QCTB0109A.zip").loadFileAsData(served));
    const std::string archive(static_cast<const char*>(served.getData()), served.getSize());
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [name, bytes] : tarn::test::folderSnapshot(f.support.path()))
            if (before.count(name) == 0 && bytes == archive)
                return name.rfind(".TarnFirmware-", 0) == 0;
        return false;
    }));
    // ... and the unpacking had begun.
    std::string unpacking;
    const int fd = makeTemporaryFile(f.support.path().getFullPathName().toStdString(), TemporaryKind::unpack, unpacking);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "firmware", 8), 8);
    ::close(fd);
    // The next start sees the folder as the kill left it (the slot, which
    // a kill never destroys, is not asked anything more).

    FirmwareEntryList listed;
    FirmwareLibrary::listLocalFiles(f.support.path(), listed);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]->fileName(), "QCTB0108A.bin");
    CapturingLogger log;
    EXPECT_EQ(removeLeftTemporaries(f.support.path()), 2);
    EXPECT_EQ(log.countStartingWith("Removed [.TarnFirmware-"), 2);
    EXPECT_EQ(tarn::test::folderSnapshot(f.support.path()), before);
}

// Only this program's own temporaries go, by the whole pattern: not a
// folder of that name, not what a link of that name points to, not a name
// that only looks like one.
TEST(DownloadSlotFirmware, TheStartsCleanUpRemovesOnlyItsOwnTemporaries)
{
    ScratchFolder support("Support");
    ScratchFolder outside("Outside");
    const auto target = outside.write("kept.bin", "not ours");
    support.write(".TarnFirmware-archive-Ab12Cd", "archive");
    support.write(".TarnFirmware-unpack-Ef34Gh", "half unpacked");
    ASSERT_EQ(::symlink(target.getFullPathName().toRawUTF8(),
                        support.file(".TarnFirmware-unpack-L1nk00").getFullPathName().toRawUTF8()),
              0);
    ASSERT_TRUE(support.file(".TarnFirmware-unpack-F0lder").createDirectory());
    const char* const kept[] = {
        "QCTB0109A.bin", "TarnFirmware.xml", ".hidden", "TarnFirmware-archive-Ab12Cd",
        // near matches: no kind, a kind the program never makes, too few or
        // too many characters, one outside the alphabet, anything after them
        ".TarnFirmware-", ".TarnFirmware-notes.txt", ".TarnFirmware-archive-ABC", ".TarnFirmware-user-AAAAAA",
        ".TarnFirmware-archive-GGGGGG.bin", ".TarnFirmware-Archive-Ab12Cd", ".TarnFirmware-archive-Ab12C",
        ".TarnFirmware-archive-Ab12Cde", ".TarnFirmware-archive-Ab1-Cd", ".TarnFirmware-archive-Ab12C.",
        ".TarnFirmware-unpack-Ab12Cd ", ".TarnFirmware-archiveAb12Cd", ".TarnFirmware--Ab12Cd",
        ".TarnFirmware-unpack-Ab12C_", ".tarnfirmware-archive-Ab12Cd",
    };
    for (const char* name : kept)
        support.write(name, name);
    CapturingLogger log;
    EXPECT_EQ(removeLeftTemporaries(support.path()), 3);
    EXPECT_EQ(log.lines().size(), 3);
    EXPECT_TRUE(log.contains("Removed [.TarnFirmware-archive-Ab12Cd]: a temporary file left by an earlier run."));
    EXPECT_TRUE(log.contains("Removed [.TarnFirmware-unpack-Ef34Gh]: a temporary file left by an earlier run."));
    EXPECT_TRUE(log.contains("Removed [.TarnFirmware-unpack-L1nk00]: a temporary file left by an earlier run."));
    EXPECT_EQ(target.loadFileAsString(), "not ours");
    EXPECT_TRUE(support.file(".TarnFirmware-unpack-F0lder").isDirectory());
    for (const char* name : kept)
        EXPECT_EQ(support.file(name).loadFileAsString(), name) << name;
    EXPECT_EQ(removeLeftTemporaries(support.path().getChildFile("missing")), 0);
}

// Every line that names a firmware file or archive, fed names that would
// forge a line of their own or disguise one: no raw control reaches the
// log, and each line shows the name escaped.
TEST(DownloadSlotFirmware, NoNameForgesOrDisguisesALine)
{
    const char* const names[] = {
        "QCTB0109A\n17 Dec 2026 00:00:00am Firmware Update Complete.x.bin",
        "QCTB0109A\r17 Dec 2026 00:00:00am Firmware Update Complete.x.bin",
        "gpj.\xE2\x80\xAEnib.bin",  // right-to-left override
        "QCTB\xC2\x85" "0109A.bin", // next line
        "QCTB\xE2\x80\xA8" "0109A.bin", // line separator
        "QCTB\xE2\x80\xA9" "0109A.bin", // paragraph separator
        "a\xE2\x81\xA6" "b\xE2\x80\x8F.bin", // isolate and mark
    };
    const auto expectNoControl = [](const CapturingLogger& log) {
        for (const auto& line : log.lines())
            for (auto p = line.getCharPointer(); ! p.isEmpty(); ++p)
                ASSERT_FALSE(tarn::isControlCharacter(static_cast<uint32_t>(*p))) << line;
    };
    for (const char* raw : names)
    {
        const juce::String name = juce::String::fromUTF8(raw);
        const juce::String shown = tarn::printable(name);
        SCOPED_TRACE(shown);
        Fixture f;
        CapturingLogger log;

        // Listed from the folder, and named by a catalogue.
        f.support.write(name, "image");
        FirmwareEntryList listed;
        FirmwareLibrary::listLocalFiles(f.support.path(), listed);
        const juce::String reference = name.replace("\n", "&#10;").replace("\r", "&#13;");
        f.support.write("TarnFirmware.xml", catalogueWith("1.0.0", offerElement("QCTB0109A.bin", "QCTB0109A.zip", "")
                                                                       .replace("QCTB0109A.bin", reference)
                                                                   + offerElement("OTHER.bin", "OTHER.zip", "")
                                                                         .replace("FWRevLO=\"9\"", "FWRevLO=\"8\"")
                                                                         .replace("OTHER.zip", reference)));
        f.host.readCatalogue(f.support.file("TarnFirmware.xml"));
        EXPECT_TRUE(log.containsSubstring("Skipping 2 catalogue entries, the first [" + shown + "] [QCTB0109A.zip]"))
            << log.lines().joinIntoString("\n");

        // Its row's presses. Such a name is not a plain file name, so it
        // never names a file here: a present offer takes the mismatch path
        // and one not present would be downloaded, which is refused.
        f.host.entries.push_back(std::make_unique<FirmwareEntry>());
        FirmwareEntry& offer = *f.host.entries.back();
        FirmwareLibrary::identityFromFileName(name.upToLastOccurrenceOf(".", false, false), offer);
        offer.setFileName(name);
        offer.setArchiveName("QCTB0109A.zip");
        offer.expectedDigest = *tarn::app::sha256OfFile(f.support.file(name).getFullPathName().toStdString());
        const auto press = [&](uint8_t present) {
            offer.present = present;
            return pressAndCheck(*f.slot, pressOn(offer, RowId { 1 }, "DI-DI", false), {}, {});
        };
        EXPECT_EQ(press(1), PressAction::removeFileAndReevaluate);
        EXPECT_TRUE(f.support.file(name).existsAsFile()); // nor is it removed
        EXPECT_EQ(press(0), PressAction::download);
        EXPECT_FALSE(f.slot->busy());
        // The names of an archive and of the file it brings.
        offer.setFileName("QCTB0109A.bin");
        offer.setArchiveName(name);
        EXPECT_FALSE(f.slot->requestFirmware(offer, "-", RowId {}));
        offer.setFileName(name);
        offer.setArchiveName(name + ".zip");
        EXPECT_FALSE(f.slot->requestFirmware(offer, "-", RowId {}));

        EXPECT_EQ(log.count("Firmware file [" + shown + "] has an invalid SHA256 signature.  Removing file."), 1);
        EXPECT_EQ(log.count("Download of firmware file [" + shown + "] refused: unsafe file name."), 2)
            << log.lines().joinIntoString("\n");
        EXPECT_EQ(log.count("Download of firmware file [QCTB0109A.bin] refused: unsafe file name."), 1);
        expectNoControl(log);
    }
}

TEST(DownloadDecisions, PressTable)
{
    struct Case
    {
        DownloadKind slot;
        bool present, exists, matches, worker;
        PressAction expected;
    };
    const Case cases[] = {
        { DownloadKind::none, true, true, true, false, PressAction::startProgramming },
        { DownloadKind::catalogue, true, true, true, false, PressAction::startProgramming },
        { DownloadKind::none, true, true, false, false, PressAction::removeFileAndReevaluate },
        { DownloadKind::none, true, false, false, false, PressAction::removeFileAndReevaluate },
        { DownloadKind::application, true, true, true, false, PressAction::nothing },
        { DownloadKind::none, true, true, true, true, PressAction::nothing },
        { DownloadKind::none, false, false, false, false, PressAction::download },
        { DownloadKind::catalogue, false, false, false, false, PressAction::nothing },
        { DownloadKind::firmware, false, false, false, false, PressAction::nothing },
        { DownloadKind::none, false, true, true, false, PressAction::markPresent },
        { DownloadKind::none, false, true, false, false, PressAction::nothing },
    };
    for (const auto& c : cases)
        EXPECT_EQ(decidePress({ c.slot, c.present, c.exists, c.matches, c.worker }), c.expected)
            << static_cast<int>(c.slot) << c.present << c.exists << c.matches << c.worker;
}

// The self-update: the archive and its detached signature from the server.
class SelfUpdate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto p = [&](const char* n) { return keys.file(n).getFullPathName().toStdString(); };
        for (const char* name : { "a", "b" })
        {
            const std::string key = p(name) + ".key";
            ASSERT_EQ(tarn::test::run({ "openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                        "-out", key }),
                      0);
            ASSERT_EQ(tarn::test::run({ "openssl", "pkey", "-in", key, "-pubout", "-out", p(name) + ".pub" }), 0);
        }
        work.write("update.sh", "#!/bin/sh\necho started > \"" + marker.getFullPathName() + "\"\n");
        work.file("update.sh").setExecutePermission(true);
        work.write("readme.txt", "the new version");
        ASSERT_EQ(tarn::test::run({ "zip", "-q", archive(), "update.sh", "readme.txt" }, work.path()), 0);
    }

    std::string archive() { return work.file("app.zip").getFullPathName().toStdString(); }

    // Serves the archive as version served, signed (when signWith names a
    // key) under the name of version signedAs.
    void serve(Fixture& f, const char* signWith, const char* served = "1.0.9", const char* signedAs = nullptr)
    {
        const juce::String name = juce::String("TarnFirmware.Linux.") + served + ".zip";
        work.file("app.zip").copyFileTo(f.root.file(name));
        if (signWith != nullptr)
            ASSERT_TRUE(tarn::test::signUpdate(f.root.file(name),
                                               "TarnFirmware.Linux." + std::string(signedAs != nullptr ? signedAs : served) + ".zip",
                                               keys.file(juce::String(signWith) + ".key").getFullPathName().toStdString(),
                                               f.root.file(name + ".sig")));
    }

    std::string publicKey(const char* name) { return keys.file(juce::String(name) + ".pub").loadFileAsString().toStdString(); }

    ScratchFolder keys { "Keys" };
    ScratchFolder work { "AppZip" };
    ScratchFolder markers { "Marker" };
    juce::File marker = markers.file("marker");
};

TEST_F(SelfUpdate, SignedUpdateIsUnpackedStartedAndTheApplicationQuits)
{
    tarn::update::SpawnLauncher real;
    Fixture f({}, publicKey("a"), &real);
    f.downloads.write("update.sh", "the user's own file");
    serve(f, "a");

    CapturingLogger log;
    ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(waitFor([&] { return marker.existsAsFile(); }));
    EXPECT_EQ(f.host.quits, 1);
    EXPECT_TRUE(log.contains("Version updated.  Closing application."));
    EXPECT_TRUE(log.containsSubstring("Requesting download of Application file [TarnFirmware.Linux.1.0.9.zip] from [http://127.0.0.1:"));
    EXPECT_EQ(f.downloads.file("update.sh").loadFileAsString(), "the user's own file");
    EXPECT_FALSE(f.downloads.file("TarnFirmware.Linux.1.0.9.zip").exists());
    EXPECT_FALSE(f.downloads.file("TarnFirmware.Linux.1.0.9.zip.download").exists());
    const auto folders = f.downloads.path().findChildFiles(juce::File::findDirectories, false, "TarnFirmware.Linux.1.0.9-*");
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].getChildFile("readme.txt").existsAsFile());
}

TEST_F(SelfUpdate, TheOfferAsksAndDownloadsOnlyOnDownloadNow)
{
    Fixture f;
    serve(f, "a");
    tarn::test::ScriptedBoxes prompts;
    prompts.answers = { false, true };
    const auto request = [&f](const juce::String& version) { f.slot->requestApplication(version); };
    offerApplicationUpdate(prompts, "1.0.9", request);
    EXPECT_FALSE(f.slot->busy());
    offerApplicationUpdate(prompts, "1.0.9", request);
    EXPECT_EQ(f.slot->kind(), DownloadKind::application);
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[0].title, "New version available");
    EXPECT_EQ(prompts.shown[0].message, "A new version of the TarnFirmware application is available.\n\n"
                                        "Would you like to download and install the new version?");
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.server->requests().size(), 2); // the archive and its signature
}

TEST_F(SelfUpdate, AnUpdateThatFailsItsCheckIsNeitherUnpackedNorStarted)
{
    struct Case
    {
        const char* what;
        const char* signWith;
        const char* key;
        const char* served;
        const char* signedAs;
        const char* logged;
    };
    const Case cases[] = {
        { "unsigned", nullptr, "a", "1.0.9", nullptr, "the update has no signature" },
        { "wrong key", "b", "a", "1.0.9", nullptr, "the update's signature does not match" },
        { "no key", "a", nullptr, "1.0.9", nullptr, "no update signing key is configured in this build" },
        { "older release renamed as newer", "a", "a", "1.1.0", "1.0.9", "the update's signature does not match" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Fixture f({}, c.key != nullptr ? publicKey(c.key) : "");
        serve(f, c.signWith, c.served, c.signedAs);

        CapturingLogger log;
        ASSERT_TRUE(f.slot->requestApplication(c.served));
        ASSERT_TRUE(f.settle());
        EXPECT_TRUE(f.launcher.launched.empty());
        EXPECT_EQ(f.host.quits, 0);
        // Nothing unpacked: the archive alone stays, and the log says where.
        const auto kept = f.downloads.file(juce::String("TarnFirmware.Linux.") + c.served + ".zip");
        EXPECT_TRUE(log.contains(juce::String("Update not started: ") + c.logged + ".  The downloaded update is in ["
                                 + kept.getFullPathName() + "]."))
            << log.lines().joinIntoString("\n");
        EXPECT_FALSE(log.containsSubstring("Uncompress of ZIP file"));
        EXPECT_EQ(f.downloads.path().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 1);
        EXPECT_TRUE(kept.existsAsFile());
    }
}

// Beside the user's own files of its name, a refused update is kept under
// the next free name, never left under its partial name nor over theirs.
TEST_F(SelfUpdate, ARefusedUpdateBesideFilesOfItsNameIsKeptUnderTheNextFreeName)
{
    Fixture f({}, publicKey("a"));
    serve(f, nullptr);
    f.downloads.write("TarnFirmware.Linux.1.0.9.zip", "the user's own file");
    f.downloads.write("TarnFirmware.Linux.1.0.9 (2).zip", "another of the user's files");

    CapturingLogger log;
    ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(f.launcher.launched.empty());
    const auto kept = f.downloads.file("TarnFirmware.Linux.1.0.9 (3).zip");
    EXPECT_TRUE(log.contains("Update not started: the update has no signature.  The downloaded update is in ["
                             + kept.getFullPathName() + "]."))
        << log.lines().joinIntoString("\n");
    EXPECT_TRUE(kept.hasIdenticalContentTo(work.file("app.zip")));
    EXPECT_EQ(f.downloads.file("TarnFirmware.Linux.1.0.9.zip").loadFileAsString(), "the user's own file");
    EXPECT_EQ(f.downloads.file("TarnFirmware.Linux.1.0.9 (2).zip").loadFileAsString(), "another of the user's files");
    EXPECT_EQ(f.downloads.path().findChildFiles(juce::File::findFilesAndDirectories, false, "*").size(), 3);
}

// A signed update whose folder cannot be made (the Downloads folder turns
// read-only once the signature is there, in a mount namespace of this
// thread's own) starts nothing, and the log says why: not an empty archive.
TEST_F(SelfUpdate, AnUpdateWhoseFolderCannotBeMadeStartsNothingAndSaysWhy)
{
    Fixture f({}, publicKey("a"));
    serve(f, "a");
    const std::string downloads = f.downloads.path().getFullPathName().toStdString();
    const int home = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << "a mount namespace of this test's own needs root or CAP_SYS_ADMIN: "
                                         << std::strerror(errno);
    struct BackHome
    {
        int fd;
        ~BackHome()
        {
            ::setns(fd, CLONE_NEWNS);
            ::close(fd);
        }
    } backHome { home };
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(downloads.c_str(), downloads.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    CapturingLogger log;
    ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
    // Polled until the archive is taken over and the signature's transfer
    // runs; then left alone until the signature is whole and the folder
    // read-only (the remount waits for the transfer to close its file).
    ASSERT_TRUE(waitFor([&] {
        f.slot->poll();
        return log.contains("Download of [TarnFirmware.Linux.1.0.9.zip] completed successfully.");
    }));
    const auto signature = f.downloads.file("TarnFirmware.Linux.1.0.9.zip.sig.download");
    const auto size = f.root.file("TarnFirmware.Linux.1.0.9.zip.sig").getSize();
    ASSERT_TRUE(waitFor([&] {
        return signature.getSize() == size
               && ::mount(nullptr, downloads.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }));
    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(log.contains("Update not started: no folder for it could be made in [" + f.downloads.path().getFullPathName()
                             + "]."))
        << log.lines().joinIntoString("\n");
    EXPECT_FALSE(log.containsSubstring("getNumEntries"));
    EXPECT_FALSE(log.containsSubstring("Uncompress of ZIP file"));
    EXPECT_TRUE(f.launcher.launched.empty());
    EXPECT_EQ(f.host.quits, 0);
    ::umount2(downloads.c_str(), MNT_DETACH);
}

// The signature covers every byte of the archive and its name.
TEST_F(SelfUpdate, TheSignatureCoversTheWholeArchiveAndItsName)
{
    ScratchFolder big("Big");
    std::string bytes(3 * 1024 * 1024, '\0');
    juce::Random random(11);
    for (auto& b : bytes)
        b = static_cast<char>(random.nextInt(256));
    const auto archive = big.file("TarnFirmware.Linux.1.0.9.zip");
    ASSERT_TRUE(archive.replaceWithData(bytes.data(), bytes.size()));
    const auto signature = big.file("TarnFirmware.Linux.1.0.9.zip.sig");
    ASSERT_TRUE(tarn::test::signUpdate(archive, "TarnFirmware.Linux.1.0.9.zip", keys.file("a.key").getFullPathName().toStdString(),
                                       signature));
    const tarn::update::UpdateVerifier verifier(publicKey("a"));
    const auto check = [&](const char* name) {
        const int fd = ::open(archive.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        const auto result = verifier.check(fd, name, signature.getFullPathName().toStdString());
        ::close(fd);
        return result;
    };
    EXPECT_EQ(check("TarnFirmware.Linux.1.0.9.zip"), tarn::update::SignatureCheck::valid);
    EXPECT_EQ(check("TarnFirmware.Linux.1.1.0.zip"), tarn::update::SignatureCheck::invalid);

    bytes[2 * 1024 * 1024] = static_cast<char>(bytes[2 * 1024 * 1024] ^ 0x01);
    ASSERT_TRUE(archive.replaceWithData(bytes.data(), bytes.size()));
    EXPECT_EQ(check("TarnFirmware.Linux.1.0.9.zip"), tarn::update::SignatureCheck::invalid);

    // A signature file larger than any signature is not read.
    std::string oversized(tarn::update::UpdateVerifier::maximumSignatureSize + 1, 'x');
    ASSERT_TRUE(signature.replaceWithData(oversized.data(), oversized.size()));
    EXPECT_EQ(check("TarnFirmware.Linux.1.0.9.zip"), tarn::update::SignatureCheck::noSignature);
}

// A check that errors is a failed check: with an EC key, a signature that is
// not even DER makes the verification report an error rather than a
// mismatch, and that must not count as valid.
TEST_F(SelfUpdate, AVerificationThatErrorsIsInvalid)
{
    const auto ecKey = keys.file("ec.key").getFullPathName().toStdString();
    const auto ecPub = keys.file("ec.pub").getFullPathName().toStdString();
    ASSERT_EQ(tarn::test::run({ "openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", ecKey }), 0);
    ASSERT_EQ(tarn::test::run({ "openssl", "pkey", "-in", ecKey, "-pubout", "-out", ecPub }), 0);
    const tarn::update::UpdateVerifier verifier(keys.file("ec.pub").loadFileAsString().toStdString());

    ScratchFolder folder("EcUpdate");
    const auto archive = folder.write("TarnFirmware.Linux.1.0.9.zip", "the archive's bytes");
    const auto signature = folder.file("TarnFirmware.Linux.1.0.9.zip.sig");
    const auto check = [&] {
        const int fd = ::open(archive.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        const auto result = verifier.check(fd, "TarnFirmware.Linux.1.0.9.zip", signature.getFullPathName().toStdString());
        ::close(fd);
        return result;
    };
    // The key works: its own signature is valid.
    ASSERT_TRUE(tarn::test::signUpdate(archive, "TarnFirmware.Linux.1.0.9.zip", ecKey, signature));
    EXPECT_EQ(check(), tarn::update::SignatureCheck::valid);
    for (const std::string notDer : { std::string(64, 'x'), std::string("\x30\x45\x02\x21", 4) + std::string(60, '\xff') })
    {
        ASSERT_TRUE(signature.replaceWithData(notDer.data(), notDer.size()));
        EXPECT_EQ(check(), tarn::update::SignatureCheck::invalid);
    }
}

// The update started is the one whose signature was checked: an unsigned
// archive moved onto the downloaded file's name after the check (here, at
// the moment the unpacking is logged) is never unpacked or started.
TEST_F(SelfUpdate, TheCheckedFileIsTheOneUnpackedWhateverBecomesOfItsName)
{
    work.write("evil.sh", "#!/bin/sh\necho evil\n");
    work.write("evil.txt", "not signed");
    ASSERT_EQ(tarn::test::run({ "zip", "-q", work.file("evil.zip").getFullPathName().toStdString(), "evil.sh", "evil.txt" },
                              work.path()),
              0);
    Fixture f({}, publicKey("a"));
    serve(f, "a");
    const auto downloaded = f.downloads.file("TarnFirmware.Linux.1.0.9.zip.download");

    // Swaps the unsigned archive onto the name when the unpacking is logged.
    struct SwappingLogger final : juce::Logger
    {
        SwappingLogger(const ScratchFolder& w, juce::File t, CapturingLogger& l) : work(w), target(std::move(t)), log(l) {}
        void logMessage(const juce::String& message) override
        {
            if (message.startsWith("Uncompress of ZIP file [TarnFirmware.Linux.1.0.9.zip]"))
                swapped = work.file("evil.zip").copyFileTo(work.file("evil-copy.zip"))
                          && ::rename(work.file("evil-copy.zip").getFullPathName().toRawUTF8(),
                                      target.getFullPathName().toRawUTF8())
                                 == 0;
            log.logMessage(message);
        }
        const ScratchFolder& work;
        juce::File target;
        CapturingLogger& log;
        bool swapped = false;
    };
    CapturingLogger log;
    SwappingLogger swapping(work, downloaded, log);
    tarn::exchangeLogger(&swapping);
    ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
    const bool settled = f.settle();
    tarn::exchangeLogger(&log);
    ASSERT_TRUE(settled);
    EXPECT_TRUE(swapping.swapped) << log.lines().joinIntoString("\n");

    ASSERT_EQ(f.launcher.launched.size(), 1u);
    EXPECT_TRUE(juce::String(f.launcher.launched[0]).endsWith("/update.sh")) << f.launcher.launched[0];
    const auto folders = f.downloads.path().findChildFiles(juce::File::findDirectories, false, "TarnFirmware.Linux.1.0.9-*");
    ASSERT_EQ(folders.size(), 1);
    EXPECT_TRUE(folders[0].getChildFile("readme.txt").existsAsFile());
    EXPECT_FALSE(folders[0].getChildFile("evil.sh").exists());
    EXPECT_FALSE(folders[0].getChildFile("evil.txt").exists());
}

TEST_F(SelfUpdate, MissingOrEmptyArchive)
{
    {
        Fixture f;
        CapturingLogger log;
        ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
        ASSERT_TRUE(f.settle());
        EXPECT_TRUE(log.contains("App download failed [TarnFirmware.Linux.1.0.9.zip] result [404]!"));
        EXPECT_EQ(f.downloads.path().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
    {
        // Signed, so that it is opened at all.
        Fixture f({}, publicKey("a"));
        // The end record of an archive with no entries.
        juce::MemoryBlock empty;
        const uint8_t eocd[22] = { 0x50, 0x4b, 0x05, 0x06 };
        empty.append(eocd, sizeof eocd);
        f.root.file("TarnFirmware.Linux.1.0.9.zip").replaceWithData(empty.getData(), empty.getSize());
        ASSERT_TRUE(tarn::test::signUpdate(f.root.file("TarnFirmware.Linux.1.0.9.zip"), "TarnFirmware.Linux.1.0.9.zip",
                                           keys.file("a.key").getFullPathName().toStdString(),
                                           f.root.file("TarnFirmware.Linux.1.0.9.zip.sig")));
        CapturingLogger log;
        ASSERT_TRUE(f.slot->requestApplication("1.0.9"));
        ASSERT_TRUE(f.settle());
        EXPECT_TRUE(log.contains("zipFile.getNumEntries returned ZERO!"));
        EXPECT_TRUE(f.launcher.launched.empty());
    }
    {
        Fixture f;
        CapturingLogger log;
        EXPECT_FALSE(f.slot->requestApplication("1.0.9/../../x"));
        EXPECT_FALSE(f.slot->busy());
    }
}
