#include "app/library/FirmwareStore.h"

#include "tests/common/CapturingLogger.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using tarn::app::FirmwareStore;
using tarn::app::Sha256Digest;

// The digest thread hashes a file only once the test has let it through,
// so what is pending at each step is the test's to choose.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    size_t allowed = 0; // files the thread may hash, counted from the first
    size_t hashed = 0;
    std::vector<std::string> paths; // in the order they were hashed

    void allow(size_t files)
    {
        {
            const std::lock_guard<std::mutex> hold(lock);
            allowed = files;
        }
        changed.notify_all();
    }
};

Gate* gate = nullptr;

std::optional<Sha256Digest> gatedHash(const std::string& path)
{
    {
        std::unique_lock<std::mutex> hold(gate->lock);
        gate->changed.wait(hold, [] { return gate->allowed > gate->hashed; });
        ++gate->hashed;
        gate->paths.push_back(path);
    }
    gate->changed.notify_all();
    return tarn::app::sha256OfFile(path);
}

class FirmwareStoreTest : public ::testing::Test
{
protected:
    FirmwareStoreTest() : folder(tarn::test::uniqueTempFolder("FirmwareStoreTest")) { folder.createDirectory(); }

    ~FirmwareStoreTest() override
    {
        gate->allow(SIZE_MAX); // a thread still waiting ends, so the store's teardown does not hang
        store.reset();
        gate = nullptr;
        folder.deleteRecursively();
    }

    juce::File write(const juce::String& name, const juce::String& contents = "image")
    {
        auto f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(contents + " " + name, false, false, nullptr));
        return f;
    }

    // What applyDigests hands back until count entries have come (bounded).
    std::vector<const FirmwareEntry*> takeDigests(size_t count)
    {
        std::vector<const FirmwareEntry*> taken;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (taken.size() < count && std::chrono::steady_clock::now() < end)
        {
            const auto more = store->applyDigests();
            taken.insert(taken.end(), more.begin(), more.end());
            if (taken.size() < count)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return taken;
    }

    FirmwareEntryList& entries() { return store->entries(); }

    Gate hashing;
    juce::File folder;
    std::unique_ptr<FirmwareStore> store = [this] {
        gate = &hashing;
        return std::make_unique<FirmwareStore>(&gatedHash);
    }();
};

