#pragma once

#include "base/Log.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace tarn
{

// The application's log file. Each entry is the local time, a blank, the
// message and CR LF. The file stays open for the logger's life (close-on-exec,
// so a started program does not inherit it), and each entry is one write
// under one recursive lock, so entries from any thread reach the file whole
// and at once; an entry that cannot be written is lost without a report. A
// log name that is not a regular file (a link, a pipe) is never read or
// written through: it is replaced by a fresh log. During the run the log is
// bounded too: an entry that takes it past maxRunFileSize trims it to its
// last maxInitialFileSize bytes, as a start does.
//
// Not derived from juce::FileLogger, whose constructor writes an untimed header.
class FileLogger final : public juce::Logger, public ManyLinesLogger
{
public:
    static constexpr juce::int64 defaultMaxInitialSize = 131072;
    static constexpr juce::int64 defaultMaxRunSize = juce::int64 { 4 } << 20;

    // Trims a log larger than maxInitialFileSize to its last lines, creates
    // the file and its folders when missing, and writes the header entry
    // with the welcome text.
    FileLogger(const juce::File& file, const juce::String& welcomeText,
               juce::int64 maxInitialFileSize = defaultMaxInitialSize, juce::int64 maxRunFileSize = defaultMaxRunSize);
    ~FileLogger() override;
    FileLogger(const FileLogger&) = delete;
    FileLogger& operator=(const FileLogger&) = delete;

    void logMessage(const juce::String& message) override;
    // The entries of many messages, all with the time of the call, written
    // under the lock in as few writes as their size allows.
    void logMessages(const juce::StringArray& messages) override;

    const juce::File& getLogFile() const { return file; }

    // "14 Dec 2026 1:18:41pm"
    static juce::String timeText(const juce::Time& t);
    // The header entry's text: CR LF, 58 stars, CR LF, welcome, CR LF,
    // "Log started: " and the time, CR LF.
    static juce::String headerText(const juce::String& welcomeText, const juce::Time& t);

private:
    void open();
    void write(const char* data, size_t length);

    const juce::File file;
    const std::string path;
    const juce::int64 keptSize;
    const juce::int64 maxRunSize;
    juce::CriticalSection lock;
    int descriptor = -1; // the open log; -1: entries are lost
    juce::int64 size = 0; // of the open log, as written
    juce::int64 nextTrimAt = 0;
};

// The process-wide `fileLogger`, installed as the framework's current logger
// so that tarn::log and the framework's own diagnostics reach it.
FileLogger* fileLogger();

// Installs a new logger, replacing and deleting an earlier one.
void installFileLogger(std::unique_ptr<FileLogger> logger);

// Uninstalls and deletes the logger; does nothing when none is installed.
// Called by the main component's teardown and, as a last resort, by the
// application's shutdown, never by a static destructor.
void releaseFileLogger();

} // namespace tarn
