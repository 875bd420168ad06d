/*
 * Exercises FileLogger's entry format, its trimming of old contents at start-up, its bound during
 * a run and its handling of names that are not regular files. It also covers the process-wide
 * installation and exchange of loggers. Each test gets a fresh temporary folder in SetUp and puts
 * the log in a subfolder that does not yet exist. TearDown releases any installed file logger
 * before deleting the folder, so no open handle outlives it. Results are read back as raw bytes
 * and matched with regexes built from timePattern, so time stamps are recognised without fixing
 * the clock. Two tests log from several threads at once and check that entries stay whole and that
 * replaced loggers are never reached.
 */
#include "base/FileLogger.h"
#include "base/Log.h"
#include "tests/common/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace
{

// Matches timeText output: the day without a leading zero, a three-letter month, a four-digit
// year, a 12-hour hour without a leading zero and a lower-case am/pm, e.g. "14 Dec 2026
// 1:18:41pm".
const char* const timePattern = R"(\d{1,2} (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d{2}:\d{2}(?:am|pm))";

class FileLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = tarn::test::uniqueTempFolder("FileLoggerTest");
        ASSERT_TRUE(dir.createDirectory());
        logFile = dir.getChildFile("Tarn/TarnFirmware.log");
    }
    void TearDown() override
    {
        // Release before deleting, since an installed logger still holds its file open.
        tarn::releaseFileLogger();
        dir.deleteRecursively();
    }

    juce::MemoryBlock read() const
    {
        juce::MemoryBlock m;
        logFile.loadFileAsData(m);
        return m;
    }

    // The text after the old contents: the header entry the logger wrote.
    static std::string afterPrefix(const juce::MemoryBlock& m, size_t prefix)
    {
        // prefix is a byte count taken from an earlier read or size, so it must not exceed m's
        // size.
        return std::string(static_cast<const char*>(m.getData()) + prefix, m.getSize() - prefix);
    }

    juce::File dir, logFile;
};

std::string headerRegex(const std::string& welcome)
{
    // The header entry is a time and a blank line, then a row of 58 asterisks, the welcome text,
    // "Log started:" with a time, and an empty line, each ended by CRLF.
    return std::string("^") + timePattern + " \r\n\\*{58}\r\n" + welcome + "\r\nLog started: "
           + timePattern + "\r\n\r\n$";
}

TEST_F(FileLoggerTest, MissingFolderIsCreatedAndTheFileBeginsWithTheHeaderEntry)
{
    // The log's parent folder does not exist yet, so the constructor must create it.
    tarn::FileLogger logger(logFile, "TarnFirmware 1.0.8 Build date: Jul  8 2026");
    ASSERT_TRUE(logFile.existsAsFile());
    const auto m = read();
    EXPECT_TRUE(std::regex_match(afterPrefix(m, 0), std::regex(headerRegex("TarnFirmware 1\\.0\\.8 Build date: Jul  8 2026"))))
        << afterPrefix(m, 0);
}

TEST_F(FileLoggerTest, EachEntryIsTimeBlankMessageCrLf)
{
    tarn::FileLogger logger(logFile, "w");
    // Recorded after the header so the tail read later holds only the new entries.
    const auto headerSize = static_cast<size_t>(logFile.getSize());
    logger.logMessage("first");
    // The embedded \n is written as is; only the CRLF after the message ends an entry.
    logger.logMessage("two\nlines");
    const std::string tail = afterPrefix(read(), headerSize);
    EXPECT_TRUE(std::regex_match(tail, std::regex(std::string("^") + timePattern + " first\r\n" + timePattern
                                                  + " two\nlines\r\n$")))
        << tail;
}

