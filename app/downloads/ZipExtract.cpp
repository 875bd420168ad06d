/*
 * Unpacks ZIP archives into a folder with libzip and takes a single SHA-256-checked firmware file
 * out of one. openArchive bounds the entry count, first from the end record read straight from the
 * file and then from libzip's own count. extractZip judges every entry in one pass (name, kind,
 * case-folded duplicates, reserved names, declared sizes), then makes folders and writes files
 * through temporaries in a second pass, undoing its own work on any failure. makeTemporaryFile
 * makes temporary names and isTemporaryName recognises them from one pattern, which lets
 * removeLeftTemporaries clear what a killed run left.
 */
#include "app/downloads/ZipExtract.h"

#include "base/Log.h"
#include "base/Text.h"

#include <openssl/evp.h>
#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace tarn::app
{

namespace
{

struct ZipCloser
{
    void operator()(zip_t* z) const { zip_discard(z); }
};

struct ZipFileCloser
{
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

using Archive = std::unique_ptr<zip_t, ZipCloser>;

// Entry names are raw archive bytes that may hold control or non-UTF-8 bytes, so the name goes
// through printableBytes before it joins the message.
std::string describe(const std::string& what, std::string_view name)
{
    return what + " [" + tarn::printableBytes(name).toStdString() + "]";
}

// Builds the value from the last byte down, so the first byte is the least significant: for {0x34,
// 0x12} the loop gives 0x12, then 0x1234.
uint64_t littleEndian(const unsigned char* p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads exactly length bytes at offset without moving the descriptor's position, repeating short
// reads and retrying EINTR; an error or end of file before length is reached gives false.
bool readAt(int fd, unsigned char* buffer, size_t length, off_t offset)
{
    while (length > 0)
    {
        const ssize_t n = ::pread(fd, buffer, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        buffer += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The entry count the archive's end record declares, read before the
// archive is opened: opening reads every entry's directory record into
// memory, so a count beyond the bound is refused first. Nothing when the
// record is not found (the opening then fails on its own).
std::optional<uint64_t> declaredEntryCount(int fd)
{
    struct stat st {};
    // A file shorter than 22 bytes cannot hold the fixed part of the end record.
    if (::fstat(fd, &st) != 0 || st.st_size < 22)
        return std::nullopt;
    // The record starts within the last 22 + 65535 bytes (its fixed part plus the longest trailing
    // comment it allows), so only that tail, or the whole smaller file, is read.
    const off_t tailLength = std::min<off_t>(st.st_size, 22 + 65535);
    std::vector<unsigned char> tail(static_cast<size_t>(tailLength));
    if (! readAt(fd, tail.data(), tail.size(), st.st_size - tailLength))
        return std::nullopt;
    // Scans backwards from the last offset where a full 22-byte record fits, so the match nearest
    // the end wins: for a 100-byte tail, at runs 78, 77, ... down to 0.
    for (size_t at = tail.size() - 22 + 1; at-- > 0;)
    {
        const unsigned char* e = tail.data() + at;
        if (std::memcmp(e, "PK\x05\x06", 4) != 0)
            continue;
        // A count of 0xFFFF means the 16-bit field is full and the true count is kept in the
        // 64-bit record.
        const uint64_t count = littleEndian(e + 10, 2);
        if (count != 0xFFFF)
            return count;
        // The 64-bit end record, found through its locator just before.
        const off_t end = st.st_size - tailLength + static_cast<off_t>(at);
        unsigned char locator[20];
        unsigned char record[56];
        // When the locator or the 64-bit record cannot be read or lacks its signature, the 0xFFFF
        // count itself is returned and is still checked against maximumEntries.
        if (end < 20 || ! readAt(fd, locator, sizeof locator, end - 20) || std::memcmp(locator, "PK\x06\x07", 4) != 0)
            return count;
        const uint64_t recordAt = littleEndian(locator + 8, 8);
        // The 56-byte record must lie wholly inside the file before it is read at the offset the
        // locator gives.
        if (recordAt > static_cast<uint64_t>(st.st_size) - sizeof record
            || ! readAt(fd, record, sizeof record, static_cast<off_t>(recordAt)) || std::memcmp(record, "PK\x06\x06", 4) != 0)
            return count;
        return littleEndian(record + 32, 8);
    }
    return std::nullopt;
}

// Opens the archive from its own copy of the descriptor, so that what is read
// is that open file whatever becomes of its name.
Archive openArchive(int fd, const ArchiveBounds& bounds, std::string& error, int64_t& entries)
{
    // The pre-check can only refuse; when it finds no count, the archive is still opened and
    // checked against libzip's count below.
    const auto declared = declaredEntryCount(fd);
    if (declared && *declared > static_cast<uint64_t>(bounds.maximumEntries))
    {
        error = "more than " + std::to_string(bounds.maximumEntries) + " entries";
        // entries reports the declared count even on refusal, clamped so that a huge 64-bit figure
        // still fits the signed field.
        entries = static_cast<int64_t>(std::min<uint64_t>(*declared, INT64_MAX));
        return nullptr;
    }
    // libzip keeps the close-on-exec duplicate and closes it with the archive, so the caller's
    // descriptor stays the caller's to close.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
    {
        error = "cannot read the archive";
        return nullptr;
    }
    int openError = 0;
    Archive z(zip_fdopen(copy, ZIP_RDONLY, &openError));
    // When opening fails libzip has not taken the copy, so it is closed here.
    if (z == nullptr)
    {
        ::close(copy);
        error = "not a ZIP archive";
        return nullptr;
    }
    // Checked again after opening because the pre-check may have found no end record; a negative
    // count becomes 0.
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    entries = count < 0 ? 0 : count;
    if (entries > bounds.maximumEntries)
    {
        error = "more than " + std::to_string(bounds.maximumEntries) + " entries";
        return nullptr;
    }
    return z;
}

std::string rawName(zip_t* z, zip_int64_t index)
{
    // ZIP_FL_ENC_RAW gives the stored bytes without conversion, so the name checks see exactly
    // what the archive holds; a missing name becomes empty, which isSafeEntryName refuses.
    const char* raw = zip_get_name(z, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_RAW);
    return raw != nullptr ? raw : "";
}

// The unpacked size the archive declares for an entry (0 when it says none).
uint64_t declaredSize(zip_t* z, zip_int64_t index)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // A failed stat and a size marked invalid both read as 0 and pass the declared checks;
    // copyEntry still counts the real bytes against its limit.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(index), 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0)
        return 0;
    return st.size;
}

// Regular file or folder, by the Unix mode the archive records; archives
// written elsewhere carry no mode and count as regular.
bool isPlainEntryKind(zip_t* z, zip_int64_t index, bool folderEntry)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Attributes that cannot be read refuse the entry.
    if (zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(index), 0, &opsys, &attributes) != 0)
        return false;
    if (opsys != ZIP_OPSYS_UNIX)
        return true;
    // Unix archivers keep st_mode in the upper 16 bits; a symbolic link, for example, has S_IFLNK
    // there and matches neither S_IFDIR nor S_IFREG.
    const mode_t type = (attributes >> 16) & S_IFMT;
    if (type == 0)
        return true;
    // A folder entry must carry a folder mode and a file entry a regular-file mode, so a folder
    // mode under a file name is refused too.
    return folderEntry ? type == S_IFDIR : type == S_IFREG;
}

bool executableEntry(zip_t* z, zip_int64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Only the owner-execute bit (0100) of a Unix mode counts; it makes writeEntry give the file
    // 0755 instead of 0644.
    return zip_file_get_external_attributes(z, static_cast<zip_uint64_t>(index), 0, &opsys, &attributes) == 0
           && opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0100) != 0;
}

// Copies one entry's unpacked bytes into an open file, at most limit of
// them, feeding each block to the digest when one is given. Returns the
// byte count, or nothing with the reason in error.
std::optional<int64_t> copyEntry(zip_t* z, zip_int64_t index, int out, int64_t limit, EVP_MD_CTX* digest,
                                 std::string& error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, static_cast<zip_uint64_t>(index), 0));
    if (in == nullptr)
    {
        error = "cannot read entry";
        return std::nullopt;
    }
    // One 64 KiB block is reused for every read of the entry.
    std::vector<char> block(1 << 16);
    int64_t total = 0;
    for (;;)
    {
        const zip_int64_t n = zip_fread(in.get(), block.data(), block.size());
        if (n < 0)
        {
            error = "damaged entry";
            return std::nullopt;
        }
        if (n == 0)
            return total;
        total += n;
        // The running count is checked before the block is digested or written, so the block that
        // passes limit never reaches the file or the digest.
        if (total > limit)
        {
            error = "unpacks to more than " + std::to_string(limit) + " bytes";
            return std::nullopt;
        }
        if (digest != nullptr && EVP_DigestUpdate(digest, block.data(), static_cast<size_t>(n)) != 1)
        {
            error = "cannot compute the digest";
            return std::nullopt;
        }
        // write may take fewer bytes than asked, so the rest of the block goes in further calls;
        // EINTR is retried and a zero-byte write is reported as ENOSPC.
        for (zip_int64_t done = 0; done < n;)
        {
            const ssize_t w = ::write(out, block.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                error = std::string("cannot write file: ") + std::strerror(w < 0 ? errno : ENOSPC);
                return std::nullopt;
            }
            done += w;
        }
    }
}

// A temporary file beside destination, created new (no link followed).
int makeTemporary(const std::string& destination, std::string& temporary)
{
    // The folder is everything before the last '/', which each destination built in this file
    // contains.
    return makeTemporaryFile(destination.substr(0, destination.find_last_of('/')), TemporaryKind::unpack, temporary);
}

bool closeFile(int fd, std::string& error)
{
    if (::close(fd) == 0)
        return true;
    // An earlier error is kept, so a failed copy is not reported as a failed close.
    if (error.empty())
        error = std::string("cannot write file: ") + std::strerror(errno);
    return false;
}

// Writes one entry to a temporary file beside its destination, then links it
// into place (which fails on an existing name: nothing is replaced).
std::optional<int64_t> writeEntry(zip_t* z, zip_int64_t index, const std::string& destination, int64_t limit,
                                  std::string& error)
{
    std::string temporary;
    const int fd = makeTemporary(destination, temporary);
    if (fd < 0)
    {
        error = "cannot create file";
        return std::nullopt;
    }
    auto written = copyEntry(z, index, fd, limit, nullptr, error);
    ::fchmod(fd, executableEntry(z, index) ? 0755 : 0644);
    if (! closeFile(fd, error))
        written.reset();
    // link gives the finished file its destination name as a second name; the unlink that follows
    // then drops only the temporary name, whether or not linking worked.
    if (written && ::link(temporary.c_str(), destination.c_str()) != 0)
    {
        error = "file exists";
        written.reset();
    }
    ::unlink(temporary.c_str());
    return written;
}

} // namespace

