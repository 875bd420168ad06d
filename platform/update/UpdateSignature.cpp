/*
 * Verifies an update archive's detached signature with OpenSSL. The PEM key is parsed, the
 * signature file is read under a size bound, and a SHA-256 DigestVerify runs over the archive
 * name, a line feed and the archive's bytes. Each failure stage returns its own SignatureCheck,
 * and describe() turns a result into log text.
 */
#include "platform/update/UpdateSignature.h"

#include "platform/update/UpdateKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tarn::update
{

namespace
{

// At most the bound plus one byte: a longer file is no signature.
std::vector<unsigned char> readSignature(const std::string& path)
{
    std::vector<unsigned char> bytes;
    // O_NOFOLLOW refuses a symbolic link as the file itself. An empty path or a failed open gives
    // an empty vector, which check() reports as noSignature.
    const int fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return bytes;
    // Reading one byte past the bound lets check() tell an oversized file apart: 16385 bytes read
    // means the file is too large.
    bytes.resize(UpdateVerifier::maximumSignatureSize + 1);
    size_t got = 0;
    while (got < bytes.size())
    {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or a read error ends the loop, keeping whatever was already read.
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return bytes;
}

} // namespace

const char* describe(SignatureCheck check)
{
    switch (check)
    {
        case SignatureCheck::valid: return "signature valid";
        case SignatureCheck::noKey: return "no update signing key is configured in this build";
        case SignatureCheck::badKey: return "the update signing key of this build cannot be read";
        case SignatureCheck::noSignature: return "the update has no signature";
        case SignatureCheck::invalid: return "the update's signature does not match";
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return "unknown";
}

std::string UpdateVerifier::builtInPublicKey()
{
    return tarnUpdatePublicKeyPem;
}

SignatureCheck UpdateVerifier::check(int archiveFile, std::string_view archiveName, const std::string& signaturePath) const
{
    // A key of only whitespace counts as no key, so an empty built-in key gives noKey, not badKey.
    if (pem.find_first_not_of(" \t\r\n") == std::string::npos)
        return SignatureCheck::noKey;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (key == nullptr)
        return SignatureCheck::badKey;

    const auto signature = readSignature(signaturePath);
    if (signature.empty() || signature.size() > maximumSignatureSize)
        return SignatureCheck::noSignature;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // A context that cannot be created or initialised with this key is reported as badKey.
    if (ctx == nullptr || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return SignatureCheck::badKey;

    const std::string head = std::string(archiveName) + "\n";
    // A negative descriptor gives invalid, but only after the key and the signature have passed
    // their checks.
    if (archiveFile < 0 || EVP_DigestVerifyUpdate(ctx.get(), head.data(), head.size()) != 1)
        return SignatureCheck::invalid;

    // Streamed from the start with positioned reads: the archive may be
    // large, and the descriptor's own position is left to the unpacking.
    std::vector<unsigned char> block(1 << 20);
    for (off_t at = 0;;)
    {
        const ssize_t n = ::pread(archiveFile, block.data(), block.size(), at);
        // An interrupted read is retried at the same offset.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return SignatureCheck::invalid;
        if (n == 0)
            break;
        if (EVP_DigestVerifyUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1)
            return SignatureCheck::invalid;
        at += n;
    }
    // The signature is compared against the digest of everything fed in. Any difference, including
    // a shortened archive, gives invalid.
    return EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1 ? SignatureCheck::valid
                                                                                      : SignatureCheck::invalid;
}

} // namespace tarn::update
