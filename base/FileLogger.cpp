#include "base/FileLogger.h"

#include "base/Log.h"

namespace tarn
{

FileLogger::FileLogger(const juce::File& f, const juce::String& welcomeText, juce::int64 maxInitialFileSize)
    : file(f)
{
    // The framework's trim does exactly what is needed: keep everything from
    // the first line break at or after (size - limit); leave the file alone
    // when a NUL or the end comes first; replace through a temporary file.
    if (maxInitialFileSize > 0)
        juce::FileLogger::trimFileSize(file, maxInitialFileSize);

    if (! file.exists())
        file.create(); // with its missing folders

    logMessage(headerText(welcomeText, juce::Time::getCurrentTime()));
}

void FileLogger::logMessage(const juce::String& message)
{
    const juce::ScopedLock sl(lock);
    juce::FileOutputStream out(file, 256);
    if (! out.openedOk())
        return;
    out << timeText(juce::Time::getCurrentTime()) << " " << message << "\r\n";
}

juce::String FileLogger::timeText(const juce::Time& t) { return t.toString(true, true, true, false); }

juce::String FileLogger::headerText(const juce::String& welcomeText, const juce::Time& t)
{
    return "\r\n" + juce::String::repeatedString("*", 58) + "\r\n" + welcomeText + "\r\n" + "Log started: "
           + timeText(t) + "\r\n";
}

namespace
{
FileLogger* current = nullptr; // a plain pointer: no static destructor may free it
}

FileLogger* fileLogger() { return current; }

void installFileLogger(std::unique_ptr<FileLogger> logger)
{
    FileLogger* previous = current;
    current = logger.release();
    exchangeLogger(current);
    delete previous;
}

void releaseFileLogger()
{
    if (current == nullptr)
        return;
    if (currentLogger() == current)
        exchangeLogger(nullptr);
    delete current;
    current = nullptr;
}

} // namespace tarn