// The listing's per-file work (the same-offer rule, the entries, their log
// lines) is done on its thread: its lines are written before the take-over,
// which adds the prepared entries without writing any. An offer that came
// meanwhile is still held against the listed files.
TEST_F(FirmwareStoreTest, TheListingIsPreparedOnItsThreadAndTakenOverInOneStep)
{
    write("QCTB0107A.bin");
    write("QCTB0107B.bin");
    write("DUMA0304C.bin");
    for (const bool offerMeanwhile : {false, true})
    {
        SCOPED_TRACE(offerMeanwhile ? "an offer came meanwhile" : "the list as the listing saw it");
        store = std::make_unique<FirmwareStore>(&gatedHash);
        tarn::test::CapturingLogger logger;
        store->startListing(folder);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (logger.lines().size() < 3 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(logger.lines(), juce::StringArray({ "Found [DUMA0304C.bin]", "Found [QCTB0107A.bin]",
                                                      "Found [QCTB0107B.bin]" }));
        EXPECT_TRUE(entries().empty()); // not yet taken
        if (offerMeanwhile)
        {
            auto duma = std::make_unique<FirmwareEntry>();
            *duma = FirmwareEntry{ 49, 3, 4, 3, "DUMA0304C_r2.bin", "Jun 08, 2020", "DUMA0304C.zip", 0, {}, {} };
            entries().push_back(std::move(duma));
        }
        while (! store->takeListing() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(logger.lines().size(), 3); // the take-over logs nothing

        std::vector<juce::String> names;
        for (const auto& e : entries())
            names.push_back(e->fileName());
        if (offerMeanwhile)
            EXPECT_EQ(names, (std::vector<juce::String>{ "DUMA0304C_r2.bin", "QCTB0107A.bin", "QCTB0107B.bin" }));
        else
            EXPECT_EQ(names, (std::vector<juce::String>{ "DUMA0304C.bin", "QCTB0107A.bin", "QCTB0107B.bin" }));
        // The index taken over serves the same-offer rule of a later merge.
        const auto merged = store->mergeCatalogue(
            FirmwareLibrary::readCatalogueBytes("<C><F DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"7\" PCBRev=\"2\" "
                                                "Filename=\"QCTB0107B.bin\" URL=\"QCTB0107B.zip\"/></C>"),
            false, {});
        EXPECT_EQ(merged.updated, 1);
        EXPECT_EQ(merged.added, 0);
        gate->allow(SIZE_MAX);
        EXPECT_EQ(takeDigests(offerMeanwhile ? 2 : 3).size(), offerMeanwhile ? 2u : 3u);
        gate->allow(0);
        gate->hashed = 0;
    }
}

TEST_F(FirmwareStoreTest, LocalFilesAreOfferedOnceTheirDigestIsTakenInListingOrder)
{
    write("ROOK0203B.bin");
    write("DUMA0304C.bin");
    write("MXX00210D.bin");
    write("notes.txt");

    tarn::test::CapturingLogger logger;
    store->listLocal(folder);
    ASSERT_EQ(entries().size(), 3u);
    EXPECT_EQ(logger.lines(), juce::StringArray({ "Found [DUMA0304C.bin]", "Found [MXX00210D.bin]",
                                                  "Found [ROOK0203B.bin]" }));
    for (const auto& e : entries())
        EXPECT_TRUE(e->digestPending);
    EXPECT_TRUE(store->hashing());
    EXPECT_TRUE(store->applyDigests().empty()); // nothing hashed yet

    hashing.allow(1);
    const auto first = takeDigests(1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0], entries()[0].get());
    EXPECT_FALSE(entries()[0]->digestPending);
    EXPECT_EQ(entries()[0]->computedDigest,
              tarn::app::sha256OfFile(folder.getChildFile("DUMA0304C.bin").getFullPathName().toStdString()));
    EXPECT_EQ(entries()[0]->expectedDigest, entries()[0]->computedDigest);
    EXPECT_TRUE(entries()[1]->digestPending);
    EXPECT_TRUE(entries()[2]->digestPending);
    EXPECT_TRUE(store->hashing());

    hashing.allow(3);
    const auto rest = takeDigests(2);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0], entries()[1].get());
    EXPECT_EQ(rest[1], entries()[2].get());
    EXPECT_FALSE(store->hashing());
    EXPECT_TRUE(store->applyDigests().empty()); // each digest is handed back once
    for (const auto& e : entries())
    {
        EXPECT_FALSE(e->digestPending);
        EXPECT_NE(e->computedDigest, Sha256Digest {});
    }
}