TEST_F(FileLoggerTest, TimeTextIsDayMonthYearAndTwelveHourClock)
{
    struct Case
    {
        int hours, minutes, seconds;
        const char* expected;
    };
    // Hours 0 and 12 both show as 12 (am and pm), and minutes and seconds keep two digits while
    // the hour does not.
    const Case cases[] = {
        {13, 18, 41, "14 Dec 2026 1:18:41pm"},
        {0, 5, 9, "14 Dec 2026 12:05:09am"},
        {12, 0, 0, "14 Dec 2026 12:00:00pm"},
        {9, 59, 59, "14 Dec 2026 9:59:59am"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarn::FileLogger::timeText(juce::Time(2026, 11, 14, c.hours, c.minutes, c.seconds, 0, true)),
                  juce::String(c.expected));
}

// Old contents of the given size: 'a' everywhere, with line breaks and NUL
// bytes at the given positions.
juce::MemoryBlock oldLog(size_t size, std::vector<std::pair<size_t, char>> marks)
{
    juce::MemoryBlock m(size);
    m.fillWith('a');
    for (auto [pos, c] : marks)
        static_cast<char*>(m.getData())[pos] = c;
    return m;
}

TEST_F(FileLoggerTest, TrimKeepsEverythingFromTheFirstBreakInTheLast128K)
{
    struct Case
    {
        const char* name;
        size_t size;
        std::vector<std::pair<size_t, char>> marks;
        // Index in the old contents from which bytes survive the trim.
        long keptFrom; // -1: untouched
    };
    // Worked example: 200000 - 131072 = 68928, so the window starts at 68928. The first break at
    // or after it is kept from, so a break at 68927 is ignored. A file of exactly 131072 bytes is
    // untouched, and one of 131073 bytes keeps from its break at 1. A NUL before the first break,
    // or no break at all, leaves the file untouched.
    const Case cases[] = {
        {"200000 bytes, break after the limit", 200000, {{50000, '\n'}, {70000, '\n'}, {150000, '\n'}}, 70000},
        {"break exactly at size - 131072", 200000, {{68927, '\n'}, {68928, '\n'}, {70000, '\n'}}, 68928},
        {"a CR counts as a break", 200000, {{70000, '\r'}, {70001, '\n'}}, 70000},
        {"exactly 131072 bytes", 131072, {{10, '\n'}}, -1},
        {"one byte over", 131073, {{1, '\n'}, {100, '\n'}}, 1},
        {"NUL before the first break", 200000, {{69000, '\0'}, {70000, '\n'}}, -1},
        {"no break in the tail", 200000, {{50000, '\n'}}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        logFile.getParentDirectory().createDirectory();
        const auto old = oldLog(c.size, c.marks);
        ASSERT_TRUE(logFile.replaceWithData(old.getData(), old.getSize()));

        {
            // The constructor does the trim and appends the header; closing the scope finishes
            // with the file before it is read.
            tarn::FileLogger logger(logFile, "welcome");
        }

        const auto now = read();
        const size_t from = c.keptFrom < 0 ? 0 : static_cast<size_t>(c.keptFrom);
        const size_t kept = c.size - from;
        // Kept old bytes come first, then the header, so the file must be longer than the kept
        // part.
        ASSERT_GT(now.getSize(), kept);
        EXPECT_EQ(0, memcmp(now.getData(), static_cast<const char*>(old.getData()) + from, kept));
        EXPECT_TRUE(std::regex_match(afterPrefix(now, kept), std::regex(headerRegex("welcome"))));

        // No temporary file is left behind.
        EXPECT_EQ(logFile.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles), 1);
        logFile.deleteFile();
    }
}

TEST_F(FileLoggerTest, EntriesFromManyThreadsReachTheFileWhole)
{
    tarn::FileLogger logger(logFile, "w");
    const auto headerSize = static_cast<int>(logFile.getSize());
    constexpr int threads = 8, perThread = 150;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&logger, t] {
            for (int i = 0; i < perThread; ++i)
                logger.logMessage(tarn::format("T%d M%d ", t, i) + juce::String::repeatedString("x", 1 + (i * 37) % 300));
        });
    for (auto& w : workers)
        w.join();

    juce::StringArray lines;
    // Splitting on \n alone leaves each entry's trailing \r in place for the regex to require.
    lines.addTokens(afterPrefix(read(), static_cast<size_t>(headerSize)), "\n", "");
    lines.removeEmptyStrings(false);
    // The exact count shows no entry was split or merged, and the set below rejects duplicates.
    ASSERT_EQ(lines.size(), threads * perThread);

    const std::regex line(std::string("^") + timePattern + R"( T(\d+) M(\d+) (x+)\r$)");
    std::set<std::pair<int, int>> seen;
    for (const auto& l : lines)
    {
        std::smatch m;
        const std::string s = l.toStdString();
        ASSERT_TRUE(std::regex_match(s, m, line)) << s;
        const int t = std::stoi(m[1]), i = std::stoi(m[2]);
        // The run of x's must match the length that thread wrote for that index, so no entry was
        // cut or mixed.
        EXPECT_EQ(static_cast<int>(m[3].length()), 1 + (i * 37) % 300);
        EXPECT_TRUE(seen.insert({t, i}).second);
    }
}

