#include "app/downloads/ZipExtract.h"

#include "base/Text.h"

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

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

std::string describe(const std::string& what, std::string_view name)
{
    return what + " [" + tarn::printableBytes(name).toStdString() + "]";
}

// Regular file or folder, by the Unix mode the archive records; archives
// written elsewhere carry no mode and count as regular.
bool isPlainEntryKind(zip_t* z, zip_uint64_t index, bool folderEntry)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
        return false;
    if (opsys != ZIP_OPSYS_UNIX)
        return true;
    const mode_t type = (attributes >> 16) & S_IFMT;
    if (type == 0)
        return true;
    return folderEntry ? type == S_IFDIR : type == S_IFREG;
}

bool executableEntry(zip_t* z, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    return zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX
           && ((attributes >> 16) & 0100) != 0;
}

// Writes one entry to a temporary file beside its destination, then renames
// it into place (without replacing anything unless the rules allow it).
bool writeEntry(zip_t* z, zip_uint64_t index, const std::string& destination, bool replaceExisting,
                std::string& error)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> in(zip_fopen_index(z, index, 0));
    if (in == nullptr)
    {
        error = "cannot read entry";
        return false;
    }

    std::string temporary = destination + ".partXXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
    {
        error = "cannot create file";
        return false;
    }

    char block[65536];
    bool ok = true;
    for (;;)
    {
        const zip_int64_t n = zip_fread(in.get(), block, sizeof block);
        if (n < 0)
        {
            ok = false;
            error = "damaged entry";
            break;
        }
        if (n == 0)
            break;
        for (zip_int64_t done = 0; ok && done < n;)
        {
            const ssize_t w = ::write(fd, block + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                ok = false;
                error = "cannot write file";
            }
            else
            {
                done += w;
            }
        }
        if (! ok)
            break;
    }
    ::fchmod(fd, executableEntry(z, index) ? 0755 : 0644);
    if (::close(fd) != 0 && ok)
    {
        ok = false;
        error = "cannot write file";
    }

    if (ok)
    {
        if (replaceExisting)
            ok = ::rename(temporary.c_str(), destination.c_str()) == 0;
        else
            ok = ::link(temporary.c_str(), destination.c_str()) == 0; // fails on an existing name
        if (! ok)
            error = replaceExisting ? "cannot rename file" : "file exists";
    }
    ::unlink(temporary.c_str());
    return ok;
}

} // namespace

bool isSafeEntryName(std::string_view name, bool allowSubfolders)
{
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
        if (part.empty() || part == "." || part == "..")
            return false;
        for (const char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '\\')
                return false;
        ++parts;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    const bool folderEntry = name.back() == '/';
    return allowSubfolders || (parts == 1 && ! folderEntry);
}

ExtractResult extractZip(const std::string& archivePath, const juce::File& folder, const ExtractRules& rules)
{
    ExtractResult result;
    int openError = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_open(archivePath.c_str(), ZIP_RDONLY, &openError));
    if (z == nullptr)
    {
        result.error = "not a ZIP archive";
        return result;
    }

    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    result.entries = count < 0 ? 0 : count;

    // Every entry is judged before the first byte is written.
    std::set<std::string> seen;
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* raw = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        const std::string name = raw != nullptr ? raw : "";
        const bool folderEntry = ! name.empty() && name.back() == '/';
        if (! isSafeEntryName(name, rules.allowSubfolders))
        {
            result.error = describe("unsafe entry name", name);
            return result;
        }
        if (! isPlainEntryKind(z.get(), static_cast<zip_uint64_t>(i), folderEntry))
        {
            result.error = describe("entry is not a regular file", name);
            return result;
        }
        const std::string key = folderEntry ? name.substr(0, name.size() - 1) : name;
        if (! seen.insert(key).second)
        {
            result.error = describe("two entries of one name", name);
            return result;
        }
        if (rules.reservedNames.count(key) != 0)
        {
            result.error = describe("entry name reserved", name);
            return result;
        }
    }

    const std::string base = folder.getFullPathName().toStdString();
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const std::string name = zip_get_name(z.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        const std::string destination = base + "/" + name;
        if (name.back() == '/')
        {
            if (::mkdir(destination.c_str(), 0700) != 0 && errno != EEXIST)
            {
                result.error = describe("cannot create folder", name);
                return result;
            }
            continue;
        }
        // Parent folders of an entry without its own folder entry.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            ::mkdir((base + "/" + name.substr(0, slash)).c_str(), 0700);

        std::string error;
        if (! writeEntry(z.get(), static_cast<zip_uint64_t>(i), destination, rules.replaceExisting, error))
        {
            result.error = describe(error, name);
            return result;
        }
        result.files.push_back(name);
    }
    result.ok = true;
    return result;
}

} // namespace tarn::app