// The start's tidying of the folder runs on the listing's thread, before the
// listing walks the folder, never on the thread that asked for it: the
// listing sees only what the tidying left.
TEST_F(FirmwareStoreTest, TheListingsFirstStepRunsOnItsThreadBeforeTheListing)
{
    write("DUMA0304C.bin");
    const juce::File left = write("ROOK0203B.bin");
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ranElsewhere { false };
    store->startListing(folder, [&] {
        ranElsewhere = std::this_thread::get_id() != caller;
        left.deleteFile();
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (! store->takeListing() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(ranElsewhere);
    ASSERT_EQ(entries().size(), 1u);
    EXPECT_EQ(entries()[0]->fileName(), "DUMA0304C.bin");
}

TEST_F(FirmwareStoreTest, ACatalogueReadWhileDigestsArePendingKeepsItsDigestAndAFileGoneHasNone)
{
    write("QCTB0107A.bin");
    const auto gone = write("ROOK0203B.bin");
    store->listLocal(folder);
    ASSERT_EQ(entries().size(), 2u);
    FirmwareEntry* const local = entries()[0].get();

    // The catalogue names the first file's offer meanwhile, with a digest
    // of its own, and adds an offer that has no file.
    const auto named = "ab" + juce::String::repeatedString("01", 31);
    const auto xml = folder.getChildFile("TarnFirmware.xml");
    ASSERT_TRUE(xml.replaceWithText(
        "<TarnFirmware Version=\"0.0.1\">"
        "<Firmware DeviceID=\"20\" FWRevHI=\"1\" FWRevLO=\"7\" PCBRev=\"1\" Filename=\"QCTB0107A.bin\""
        " Date=\"Jun 08, 2020\" URL=\"QCTB0107A.zip\" SHA256=\"" + named + "\"/>"
        "<Firmware DeviceID=\"51\" FWRevHI=\"2\" FWRevLO=\"10\" PCBRev=\"4\" Filename=\"MXX00210D.bin\""
        " Date=\"Jun 08, 2020\" URL=\"MXX00210D.zip\" SHA256=\"\"/>"
        "</TarnFirmware>"));
    int offers = 0;
    const auto result = store->readCatalogue(xml, false, [&](const juce::String&) { ++offers; });
    EXPECT_EQ(result.updated, 1);
    EXPECT_EQ(result.added, 1);
    EXPECT_EQ(offers, 0); // an older application is not offered
    ASSERT_EQ(entries().size(), 3u);
    EXPECT_EQ(entries()[0].get(), local); // updated in place: rows keep their pointer
    EXPECT_TRUE(local->digestPending);

    ASSERT_TRUE(gone.deleteFile());
    hashing.allow(2);
    const auto taken = takeDigests(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(local->expectedDigest, FirmwareLibrary::digestFromText(named));
    EXPECT_NE(local->computedDigest, local->expectedDigest); // the press refuses the file
    EXPECT_FALSE(entries()[1]->digestPending);
    EXPECT_EQ(entries()[1]->computedDigest, Sha256Digest {}); // unreadable: no digest of its own
    EXPECT_EQ(entries()[1]->expectedDigest, Sha256Digest {});
    EXPECT_FALSE(entries()[2]->digestPending); // the catalogue's offer was never pending
}

TEST_F(FirmwareStoreTest, ASecondListingLeavesNoEarlierFilePending)
{
    write("DUMA0304C.bin");
    write("ROOK0203B.bin");
    store->listLocal(folder);
    hashing.allow(1);
    ASSERT_EQ(takeDigests(1).size(), 1u);

    // The second file's digest is computed but not yet taken when a new
    // file arrives and the folder is listed again.
    hashing.allow(2);
    {
        std::unique_lock<std::mutex> hold(hashing.lock);
        ASSERT_TRUE(hashing.changed.wait_for(hold, std::chrono::seconds(20), [this] { return hashing.hashed == 2; }));
    }
    write("MXX00210D.bin");
    store->listLocal(folder);
    ASSERT_EQ(entries().size(), 3u); // the listed files are not added twice

    hashing.allow(SIZE_MAX);
    const auto taken = takeDigests(2);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0], entries()[1].get()); // the earlier listing's file first
    EXPECT_EQ(taken[1], entries()[2].get());
    EXPECT_FALSE(store->hashing());
    for (const auto& e : entries())
        EXPECT_FALSE(e->digestPending) << e->fileName();
}

// The queue's stop is seen between files: destroyed while its first file is
// being hashed, it hashes at most the next one (the stop may come just after
// it looked) and never the other 48.
struct SlowCount
{
    std::mutex lock;
    std::condition_variable changed;
    size_t started = 0;
    bool released = false;
};

SlowCount* slowCount = nullptr;

std::optional<Sha256Digest> slowCountingHash(const std::string&)
{
    std::unique_lock<std::mutex> hold(slowCount->lock);
    const bool first = slowCount->started++ == 0;
    slowCount->changed.notify_all();
    if (first)
        slowCount->changed.wait(hold, [] { return slowCount->released; });
    else
        slowCount->changed.wait_for(hold, std::chrono::milliseconds(100), [] { return false; });
    return Sha256Digest {};
}

TEST(DigestQueue, DestroyedWhileTheFirstFileIsHashedItStopsBeforeTheRest)
{
    SlowCount count;
    slowCount = &count;
    auto queue = std::make_unique<tarn::app::DigestQueue>(std::vector<std::string>(50, "/nonexistent/file"),
                                                          &slowCountingHash);
    {
        std::unique_lock<std::mutex> hold(count.lock);
        EXPECT_TRUE(count.changed.wait_for(hold, std::chrono::seconds(20), [&] { return count.started == 1; }));
        count.released = true; // whatever happened: the destructor must not wait forever
    }
    count.changed.notify_all();
    queue.reset();
    EXPECT_GE(count.started, 1u);
    EXPECT_LE(count.started, 2u);
    slowCount = nullptr;
}

} // namespace

namespace
{

// Whether this process holds one of the files open: the digest thread reads
// a file from one descriptor, open for the whole read.
bool holdsOpen(const std::vector<std::string>& paths)
{
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr)
        return false;
    bool held = false;
    while (const dirent* e = ::readdir(fds))
    {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::find(paths.begin(), paths.end(), std::string(target, static_cast<size_t>(n))) != paths.end())
            held = true;
    }
    ::closedir(fds);
    return held;
}

} // namespace

