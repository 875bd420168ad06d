#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarn::app
{

// What one kind of archive may hold. Sizes are of the unpacked bytes and are
// counted while they are read: the archive's own figures are checked too,
// but never trusted.
struct ArchiveBounds
{
    int64_t maximumEntries = 0;
    int64_t maximumEntrySize = 0; // one entry, unpacked
    int64_t maximumTotalSize = 0; // all entries written, unpacked
};

// How an archive may fill its target folder. Nothing there is ever replaced.
struct ExtractRules
{
    // The self-update goes into a fresh folder of its own, with subfolders.
    bool allowSubfolders = false;
    // Names that must not be written (compared folded for case).
    std::set<std::string> reservedNames;
    ArchiveBounds bounds { 10000, int64_t { 256 } << 20, int64_t { 256 } << 20 };
};

struct ExtractResult
{
    bool ok = false;                 // every entry was safe and was written
    std::string error;               // why not (printable)
    std::vector<std::string> files;  // regular files written, relative, in archive order
    int64_t entries = 0;             // entries in the archive (0 for an empty one)
};

// This program's own temporary files (a downloaded archive, a file being
// unpacked) are named by one pattern: this prefix, a kind's name, "-" and six
// random characters of [A-Za-z0-9]. No offer's file can have such a name (a
// catalogue name never begins with "."), and no listing takes it (it is not
// "*.bin").
constexpr const char* temporaryPrefix = ".TarnFirmware-";

enum class TemporaryKind
{
    archive, // a downloaded firmware archive
    unpack,  // a file being unpacked
};

// Creates a new temporary file of that pattern in folder (never through a
// link) and returns its descriptor (-1 when it cannot), its path in path.
int makeTemporaryFile(const std::string& folder, TemporaryKind kind, std::string& path);

// The whole name is of that pattern, with a kind this program makes: what
// the start's clean-up may remove.
bool isTemporaryName(std::string_view name);

// At start: removes what an earlier run left of its temporaries in folder
// (a kill during a download or an unpacking), each with a log line, and
// returns how many. Links are removed, never followed; folders stay.
int removeLeftTemporaries(const juce::File& folder);

// An entry name that may be written below a folder: valid UTF-8, not empty,
// relative, no "." or ".." part, no backslash or control character, and
// with subfolders only when allowed. A trailing "/" marks a folder entry.
bool isSafeEntryName(std::string_view rawName, bool allowSubfolders);

// A name as a case-insensitive disk compares it (UTF-8 in, UTF-8 out).
std::string foldedName(std::string_view utf8Name);

// Unpacks the ZIP archive read from an open file (the caller keeps the
// descriptor) into folder. Every entry is checked before anything is
// written, and one unsafe entry (a bad name, a link or other non-regular
// file, two entries of one name, a bound passed) refuses the whole archive
// and removes what was written of it. Each file is written under a temporary
// name and linked into place when complete.
ExtractResult extractZip(int archiveFile, const juce::File& folder, const ExtractRules& rules);
// The same for an archive named by its path (a link there is not followed).
ExtractResult extractZip(const std::string& archivePath, const juce::File& folder, const ExtractRules& rules);

struct FirmwareExtractResult
{
    bool ok = false;           // the file is in place and matches its digest
    std::string error;         // why not (printable)
    int64_t entries = 0;       // entries in the archive
    int64_t ignored = 0;       // entries that are not the file
};

// Takes the one entry named fileName (compared folded for case) out of a
// firmware archive: unpacked under a temporary name in folder, its SHA-256
// compared with expected, and only then renamed to fileName. Every other
// entry is ignored and nothing else in the folder is touched; a refused
// archive leaves the folder as it was.
FirmwareExtractResult extractFirmwareFile(const std::string& archivePath, const juce::File& folder,
                                          const std::string& fileName, const std::array<uint8_t, 32>& expected,
                                          const ArchiveBounds& bounds);

} // namespace tarn::app
