#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarn::update
{

enum class SignatureCheck
{
    valid,      // the signature is the key's over the name and the file
    noKey,      // no public key is configured: nothing can be trusted
    badKey,     // the configured key cannot be read
    noSignature,// the signature file is missing, empty or larger than a signature can be
    invalid     // the signature does not match, or the file cannot be read
};

// Why a check failed, for the log.
const char* describe(SignatureCheck check);

// Checks a detached signature of an update archive against a PEM public key.
// The signed message is the archive's file name, a line feed, then the
// archive's bytes, so that a release cannot be served under another
// version's name:
//   { echo "$name"; cat "$name"; } | openssl dgst -sha256 -sign key.pem -out "$name.sig"
class UpdateVerifier
{
public:
    // A signature file larger than this is not read.
    static constexpr size_t maximumSignatureSize = 16384;

    // The key that was given to the build (empty when none was).
    static std::string builtInPublicKey();

    explicit UpdateVerifier(std::string publicKeyPem = builtInPublicKey()) : pem(std::move(publicKeyPem)) {}

    // Reads the open archive from its start, so the bytes checked are the
    // bytes of that open file; the caller unpacks from the same descriptor.
    SignatureCheck check(int archiveFile, std::string_view archiveName, const std::string& signaturePath) const;

private:
    std::string pem;
};

} // namespace tarn::update
