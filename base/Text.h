#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string_view>

// Text that comes from outside the program (devices, files and their names,
// archives, the network, argv, the environment) is checked here before the
// framework makes a string of it, and escaped before it goes into a log line.
namespace tarn
{

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF,
// no truncated sequence. An embedded NUL is refused too, since the
// framework's strings end at one.
bool isValidUtf8(std::string_view bytes);

// The framework string of the bytes, or nothing when they are not valid UTF-8.
std::optional<juce::String> stringFromUtf8(std::string_view bytes);

// A character that can break a log line or make a terminal or viewer show
// it otherwise than it is written: the C0 and C1 controls and DEL, the line
// and paragraph separators, and the bidirectional marks, embeddings,
// overrides and isolates.
bool isControlCharacter(uint32_t c);

// The text with every control character written as \xNN (C0 and DEL) or
// \uNNNN (C1, the line and paragraph separators, the bidirectional
// controls), so that no outside text can break, forge or disguise a log line.
juce::String printable(const juce::String& text);
// The same for raw bytes: bytes that are not valid UTF-8 are written as \xNN too.
juce::String printableBytes(std::string_view bytes);

} // namespace tarn
