#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app
{

// How an archive may fill its target folder.
struct ExtractRules
{
    // Firmware archives fill the support folder itself: no subfolders.
    bool allowSubfolders = false;
    // The self-update goes into a fresh folder: nothing there is replaced.
    bool replaceExisting = false;
    // Names that must not be written (the catalogue, the archive itself).
    std::set<std::string> reservedNames;
};

struct ExtractResult
{
    bool ok = false;                 // every entry was safe and was written
    std::string error;               // why not (printable)
    std::vector<std::string> files;  // regular files written, relative, in archive order
    int64_t entries = 0;             // entries in the archive (0 for an empty one)
};

// An entry name that may be written below a folder: valid UTF-8, not empty,
// relative, no "." or ".." part, no backslash or control character, and
// with subfolders only when allowed. A trailing "/" marks a folder entry.
bool isSafeEntryName(std::string_view rawName, bool allowSubfolders);

// Unpacks the ZIP archive at archivePath into folder. Every entry is checked
// before anything is written, and one unsafe entry (a bad name, a link or
// other non-regular file, two entries of one name) refuses the whole
// archive. Each file is written under a temporary name and renamed when
// complete.
ExtractResult extractZip(const std::string& archivePath, const juce::File& folder, const ExtractRules& rules);

} // namespace tarn::app