namespace
{

// Making names and recognising them both read this one table, so they agree on the kinds and their
// spellings.
constexpr std::array<std::pair<TemporaryKind, std::string_view>, 2> temporaryKinds { {
    { TemporaryKind::archive, "archive" },
    { TemporaryKind::unpack, "unpack" },
} };

std::string_view kindName(TemporaryKind kind)
{
    // A kind missing from the table gives an empty name.
    for (const auto& [k, name] : temporaryKinds)
        if (k == kind)
            return name;
    return {};
}

// The characters mkostemp puts in place of the X's.
bool isTemporaryCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

int makeTemporaryFile(const std::string& folder, TemporaryKind kind, std::string& path)
{
    // For example folder + "/.TarnFirmware-unpack-XXXXXX": mkostemp replaces the six X's in place
    // through the writable data() and creates the file exclusively, so path ends up holding the
    // real name.
    path = folder + "/" + temporaryPrefix + std::string(kindName(kind)) + "-XXXXXX";
    return ::mkostemp(path.data(), O_CLOEXEC);
}

bool isTemporaryName(std::string_view name)
{
    constexpr size_t randomLength = 6;
    const std::string_view prefix = temporaryPrefix;
    if (name.substr(0, prefix.size()) != prefix)
        return false;
    name.remove_prefix(prefix.size());
    // Example: ".TarnFirmware-unpack-a1B2c3" loses the prefix to leave "unpack-a1B2c3", whose
    // length 6 + 1 + 6 fits the unpack kind; its last six characters must all be letters or
    // digits.
    for (const auto& [kind, kindText] : temporaryKinds)
    {
        if (name.size() != kindText.size() + 1 + randomLength || name.substr(0, kindText.size()) != kindText
            || name[kindText.size()] != '-')
            continue;
        const auto random = name.substr(kindText.size() + 1);
        return std::all_of(random.begin(), random.end(), isTemporaryCharacter);
    }
    return false;
}

int removeLeftTemporaries(const juce::File& folder)
{
    // Listed with the standard library: a planted name need not be UTF-8.
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code error;
    const fs::path path(folder.getFullPathName().toStdString());
    // The error_code overloads keep an unreadable folder or entry from throwing; the listing ends
    // at the first error.
    for (fs::directory_iterator it(path, error), end; ! error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        // symlink_status looks at the entry itself, so a link to a folder is not a directory here
        // and is removed like a file; a failed type lookup does not skip the entry.
        if (! isTemporaryName(name) || it->symlink_status(typeError).type() == fs::file_type::directory)
            continue;
        // unlink removes a link itself, never what it names.
        if (::unlink(it->path().c_str()) != 0)
            continue;
        tarn::log("Removed [{}]: a temporary file left by an earlier run.", name);
        ++removed;
    }
    return removed;
}

std::string foldedName(std::string_view utf8Name)
{
    // Lower-casing goes through juce::String, which decodes the bytes as UTF-8; where names come
    // from an archive, callers check validity first.
    return juce::String::fromUTF8(utf8Name.data(), static_cast<int>(utf8Name.size())).toLowerCase().toStdString();
}

bool isSafeEntryName(std::string_view name, bool allowSubfolders)
{
    // A name must be non-empty, relative and valid UTF-8 before its parts are looked at.
    if (name.empty() || name.front() == '/' || ! tarn::isValidUtf8(name))
        return false;

    std::string_view rest = name;
    if (rest.back() == '/')
        rest.remove_suffix(1); // a folder entry
    if (rest.empty())
        return false;

    size_t parts = 0;
    while (! rest.empty())
    {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        // An empty part from a doubled slash, as in "a//b", or any "." or ".." part refuses the
        // name.
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
                return false;
        ++parts;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // Example: "a/b/" counts 2 parts and is a folder entry, so it passes only with
    // allowSubfolders; "a" is one part and passes either way.
    const bool folderEntry = name.back() == '/';
    return allowSubfolders || (parts == 1 && ! folderEntry);
}

ExtractResult extractZip(const std::string& archivePath, const juce::File& folder, const ExtractRules& rules)
{
    // O_NOFOLLOW makes a link as the path's last component fail to open; any open failure is
    // reported as not a ZIP archive.
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        ExtractResult result;
        result.error = "not a ZIP archive";
        return result;
    }
    auto result = extractZip(fd, folder, rules);
    ::close(fd);
    return result;
}

ExtractResult extractZip(int archiveFile, const juce::File& folder, const ExtractRules& rules)
{
    ExtractResult result;
    const auto z = openArchive(archiveFile, rules.bounds, result.error, result.entries);
    if (z == nullptr)
        return result;
    const zip_int64_t count = result.entries;

    // Reserved names are folded once so that every comparison below ignores case.
    std::set<std::string> reserved;
    for (const auto& r : rules.reservedNames)
        reserved.insert(foldedName(r));

    // Every entry is judged before the first byte is written.
    std::set<std::string> seen;
    // Each path the archive makes, its entries' and the folders above them,
    // as the archive spells it: a case-insensitive disk would make two
    // spellings of one name one file or one folder.
    std::map<std::string, std::string> spellings;
    uint64_t declaredTotal = 0;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const std::string name = rawName(z.get(), i);
        const bool folderEntry = ! name.empty() && name.back() == '/';
        if (! isSafeEntryName(name, rules.allowSubfolders))
        {
            result.error = describe("unsafe entry name", name);
            return result;
        }
        if (! isPlainEntryKind(z.get(), i, folderEntry))
        {
            result.error = describe("entry is not a regular file", name);
            return result;
        }
        // A folder entry's path drops its slash, so a folder "x/" and a file "x" share one key and
        // are refused as two entries of one name.
        const std::string path = folderEntry ? name.substr(0, name.size() - 1) : name;
        const std::string key = foldedName(path);
        bool twoSpellings = false, reservedPath = false;
        // Each prefix ending at a slash, then the whole path, is folded and recorded: "Docs/a"
        // then "docs/b" finds "docs" first spelled "Docs", so twoSpellings is set. Each prefix is
        // also checked against the reserved names, so a reserved "bin" refuses "bin/tool".
        for (size_t slash = path.find('/');; slash = path.find('/', slash + 1))
        {
            const std::string made = path.substr(0, slash);
            const std::string folded = foldedName(made);
            const auto [spelling, added] = spellings.emplace(folded, made);
            twoSpellings = twoSpellings || (! added && spelling->second != made);
            reservedPath = reservedPath || reserved.count(folded) != 0;
            if (slash == std::string::npos)
                break;
        }
        if (! seen.insert(key).second || twoSpellings)
        {
            result.error = describe("two entries of one name", name);
            return result;
        }
        if (reservedPath)
        {
            result.error = describe("entry name reserved", name);
            return result;
        }
        // Each declared size is bounded alone and added to the sum, which is checked once after
        // the loop.
        const uint64_t size = declaredSize(z.get(), i);
        if (size > static_cast<uint64_t>(rules.bounds.maximumEntrySize))
        {
            result.error = describe("entry larger than " + std::to_string(rules.bounds.maximumEntrySize) + " bytes", name);
            return result;
        }
        declaredTotal += size;
    }
    if (declaredTotal > static_cast<uint64_t>(rules.bounds.maximumTotalSize))
    {
        result.error = "archive unpacks to more than " + std::to_string(rules.bounds.maximumTotalSize) + " bytes";
        return result;
    }

