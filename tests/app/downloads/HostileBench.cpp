// Not a test: peak memory and disk use of the downloads in each hostile case,
// with the real bounds. Peak memory is the process's resident high-water
// mark, reset before each case; peak disk is sampled every millisecond over
// the support and downloads folders.
//   downloads_hostile_bench
#include "app/downloads/DownloadSlot.h"
#include "base/Clock.h"

#include "tests/app/downloads/DownloadTestSupport.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace tarn::app;
using tarn::test::ScratchFolder;

namespace
{

// Holds the offers that the slot reads through offers(); takeCatalogue merges a fetched catalogue
// into them through an index built over the current list, and the other callbacks do nothing,
// since only memory and disk are measured.
class Host final : public DownloadHost
{
public:
    void takeCatalogue(const juce::File&, FirmwareLibrary::CatalogueRead catalogue) override
    {
        OfferIndex index(entries);
        FirmwareLibrary::mergeCatalogue(std::move(catalogue), entries, index, false);
    }
    // Fills entries straight from a file, before the slot exists, so that entries[0] is there for
    // the firmware requests.
    void readCatalogue(const juce::File& catalogue) { FirmwareLibrary::parseCatalogue(catalogue, entries, false); }
    void evaluateRows() override {}
    void showProgress(DownloadKind, tarn::app::RowId, bool) override {}
    void quitForUpdate() override {}
    const FirmwareEntryList& offers() const override { return entries; }
    FirmwareEntryList entries;
};

// A figure of /proc/self/status in KB ("VmHWM", "VmRSS").
int64_t statusKb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // The field must start the line and be followed by its colon, so VmRSS never matches another
    // field; stoll skips the spaces and stops at the " kB" unit, and -1 means the field was not
    // found.
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoll(line.substr(field.size() + 1));
    return -1;
}

// Sums the space allocated to regular files, st_blocks in 512-byte units, so a sparse file counts
// only what it takes on disk; lstat keeps links from being followed or counted, and an error ends
// the walk, lowering the sample instead of failing it.
int64_t diskBytes(const std::vector<juce::File>& folders)
{
    int64_t total = 0;
    std::error_code e;
    for (const auto& f : folders)
        for (std::filesystem::recursive_directory_iterator it(f.getFullPathName().toStdString(), e), end; ! e && it != end;
             it.increment(e))
        {
            struct stat st {};
            if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total += static_cast<int64_t>(st.st_blocks) * 512;
        }
    return total;
}

// Memory in KB, disk in bytes; baselineKb is the resident size just after the reset, so the report
// can show what the case added on top of it.
struct Measured
{
    int64_t peakMemoryKb = 0;
    int64_t baselineKb = 0;
    int64_t peakDiskBytes = 0;
};

