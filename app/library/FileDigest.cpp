/*
 * Hashes a firmware file with SHA-256, and optionally keeps its bytes, by opening it once without
 * following a link or blocking, checking by fstat that it is a regular file within the bound, then
 * reading it in 1 MiB blocks into one digest. FirmwareFileReader's digest and load both go through
 * read, which reuses the reader's block from call to call. FileLoadThread runs load on a worker
 * that passes it a stop token. sha256OfFile reduces any unfinished read to nothing, and
 * sha256OfBytes hashes memory with a single EVP call.
 */
#include "app/library/FileDigest.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace tarn::app
{

namespace
{

// 1 << 20 is 1048576 bytes per read call.
constexpr size_t blockSize = size_t { 1 } << 20;

// Closes the descriptor on every return path out of read.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

juce::String describe(FileReadEnd end, int64_t maximum)
{
    switch (end)
    {
        case FileReadEnd::read: return "was read";
        case FileReadEnd::cannotOpen: return "cannot be opened";
        case FileReadEnd::notRegularFile: return "is not a regular file";
        case FileReadEnd::tooLarge: return "is larger than " + juce::String(maximum) + " bytes";
        case FileReadEnd::cannotRead: return "cannot be read";
        case FileReadEnd::stopped: return "was not read to its end";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}

FileRead FirmwareFileReader::read(const std::string& path, bool keep, const std::stop_token& stop, int64_t maximum)
{
    FileRead result;
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file.fd < 0)
    {
        // The name is a link (O_NOFOLLOW refuses it as ELOOP).
        result.end = errno == ELOOP ? FileReadEnd::notRegularFile : FileReadEnd::cannotOpen;
        return result;
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
    {
        result.end = FileReadEnd::cannotRead;
        return result;
    }
    if (! S_ISREG(st.st_mode))
    {
        result.end = FileReadEnd::notRegularFile;
        return result;
    }
    // A first check by fstat's size; the loop counts again, since the file may grow after this.
    if (st.st_size > maximum)
    {
        result.end = FileReadEnd::tooLarge;
        return result;
    }

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    {
        result.end = FileReadEnd::cannotRead;
        return result;
    }
    // Allocated once per reader, so a reader hashing many files makes the block only once.
    if (block == nullptr)
        block.reset(new unsigned char[blockSize]);
    if (keep)
        result.bytes.ensureSize(static_cast<size_t>(st.st_size));
    int64_t total = 0;
    for (;;)
    {
        // Checked before each block, so a stop waits for at most one 1 MiB read; kept bytes are
        // dropped so a partial file is never returned.
        if (stop.stop_requested())
        {
            result.end = FileReadEnd::stopped;
            result.bytes.reset();
            return result;
        }
        const ssize_t n = ::read(file.fd, block.get(), blockSize);
        // An interrupted read is retried without counting anything.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
        {
            result.end = FileReadEnd::cannotRead;
            result.bytes.reset();
            return result;
        }
        if (n == 0)
            break;
        total += n;
        // Counted before hashing or copying: with a bound of 64 MiB, a file grown to 64 MiB plus 1
        // byte fails on the block that crosses it.
        if (total > maximum)
        {
            result.end = FileReadEnd::tooLarge;
            result.bytes.reset();
            return result;
        }
        if (EVP_DigestUpdate(ctx.get(), block.get(), static_cast<size_t>(n)) != 1)
        {
            result.end = FileReadEnd::cannotRead;
            result.bytes.reset();
            return result;
        }
        if (keep)
        {
            if (result.bytes.getSize() < static_cast<size_t>(total))
                result.bytes.setSize(static_cast<size_t>(total)); // the file grew since fstat
            // Each block lands just after the bytes already kept, at offset total - n.
            std::memcpy(static_cast<char*>(result.bytes.getData()) + (total - n), block.get(), static_cast<size_t>(n));
        }
    }
    unsigned int length = 0;
    // The length must be exactly 32, so a shorter digest is never returned.
    if (EVP_DigestFinal_ex(ctx.get(), result.digest.data(), &length) != 1 || length != result.digest.size())
    {
        result.end = FileReadEnd::cannotRead;
        result.bytes.reset();
        return result;
    }
    if (keep)
        result.bytes.setSize(static_cast<size_t>(total)); // a file that shrank since fstat
    result.end = FileReadEnd::read;
    return result;
}

// Each run makes a fresh reader, whose block lives only as long as that load.
FileLoadThread::FileLoadThread(std::string path)
    : Worker([file = std::move(path)](std::stop_token stop) { return FirmwareFileReader().load(file, stop); })
{
}

std::optional<Sha256Digest> sha256OfFile(const std::string& path)
{
    FirmwareFileReader reader;
    const auto read = reader.digest(path);
    if (! read.ok())
        return std::nullopt;
    return read.digest;
}

std::optional<Sha256Digest> sha256OfBytes(std::span<const uint8_t> bytes)
{
    Sha256Digest digest {};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != digest.size())
        return std::nullopt;
    return digest;
}

} // namespace tarn::app