    // What this archive wrote, undone in reverse when a later entry fails.
    std::vector<std::string> madeFiles, madeFolders;
    // Files go before folders, both in reverse order, so folders are emptied before rmdir; rmdir
    // fails on a folder still holding something this archive did not write, and that folder stays.
    const auto undo = [&] {
        for (auto it = madeFiles.rbegin(); it != madeFiles.rend(); ++it)
            ::unlink(it->c_str());
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it)
            ::rmdir(it->c_str());
        result.files.clear();
    };
    const auto makeFolder = [&](const std::string& path) {
        // A new folder is made 0700 and recorded for undo; an existing one is accepted only when
        // lstat shows a real folder rather than a link, and it is not recorded, so undo leaves it.
        if (::mkdir(path.c_str(), 0700) == 0)
        {
            madeFolders.push_back(path);
            return true;
        }
        struct stat st {};
        return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };

    const std::string base = folder.getFullPathName().toStdString();
    // remaining counts down by bytes really written: with a 256 MiB total and 200 MiB written, the
    // next entry may unpack at most 56 MiB even if its own bound is larger.
    int64_t remaining = rules.bounds.maximumTotalSize;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const std::string name = rawName(z.get(), i);
        // Parent folders of an entry without its own folder entry.
        bool parentsMade = true;
        // Stops before a trailing slash: "a/b/c" makes "a" and "a/b", while "a/b/" makes only "a"
        // and leaves "a/b" to the folder branch below.
        for (size_t slash = name.find('/'); parentsMade && slash != std::string::npos && slash + 1 < name.size();
             slash = name.find('/', slash + 1))
            parentsMade = makeFolder(base + "/" + name.substr(0, slash));
        if (! parentsMade)
        {
            result.error = describe("cannot create folder", name);
            undo();
            return result;
        }
        const std::string destination = base + "/" + name;
        if (name.back() == '/')
        {
            if (! makeFolder(destination.substr(0, destination.size() - 1)))
            {
                result.error = describe("cannot create folder", name);
                undo();
                return result;
            }
            continue;
        }

        std::string error;
        const auto written = writeEntry(z.get(), i, destination, std::min(rules.bounds.maximumEntrySize, remaining), error);
        if (! written)
        {
            result.error = describe(error, name);
            undo();
            return result;
        }
        // A file is recorded for undo only once writeEntry has linked it; a failed entry has
        // already removed its own temporary.
        madeFiles.push_back(destination);
        remaining -= *written;
        result.files.push_back(name);
    }
    result.ok = true;
    return result;
}

