/*
 * Names the operating system from an os-release file's NAME and VERSION_ID, or "Linux" with the
 * kernel release when there is no NAME. operatingSystem reads the first file that exists and keeps
 * the result in a function-local static for the rest of the process.
 */
#include "platform/desktop/OperatingSystem.h"

#include <sys/utsname.h>

namespace tarn::desktop
{

namespace
{

// A shell-style value: optionally quoted, with backslash escapes inside quotes.
juce::String unquote(const juce::String& raw)
{
    const juce::String v = raw.trim();
    // Only a value that starts and ends with the same quote is unquoted; a lone or mismatched
    // quote returns the trimmed text unchanged.
    if (v.length() < 2 || ! (v.startsWithChar('"') || v.startsWithChar('\'')) || v.getLastCharacter() != v[0])
        return v;

    const juce::String inner = v.substring(1, v.length() - 1);
    // Single quotes keep their content literally. In double quotes a backslash makes the next
    // character literal, so "a\"b" becomes a"b, and a trailing backslash is kept.
    if (v[0] == '\'')
        return inner;

    juce::String out;
    for (int i = 0; i < inner.length(); ++i)
    {
        if (inner[i] == '\\' && i + 1 < inner.length())
            ++i;
        out += juce::String::charToString(inner[i]);
    }
    return out;
}

juce::String kernelRelease()
{
    utsname u{};
    // The release is empty when uname fails.
    return uname(&u) == 0 ? juce::String::fromUTF8(u.release) : juce::String();
}

} // namespace

juce::String OperatingSystem::text() const { return version.isEmpty() ? name : name + " " + version; }

OperatingSystem operatingSystemFromOsRelease(const juce::String& osRelease, const juce::String& kernel)
{
    juce::String name, version;
    for (const auto& line : juce::StringArray::fromLines(osRelease))
    {
        // A line without "=" takes the whole line as its key and an empty value; a later NAME or
        // VERSION_ID line replaces an earlier one.
        const juce::String key = line.upToFirstOccurrenceOf("=", false, false).trim();
        const juce::String value = line.fromFirstOccurrenceOf("=", false, false);
        if (key == "NAME")
            name = unquote(value);
        else if (key == "VERSION_ID")
            version = unquote(value);
    }

    if (name.isEmpty())
        return {"Linux", kernel};
    return {name, version};
}

const OperatingSystem& operatingSystem()
{
    static const OperatingSystem system = [] {
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"})
        {
            const juce::File f(path);
            if (f.existsAsFile())
                return operatingSystemFromOsRelease(f.loadFileAsString(), kernelRelease());
        }
        return operatingSystemFromOsRelease({}, kernelRelease());
    }();
    return system;
}

} // namespace tarn::desktop