// A run that logs without end keeps the log bounded: past the run's bound
// it is trimmed to its newest part, one entry and many alike, and goes on
// with whole entries; the newest entry is always there.
TEST_F(FileLoggerTest, DuringARunTheLogStaysWithinItsBoundAndKeepsItsNewestEntries)
{
    // Entries here are under 100 bytes each, so bound + 10 * 100 allows at most one batch of ten
    // past the bound before a trim.
    constexpr juce::int64 kept = 4096, bound = 32768;
    for (const bool many : { false, true })
    {
        SCOPED_TRACE(many ? "many lines at once" : "one entry at a time");
        logFile.deleteFile();
        tarn::FileLogger logger(logFile, "w", kept, bound);
        juce::int64 largest = 0;
        for (int i = 0; i < 2000; i += 10)
        {
            juce::StringArray lines;
            for (int k = i; k < i + 10; ++k)
                lines.add(tarn::format("entry %04d ", k) + juce::String::repeatedString("x", 60));
            if (many)
                logger.logMessages(lines);
            else
                for (const auto& line : lines)
                    logger.logMessage(line);
            // Size is sampled after every batch of ten, the most the file can hold at once between
            // trims.
            largest = std::max(largest, logFile.getSize());
        }
        EXPECT_LE(largest, bound + 10 * 100);
        const std::string text = afterPrefix(read(), 0);
        EXPECT_NE(text.find(" entry 1999 "), std::string::npos);
        // 2000 entries of this size far exceed the bound, so the oldest must have been trimmed
        // away.
        EXPECT_EQ(text.find(" entry 0000 "), std::string::npos);
        // It begins at a line break: no entry is cut.
        ASSERT_FALSE(text.empty());
        // The kept part begins at a line break, never in the middle of an entry.
        EXPECT_TRUE(text[0] == '\r' || text[0] == '\n');
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\n") + timePattern + " entry \\d{4} x{60}\r\n$")));
    }
}

TEST_F(FileLoggerTest, AFileThatCannotBeOpenedLosesEntriesSilently)
{
    // A plain file where a folder is needed means the log's parent can never be created.
    const juce::File blocker = dir.getChildFile("plain");
    ASSERT_TRUE(blocker.replaceWithText("not a folder"));
    const juce::File impossible = blocker.getChildFile("Tarn/TarnFirmware.log");

    tarn::FileLogger logger(impossible, "w");
    logger.logMessage("lost");
    EXPECT_FALSE(impossible.exists());
}

