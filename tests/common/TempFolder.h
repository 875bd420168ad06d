#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace tarn::test
{

// A folder name under the system's temporary folder that no other test
// process takes: ctest runs the tests of one program in parallel processes,
// and a merely "nonexistent" name can be picked by two of them at once.
inline juce::File uniqueTempFolder(const juce::String& prefix)
{
    const auto name = prefix + "-" + juce::String(static_cast<int>(::getpid())) + "-"
                      + juce::String::toHexString(juce::Random::getSystemRandom().nextInt64());
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile(name, "", false);
}

} // namespace tarn::test