template <typename Run>
Measured measure(const std::vector<juce::File>& folders, Run run)
{
    Measured m;
    // Writing 5 to clear_refs resets the resident high-water mark, so VmHWM read after run
    // reflects this case alone and not the cases before it.
    std::ofstream("/proc/self/clear_refs") << "5";
    m.baselineKb = statusKb("VmRSS");
    std::atomic<bool> running { true };
    std::atomic<int64_t> peak { 0 };
    // Samples the folders about every millisecond on its own thread while run goes on in this one,
    // keeping the largest total seen.
    std::thread sampler([&] {
        while (running.load())
        {
            peak.store(std::max(peak.load(), diskBytes(folders)));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    run();
    running.store(false);
    sampler.join();
    m.peakMemoryKb = statusKb("VmHWM");
    // One last sample after the join catches files that were still there when run returned but
    // written after the sampler's last look.
    m.peakDiskBytes = std::max(peak.load(), diskBytes(folders));
    return m;
}

void report(const char* what, const Measured& m)
{
    // KB are divided by 1024 and bytes by 1048576, so every figure is printed in MB.
    std::printf("%-44s peak memory %7.1f MB (+%6.1f MB over %6.1f MB)   peak disk %8.1f MB\n", what,
                static_cast<double>(m.peakMemoryKb) / 1024.0, static_cast<double>(m.peakMemoryKb - m.baselineKb) / 1024.0,
                static_cast<double>(m.baselineKb) / 1024.0, static_cast<double>(m.peakDiskBytes) / 1048576.0);
    std::fflush(stdout);
}

juce::String offer(const juce::String& file, const juce::String& url)
{
    // One catalogue offer; only the file name and the address vary, and the SHA256 attribute is a
    // fixed 64-character text.
    return "<F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"9\" PCBRev=\"1\" Filename=\"" + file + "\" URL=\"" + url
           + "\" Date=\"Jun 08, 2020\" SHA256=\"" + juce::String::repeatedString("ab", 32) + "\"/>";
}

struct Bench
{
    // Members are built before this body runs, so the folders exist when the catalogue is written;
    // the catalogue is read into host before the slot is made, and the slot gets the given clock,
    // a ManualClock in the drip cases.
    explicit Bench(const std::string& base, std::string key = {}, tarn::Clock& clock = tarn::clock())
    {
        DownloadSettings s;
        s.supportFolder = support.path();
        s.downloadsFolder = downloads.path();
        s.baseAddress = base;
        s.operatingSystemText = "Bench";
        s.verifier = tarn::update::UpdateVerifier(std::move(key));
        s.launcher = &launcher;
        support.write("TarnFirmware.xml", "<TarnFirmware Version=\"1.0.0\">" + offer("QCTB0109A.bin", "QCTB0109A.zip") + "</TarnFirmware>");
        host.readCatalogue(support.file("TarnFirmware.xml"));
        slot = std::make_unique<DownloadSlot>(s, host, clock);
    }
    void settle()
    {
        // Polls the slot until it is neither busy nor reading a catalogue, with a long limit so
        // that a gigabyte case has time to end.
        tarn::test::waitFor([&] { slot->poll(); return ! slot->busy() && ! slot->readingCatalogue(); }, 600000);
    }
    std::vector<juce::File> folders() const { return { support.path(), downloads.path() }; }

    // Declared before slot, so the slot is destroyed first, while the folders, host and launcher
    // it was given still exist.
    ScratchFolder support { "BenchSupport" };
    ScratchFolder downloads { "BenchDownloads" };
    Host host;
    tarn::update::RecordingLauncher launcher;
    std::unique_ptr<DownloadSlot> slot;
};

} // namespace

int main()
{
    // The servers send chunk over and over; noLength leaves the body's end to the closed
    // connection, and huge announces 10737418240 bytes, 10 × 1024³.
    const std::string chunk(65536, 'x');
    const std::string noLength = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
    const std::string huge = "HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n";

    // Each kind meets an endless body, an announced 10 GB body and a drip; a false value requests
    // the catalogue, a true one the first offer's firmware.
    for (const bool firmware : { false, true })
    {
        for (const auto* header : { &noLength, &huge })
        {
            tarn::test::StreamingServer server(*header, chunk, 0);
            Bench b(server.base());
            const auto m = measure(b.folders(), [&] {
                if (firmware)
                    b.slot->requestFirmware(*b.host.entries[0], "-", tarn::app::RowId{});
                else
                    b.slot->requestCatalogue();
                b.settle();
            });
            report((std::string(firmware ? "firmware: " : "catalogue: ") + (header == &huge ? "10 GB announced" : "endless body")).c_str(), m);
        }
        // The drip runs on a ManualClock so the low-speed window passes at once: once more than
        // 100 bytes have gone out, the clock jumps by the whole window.
        tarn::ManualClock clock;
        tarn::test::StreamingServer drip(noLength, "x", 50);
        Bench b(drip.base(), {}, clock);
        const auto m = measure(b.folders(), [&] {
            if (firmware)
                b.slot->requestFirmware(*b.host.entries[0], "-", tarn::app::RowId{});
            else
                b.slot->requestCatalogue();
            tarn::test::waitFor([&] { return drip.bytesSent() > 100; });
            clock.advance(HttpDownload::lowSpeedWindowMs);
            b.settle();
        });
        report(firmware ? "firmware: slow drip" : "catalogue: slow drip", m);
    }

    // Archives served by a stock server.
    ScratchFolder served("BenchServed");
    tarn::test::PythonHttpServer server(served.path());
    struct ArchiveCase
    {
        const char* what;
        std::function<bool(const juce::File&)> make;
    };
    // Each case rewrites the one archive that the offer's address names before its Bench starts,
    // so each slot fetches a different body from the same address.
    const ArchiveCase archives[] = {
        { "firmware archive: 1 GB of zeros", [](const juce::File& f) { return tarn::test::writeZerosArchive(f, "QCTB0109A.bin", 1024); } },
        { "firmware archive: 1 GB declared as 4 KB", [](const juce::File& f) { return tarn::test::writeZerosArchive(f, "QCTB0109A.bin", 1024, 4096); } },
        { "firmware archive: 20,000 entries", [](const juce::File& f) { return tarn::test::writeManyEntriesArchive(f, 20000); } },
    };
    for (const auto& a : archives)
    {
        // An archive that cannot be written ends the bench with 1.
        if (! a.make(served.file("QCTB0109A.zip")))
            return 1;
        Bench b(server.base());
        const auto m = measure(b.folders(), [&] {
            b.slot->requestFirmware(*b.host.entries[0], "-", tarn::app::RowId{});
            b.settle();
        });
        report(a.what, m);
    }

    // The application update: a wrong key, then bombs that are signed.
    ScratchFolder keys("BenchKeys");
    const auto key = keys.file("a.key").getFullPathName().toStdString();
    const auto other = keys.file("b.key").getFullPathName().toStdString();
    // Two key pairs; only a's public key is given to the slot, so the update signed with b is the
    // wrong-key case.
    for (const auto& k : { key, other })
        if (tarn::test::run({ "openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", k }) != 0)
            return 1;
    if (tarn::test::run({ "openssl", "pkey", "-in", key, "-pubout", "-out", key + ".pub" }) != 0)
        return 1;
    const auto name = juce::String("TarnFirmware.Linux.1.0.9.zip");
    const auto archive = served.file(name);
    const auto sign = [&](const std::string& with) {
        return tarn::test::signUpdate(archive, name.toStdString(), with, served.file(name + ".sig"));
    };
    struct AppCase
    {
        const char* what;
        int megabytes;
        int64_t declared;
        const std::string* signer;
    };
    const AppCase apps[] = {
        { "update: 1 GB of zeros, wrong key", 1024, -1, &other },
        { "update: 1 GB of zeros, signed", 1024, -1, &key },
        { "update: 1 GB declared as 4 KB, signed", 1024, 4096, &key },
    };
    for (const auto& a : apps)
    {
        // The cases without a false size pass -1; 4096 makes the entry claim 4 KB for a gigabyte
        // of zeros. The archive and its signature are rewritten before each case.
        if (! tarn::test::writeZerosArchive(archive, "program", a.megabytes, a.declared) || ! sign(*a.signer))
            return 1;
        Bench b(server.base(), keys.file("a.key.pub").loadFileAsString().toStdString());
        const auto m = measure(b.folders(), [&] {
            b.slot->requestApplication("1.0.9");
            b.settle();
        });
        report(a.what, m);
    }
    return 0;
}