TEST_F(FileLoggerTest, ALogNameThatIsNotARegularFileIsReplacedNeverRead)
{
    logFile.getParentDirectory().createDirectory();
    // Elsewhere, a file larger than the trim limit with line breaks: a trim
    // through the link would copy its tail into the log.
    const juce::File elsewhere = dir.getChildFile("private.txt");
    // 150000 bytes exceed the 131072 trim window and a break follows, so a trim that followed the
    // link would copy the tail.
    const std::string secret = std::string(150000, 's') + "\nthe last lines of someone's file\n";
    ASSERT_TRUE(elsewhere.replaceWithData(secret.data(), secret.size()));

    struct Case
    {
        const char* what;
        std::function<bool()> plant;
    };
    const Case cases[] = {
        { "link to a file", [&] { return elsewhere.createSymbolicLink(logFile, true); } },
        { "dangling link", [&] { return dir.getChildFile("gone").createSymbolicLink(logFile, true); } },
        { "pipe", [&] { return ::mkfifo(logFile.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.plant());
        {
            tarn::FileLogger logger(logFile, "w");
            logger.logMessage("entry");
        }
        struct stat st {};
        // lstat does not follow links, so it reports what now sits at the log's own name.
        ASSERT_EQ(::lstat(logFile.getFullPathName().toRawUTF8(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)); // a fresh log, not the link or the pipe
        const auto text = logFile.loadFileAsString();
        EXPECT_TRUE(std::regex_search(text.toStdString(), std::regex(std::string("^") + timePattern + " \r\n\\*{58}")));
        EXPECT_FALSE(text.contains("someone's"));
        EXPECT_TRUE(text.endsWith(" entry\r\n"));
        // The link's target keeps its size, so nothing was written through the link.
        EXPECT_EQ(elsewhere.getSize(), static_cast<juce::int64>(secret.size()));
        // A dangling link's target must not be created by writing through it.
        EXPECT_FALSE(dir.getChildFile("gone").exists());
        logFile.deleteFile();
    }

    // A folder at the name: the run goes on without a log.
    ASSERT_TRUE(logFile.createDirectory());
    {
        tarn::FileLogger logger(logFile, "w");
        logger.logMessage("lost");
    }
    // The directory at the log's name is left in place, and logging into it has no effect.
    EXPECT_TRUE(logFile.isDirectory());
}

TEST_F(FileLoggerTest, TheFileStaysOpenAndIsNotInheritedByStartedPrograms)
{
    tarn::FileLogger logger(logFile, "w");
    const auto moved = dir.getChildFile("moved.log");
    // The file is moved while the logger still holds it open.
    ASSERT_TRUE(logFile.moveFileTo(moved));
    logger.logMessage("after the move");
    // The entry went to the open file, not to a new one under the old name.
    EXPECT_FALSE(logFile.exists());
    EXPECT_TRUE(moved.loadFileAsString().endsWith(" after the move\r\n"));

    // The open descriptor carries close-on-exec.
    int found = 0;
    std::error_code error;
    // On Linux each entry of /proc/self/fd is a link from a descriptor number to the path of its
    // open file.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() != moved.getFullPathName().toStdString())
            continue;
        ++found;
        // F_GETFD returns the descriptor flags, where FD_CLOEXEC marks a descriptor closed across
        // exec.
        EXPECT_NE(::fcntl(std::stoi(entry.path().filename().string()), F_GETFD) & FD_CLOEXEC, 0);
    }
    // Exactly one descriptor may refer to the moved log.
    EXPECT_EQ(found, 1);
}

TEST_F(FileLoggerTest, TheInstalledLoggerReceivesTheProcessLogUntilReleased)
{
    auto logger = std::make_unique<tarn::FileLogger>(logFile, "w");
    tarn::FileLogger* raw = logger.get();
    // installFileLogger takes ownership; raw is kept only to compare pointers.
    tarn::installFileLogger(std::move(logger));
    EXPECT_EQ(tarn::fileLogger(), raw);
    EXPECT_EQ(tarn::currentLogger(), raw);

    tarn::log("through the process log");
    EXPECT_TRUE(logFile.loadFileAsString().contains(" through the process log\r\n"));

    // A second one replaces the first.
    const juce::File second = dir.getChildFile("second.log");
    tarn::installFileLogger(std::make_unique<tarn::FileLogger>(second, "w"));
    EXPECT_EQ(tarn::fileLogger()->getLogFile(), second);
    EXPECT_EQ(tarn::currentLogger(), tarn::fileLogger());

    tarn::releaseFileLogger();
    EXPECT_EQ(tarn::fileLogger(), nullptr);
    EXPECT_EQ(tarn::currentLogger(), nullptr);
    tarn::log("nowhere");
    EXPECT_FALSE(second.loadFileAsString().contains("nowhere"));
    // Releasing with nothing installed must not fail.
    tarn::releaseFileLogger(); // a second release does nothing
}

// A logger that poisons itself on destruction, so a log call that reaches
// it afterwards fails the check (and ASan sees the freed memory).
class CountingLogger final : public juce::Logger
{
public:
    // Clearing the marker makes any later logMessage on this object fail its check.
    ~CountingLogger() override { alive = 0; }
    void logMessage(const juce::String&) override
    {
        EXPECT_EQ(alive.load(), 0x5AFE);
        ++count;
    }
    // Nonzero marker that the destructor clears.
    std::atomic<int> alive{0x5AFE};
    std::atomic<int> count{0};
};

TEST_F(FileLoggerTest, ALoggerReplacedWhileOtherThreadsLogIsNeverUsedAfterItsDeletion)
{
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            while (! stop.load())
            {
                tarn::log("x");
                ++calls;
            }
        });

    // Replaces until the writers had their share of calls in between.
    for (int round = 0; round < 2000 || calls.load() < 20000; ++round)
    {
        auto* logger = new CountingLogger;
        // exchangeLogger returns the logger it replaced, which is deleted at once while writers
        // may still be inside tarn::log.
        delete tarn::exchangeLogger(logger);
        // The framework's own diagnostics take the same path.
        juce::Logger::writeToLog("framework");
    }
    // The last logger is cleared before stopping, so writers keep logging while nothing is
    // installed.
    delete tarn::exchangeLogger(nullptr);
    stop = true;
    for (auto& w : writers)
        w.join();
    // Writers must have made at least this many calls during the replacements.
    EXPECT_GE(calls.load(), 20000);
    EXPECT_EQ(tarn::currentLogger(), nullptr);
}

} // namespace