// How long this machine, as loaded as it is now, takes to hash a quarter of
// a file at the bound on a thread of its own, started and joined: a few
// blocks' reading and hashing, and the thread's start and end; with keep,
// the bytes kept as well, as a press's load keeps them. The least of three,
// so that one stall does not count.
static std::chrono::steady_clock::duration quarterFileHashTime(const juce::File& folder, bool keep = false)
{
    const auto f = folder.getChildFile("quarter.bin");
    const std::string path = f.getFullPathName().toStdString();
    if (! f.create() || ::truncate(path.c_str(), tarn::app::maximumFirmwareBytes / 4) != 0)
        return {};
    auto least = std::chrono::steady_clock::duration::max();
    for (int i = 0; i < 3; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        std::thread([&] { keep ? tarn::app::FirmwareFileReader().load(path) : tarn::app::FirmwareFileReader().digest(path); })
            .join();
        least = std::min(least, std::chrono::steady_clock::now() - start);
    }
    f.deleteFile();
    return least;
}

static double millis(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// How long ending a reader that make() starts on paths takes, ended once it
// holds one of them open. A stall of the machine during one end is not the
// rule's fault: the best of three ends is held to the bound.
template <typename Make>
static std::chrono::steady_clock::duration bestEndWhileReading(const std::vector<std::string>& paths,
                                                               std::chrono::steady_clock::duration bound, Make make)
{
    auto best = std::chrono::steady_clock::duration::max();
    for (int attempt = 0; attempt < 3 && best >= bound; ++attempt)
    {
        auto reader = make();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (! holdsOpen(paths) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(holdsOpen(paths)) << "the reading thread did not get into a file";
        const auto before = std::chrono::steady_clock::now();
        reader.reset();
        best = std::min(best, std::chrono::steady_clock::now() - before);
    }
    return best;
}

// A pipe swapped in after the listing, and files large enough that reading
// one takes far longer than a quit may: the thread never waits on the pipe,
// and the quit does not wait for a file being read. A file whose reading
// the quit stopped stays pending: no "not hashed" line for it.
TEST(DigestQueue, QuitWithinTheBoundWhateverTheFile)
{
    const juce::File folder = tarn::test::uniqueTempFolder("DigestQueueQuit");
    ASSERT_TRUE(folder.createDirectory());
    const std::string pipe = folder.getChildFile("DUMA0304C.bin").getFullPathName().toStdString();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    {
        // No one writes to the pipe: a reader that waited on it would never
        // get past it.
        tarn::app::DigestQueue queue({ pipe });
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (queue.ready() < 1 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(queue.ready(), 1u) << "the digest thread waits on a pipe";
        if (queue.ready() < 1)
        {
            const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); // lets it end
            if (fd >= 0)
                ::close(fd);
        }
        else
        {
            EXPECT_FALSE(queue.digest(0).has_value());
        }
    }

    // Files at the bound (sparse: reading them costs nothing on the disk,
    // hashing them a few blocks' time each); the quit comes while one of them
    // is open, soon after it was opened. A reader that saw its stop only
    // between files would quit after most of a file, four quarters' hashing;
    // a quit that sees it before each block ends well within one quarter's.
    std::vector<std::string> large;
    for (const char* name : { "ROOK0203B.bin", "MXX00210D.bin", "QCTB0107A.bin" })
    {
        const auto f = folder.getChildFile(name);
        ASSERT_TRUE(f.create());
        ASSERT_EQ(::truncate(f.getFullPathName().toRawUTF8(), tarn::app::maximumFirmwareBytes), 0);
        large.push_back(f.getFullPathName().toStdString());
    }
    const auto bound = quarterFileHashTime(folder);
    ASSERT_GT(bound.count(), 0);
    tarn::test::CapturingLogger logger;
    const auto best = bestEndWhileReading(large, bound, [&] { return std::make_unique<tarn::app::DigestQueue>(large); });
    EXPECT_LT(best, bound) << "best quit " << millis(best) << " ms; a quarter file's hashing " << millis(bound) << " ms";
    EXPECT_FALSE(logger.containsSubstring("not hashed")) << logger.lines().joinIntoString("\n");
    folder.deleteRecursively();
}

// A sparse file of that size: its bytes cost nothing on the disk.
juce::File sparseFile(const juce::File& folder, const char* name, int64_t size)
{
    const auto f = folder.getChildFile(name);
    if (! f.create() || ::truncate(f.getFullPathName().toRawUTF8(), size) != 0)
        return {};
    return f;
}

// A press's file, loaded on a thread of its own: its bytes and digest come
// whole as one result; a press that goes while a large file is being read
// (a quit) stops the reading at its next block, not at the file's end.
TEST(FileLoadThread, LoadsTheFileAndItsEndStopsTheReadingWithinTheFile)
{
    const juce::File folder = tarn::test::uniqueTempFolder("FileLoadStop");
    ASSERT_TRUE(folder.createDirectory());
    const auto small = folder.getChildFile("QCTB0107A.bin");
    ASSERT_TRUE(small.replaceWithText("image"));
    {
        tarn::app::FileLoadThread load(small.getFullPathName().toStdString());
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (! load.finished() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(load.finished());
        const tarn::app::FileRead read = load.take();
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.bytes.toString(), "image");
        EXPECT_EQ(read.digest, tarn::app::sha256OfFile(small.getFullPathName().toStdString()));
    }

    const auto large = sparseFile(folder, "ROOK0203B.bin", tarn::app::maximumFirmwareBytes);
    ASSERT_TRUE(large.existsAsFile());
    const std::vector<std::string> paths{large.getFullPathName().toStdString()};
    const auto bound = quarterFileHashTime(folder, true);
    ASSERT_GT(bound.count(), 0);
    const auto best
        = bestEndWhileReading(paths, bound, [&] { return std::make_unique<tarn::app::FileLoadThread>(paths[0]); });
    EXPECT_LT(best, bound) << "best end " << millis(best) << " ms; a quarter file's load " << millis(bound) << " ms";
    folder.deleteRecursively();
}

// A file above the bound (a sparse 200 GB one here) is not read at all: it
// is skipped with its log line, and the files after it are hashed.
TEST(DigestQueue, FilesAboveTheBoundAreSkippedWithALogLine)
{
    const juce::File folder = tarn::test::uniqueTempFolder("DigestQueueBound");
    ASSERT_TRUE(folder.createDirectory());
    const auto huge = sparseFile(folder, "ROOK0203B.bin", int64_t { 200 } << 30);
    const auto atBound = sparseFile(folder, "MXX00210D.bin", tarn::app::maximumFirmwareBytes + 1);
    ASSERT_TRUE(huge.existsAsFile() && atBound.existsAsFile());
    const auto small = folder.getChildFile("QCTB0107A.bin");
    ASSERT_TRUE(small.replaceWithText("image"));

    tarn::test::CapturingLogger logger;
    tarn::app::DigestQueue queue({ huge.getFullPathName().toStdString(), atBound.getFullPathName().toStdString(),
                                   small.getFullPathName().toStdString() });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (queue.ready() < queue.size() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(queue.ready(), 3u);
    EXPECT_FALSE(queue.digest(0).has_value());
    EXPECT_FALSE(queue.digest(1).has_value());
    EXPECT_EQ(queue.digest(2), tarn::app::sha256OfFile(small.getFullPathName().toStdString()));
    EXPECT_TRUE(logger.contains("Firmware file [ROOK0203B.bin] not hashed: it is larger than 67108864 bytes."));
    EXPECT_TRUE(logger.contains("Firmware file [MXX00210D.bin] not hashed: it is larger than 67108864 bytes."));
    folder.deleteRecursively();
}

// The 64 MB bound is the file's size by fstat, before any read: a sparse
// 200 GB file is refused before its first block (a stop already asked for
// is never reached) and nothing of its size is allocated for its bytes. It
// is counted while reading too: a file holding more than its fstat size
// says (one of the system's own files, of size 0) is refused past the bound.
TEST(DigestQueue, TheBoundIsTheSizeBeforeAnyReadAndTheBytesWhileReading)
{
    const juce::File folder = tarn::test::uniqueTempFolder("ReaderBound");
    ASSERT_TRUE(folder.createDirectory());
    const auto huge = sparseFile(folder, "ROOK0203B.bin", int64_t { 200 } << 30);
    ASSERT_TRUE(huge.existsAsFile());
    const std::string path = huge.getFullPathName().toStdString();
    tarn::app::FirmwareFileReader reader;
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(reader.digest(path, stop.get_token()).end, tarn::app::FileReadEnd::tooLarge);
    const auto loaded = reader.load(path);
    EXPECT_EQ(loaded.end, tarn::app::FileReadEnd::tooLarge);
    EXPECT_EQ(loaded.bytes.getSize(), 0u);

    // Its fstat size is 0; its bytes are far more than 16.
    const std::string grown = "/proc/self/status";
    struct stat st {};
    ASSERT_EQ(::stat(grown.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0);
    EXPECT_EQ(reader.digest(grown, {}, 16).end, tarn::app::FileReadEnd::tooLarge);
    EXPECT_EQ(reader.load(grown, {}, 16).end, tarn::app::FileReadEnd::tooLarge);
    const auto whole = reader.load(grown, {}, 1 << 20);
    ASSERT_TRUE(whole.ok());
    EXPECT_GT(whole.bytes.getSize(), 16u);
    folder.deleteRecursively();
}

// The stop is seen inside the reading of a file, before each block: a stop
// asked for while a file is read ends that file's reading, not the file.
TEST(DigestQueue, TheReaderSeesItsStopBeforeEachBlock)
{
    const juce::File folder = tarn::test::uniqueTempFolder("ReaderStop");
    ASSERT_TRUE(folder.createDirectory());
    const auto f = folder.getChildFile("ROOK0203B.bin");
    ASSERT_TRUE(f.replaceWithText("image"));
    const std::string path = f.getFullPathName().toStdString();
    std::stop_source stop;
    stop.request_stop();
    tarn::app::FirmwareFileReader reader;
    EXPECT_EQ(reader.digest(path, stop.get_token()).end, tarn::app::FileReadEnd::stopped);
    EXPECT_EQ(reader.load(path, stop.get_token()).bytes.getSize(), 0u);
    const auto read = reader.load(path, std::stop_source().get_token());
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.bytes.toString(), "image");
    EXPECT_EQ(read.digest, tarn::app::sha256OfFile(path));
    folder.deleteRecursively();
}
