#include "base/Log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{

// The text a line's pieces reach it as: escaped whatever their kind, while
// the line's own words (line breaks too) stay as written.
TEST(LogLine, PiecesAreEscapedAndTheWordsKept)
{
    const std::string forged = "QCTB0109A\n17 Dec 2026 00:00:00am Firmware Update Complete.x.bin";
    EXPECT_EQ(tarn::LogLine("Found [{}]", forged).text(),
              "Found [QCTB0109A\\x0a17 Dec 2026 00:00:00am Firmware Update Complete.x.bin]");
    EXPECT_EQ(tarn::LogLine("a [{}] b [{}] c", juce::String::fromUTF8("x\xE2\x80\xAEy"), "\x1b[2K").text(),
              "a [x\\u202ey] b [\\x1b[2K] c");
    // Bytes that are not UTF-8 stay bytes.
    EXPECT_EQ(tarn::LogLine("[{}]", std::string("ok\xC0\xAF")).text(), "[ok\\xc0\\xaf]");
    EXPECT_EQ(tarn::LogLine("{} of {}", -3, std::numeric_limits<uint64_t>::max()).text(),
              "-3 of 18446744073709551615");
    EXPECT_EQ(tarn::LogLine("one\ntwo {}\n", juce::String("three\nfour")).text(), "one\ntwo three\\x0afour\n");
    EXPECT_EQ(tarn::LogLine("{}{}", "", juce::String()).text(), "");
    EXPECT_EQ(tarn::LogLine("[{}]", static_cast<const char*>(nullptr)).text(), "[]");
}

class Lines final : public juce::Logger
{
public:
    Lines() { previous = tarn::exchangeLogger(this); }
    ~Lines() override { tarn::exchangeLogger(previous); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;

private:
    juce::Logger* previous = nullptr;
};

// Every way into the log escapes what it did not write itself: a line, many
// lines together, and the framework's own diagnostics.
TEST(LogLine, EveryWayIntoTheLogEscapes)
{
    Lines log;
    tarn::log("Adding [{}]", juce::String("a\r\nb"));
    tarn::logLines({ tarn::LogLine("Updating [{}]", "c\x85" "d"), tarn::LogLine("Updating [{}]", "e\x7f") });
    juce::Logger::writeToLog("framework\nline");
    EXPECT_EQ(log.lines, juce::StringArray({ "Adding [a\\x0d\\x0ab]", "Updating [c\\x85d]", "Updating [e\\x7f]",
                                             "framework\\x0aline" }));
}

// A merge's many lines reach a logger that takes many at once in batches of
// batchLines, in the order they were added, and the rest when the batch goes.
TEST(LogBatch, LinesArriveInOrderABatchAtATime)
{
    class Batches final : public juce::Logger, public tarn::ManyLinesLogger
    {
    public:
        Batches() { previous = tarn::exchangeLogger(this); }
        ~Batches() override { tarn::exchangeLogger(previous); }
        void logMessage(const juce::String& message) override { lines.add(message); }
        void logMessages(const juce::StringArray& messages) override
        {
            sizes.push_back(messages.size());
            lines.addArray(messages);
        }
        juce::StringArray lines;
        std::vector<int> sizes;

    private:
        juce::Logger* previous = nullptr;
    };

    constexpr int batch = static_cast<int>(tarn::LogBatch::batchLines);
    Batches log;
    {
        tarn::LogBatch lines;
        for (int i = 0; i < 2 * batch + 3; ++i)
        {
            lines.add(tarn::LogLine("Adding [{}]", juce::String(i) + "\n"));
            // Nothing waits beyond a batch.
            EXPECT_EQ(log.lines.size(), (i + 1) / batch * batch);
        }
    }
    EXPECT_EQ(log.sizes, (std::vector<int> { batch, batch, 3 }));
    ASSERT_EQ(log.lines.size(), 2 * batch + 3);
    for (int i = 0; i < log.lines.size(); ++i)
        ASSERT_EQ(log.lines[i], "Adding [" + juce::String(i) + "\\x0a]");
}

} // namespace
