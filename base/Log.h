#pragma once

#include <juce_core/juce_core.h>

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tarn
{

// A log line's own words: a string literal, with one "{}" for each piece of
// text that the line takes from elsewhere. Only a literal can be one, so
// text from outside (a file or archive name, a catalogue value, a device's
// or the network's text) reaches a line only as a piece, and every piece is
// escaped (tarn::printable): no call can forget it.
template <typename... Pieces>
class LogTemplate
{
public:
    template <size_t N>
    consteval LogTemplate(const char (&words)[N]) : text(words, N - 1)
    {
        size_t holes = 0;
        for (size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '{' && text[i + 1] == '}')
                ++holes, ++i;
        if (holes != sizeof...(Pieces))
            piecesDoNotMatchTheHoles();
    }

    std::string_view text;

private:
    static void piecesDoNotMatchTheHoles() {} // not constexpr: a mismatch does not compile
};

// A text of the program's own made of several lines, such as a message
// box's text that is logged too (its words, table names and numbers, with
// any outside text in it escaped where it was put in): its line breaks are
// kept, every other control is escaped.
struct OwnLines
{
    const juce::String& text;
};

// One piece of a line, escaped: text of any kind (bytes that are not UTF-8
// stay \xNN), or a number.
class LogPiece
{
public:
    LogPiece(const juce::String& text);
    LogPiece(const char* text);
    LogPiece(std::string_view bytes);
    LogPiece(const std::string& bytes) : LogPiece(std::string_view(bytes)) {}
    LogPiece(OwnLines lines);
    template <std::integral N>
        requires(! std::same_as<N, bool> && ! std::same_as<N, char>)
    LogPiece(N number) : escaped(juce::String(static_cast<std::conditional_t<std::is_signed_v<N>, int64_t, uint64_t>>(number)))
    {
    }

    juce::String escaped;
};

// A whole line, its pieces escaped; kept to be written later or together.
class LogLine
{
public:
    LogLine() = default;
    template <typename... Pieces>
    LogLine(LogTemplate<std::type_identity_t<Pieces>...> words, const Pieces&... pieces)
        : line(fill(words.text, { LogPiece(pieces)... }))
    {
    }

    const juce::String& text() const { return line; }
    bool isEmpty() const { return line.isEmpty(); }

private:
    static juce::String fill(std::string_view words, std::initializer_list<LogPiece> pieces);
    juce::String line;
};

// Writes one entry to the process-wide logger (the application's file
// logger, or a test's capturing logger). Safe from any thread, also while
// another thread replaces the logger; does nothing when none is installed.
void log(const LogLine& line);

template <typename... Pieces>
void log(LogTemplate<std::type_identity_t<Pieces>...> words, const Pieces&... pieces)
{
    log(LogLine(words, pieces...));
}

// Writes each line as an entry of its own, in order and with nothing of
// another thread between them; a logger that can writes them all at once
// (a merge of many offers must not hold the window for a write per line).
void logLines(const std::vector<LogLine>& lines);

// Lines written as logLines writes them, a batch at a time as they are
// added, and the rest when it goes: a merge of many offers holds a few
// thousand lines at most, not all of them. Another thread's line may fall
// between two batches.
class LogBatch
{
public:
    static constexpr size_t batchLines = 512;

    LogBatch() = default;
    ~LogBatch() { flush(); }
    void add(LogLine line);
    void flush();

    LogBatch(const LogBatch&) = delete;
    LogBatch& operator=(const LogBatch&) = delete;

private:
    std::vector<LogLine> lines;
};

// A logger that writes many entries in one go.
class ManyLinesLogger
{
public:
    virtual ~ManyLinesLogger() = default;
    virtual void logMessages(const juce::StringArray& messages) = 0;
};

// The process-wide logger (nullptr: none).
juce::Logger* currentLogger();

// Installs a logger (nullptr: none) and returns the one it replaces. When it
// returns, no log call still uses the previous logger, so the caller may
// delete it. The framework's own diagnostics are forwarded to it too.
juce::Logger* exchangeLogger(juce::Logger* replacement);

// printf-style convenience for the many formatted log lines.
juce::String format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

} // namespace tarn