FirmwareExtractResult extractFirmwareFile(const std::string& archivePath, const juce::File& folder,
                                          const std::string& fileName, const std::array<uint8_t, 32>& expected,
                                          const ArchiveBounds& bounds)
{
    FirmwareExtractResult result;
    // The wanted name is checked first, with subfolders refused, so destination is always directly
    // inside folder.
    if (! isSafeEntryName(fileName, false))
    {
        result.error = describe("unsafe file name", fileName);
        return result;
    }
    const int fd = ::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
    {
        result.error = "not a ZIP archive";
        return result;
    }
    const auto z = openArchive(fd, bounds, result.error, result.entries);
    ::close(fd);
    if (z == nullptr)
        return result;

    const std::string wanted = foldedName(fileName);
    std::vector<zip_int64_t> matches;
    for (zip_int64_t i = 0; i < result.entries; ++i)
    {
        const std::string name = rawName(z.get(), i);
        // Names that are not valid UTF-8 are skipped rather than folded, and they count among the
        // ignored entries.
        if (tarn::isValidUtf8(name) && foldedName(name) == wanted)
            matches.push_back(i);
    }
    // ignored counts every entry that is not a match, and it is set even when the match is missing
    // or doubled.
    result.ignored = result.entries - static_cast<int64_t>(matches.size());
    if (matches.empty())
    {
        result.error = describe("no entry", fileName);
        return result;
    }
    if (matches.size() > 1)
    {
        result.error = describe("two entries of one name", fileName);
        return result;
    }
    const zip_int64_t index = matches.front();
    if (! isPlainEntryKind(z.get(), index, false))
    {
        result.error = describe("entry is not a regular file", fileName);
        return result;
    }
    // The one entry taken here is bounded by whichever of the entry and total limits is smaller.
    const int64_t limit = std::min(bounds.maximumEntrySize, bounds.maximumTotalSize);
    if (declaredSize(z.get(), index) > static_cast<uint64_t>(limit))
    {
        result.error = describe("entry larger than " + std::to_string(limit) + " bytes", fileName);
        return result;
    }

    const std::string destination = folder.getFullPathName().toStdString() + "/" + fileName;
    std::string temporary;
    const int out = makeTemporary(destination, temporary);
    if (out < 0)
    {
        // errno here is what mkostemp left inside makeTemporary.
        result.error = describe(std::string("cannot create file: ") + std::strerror(errno), fileName);
        return result;
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string error;
    bool ok = digest != nullptr && EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr) == 1;
    if (! ok)
        error = "cannot compute the digest";
    ok = ok && copyEntry(z.get(), index, out, limit, digest.get(), error).has_value();
    ::fchmod(out, 0644);
    // closeFile comes before && so the descriptor is closed even after a failed copy; its message
    // only fills an empty error.
    ok = closeFile(out, error) && ok;

    std::array<uint8_t, 32> actual {};
    unsigned int length = 0;
    // The digest must come out at exactly 32 bytes to be compared with expected.
    if (ok && (EVP_DigestFinal_ex(digest.get(), actual.data(), &length) != 1 || length != actual.size()))
    {
        ok = false;
        error = "cannot compute the digest";
    }
    if (ok && actual != expected)
    {
        ok = false;
        error = "does not match its SHA256 signature";
    }
    // Renaming replaces whatever the name held (a link included) without
    // writing through it.
    if (ok && ::rename(temporary.c_str(), destination.c_str()) != 0)
    {
        ok = false;
        error = std::string("cannot rename file: ") + std::strerror(errno);
    }
    // On any failure the temporary is removed and the destination name is left untouched.
    if (! ok)
    {
        ::unlink(temporary.c_str());
        result.error = describe(error, fileName);
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace tarn::app
