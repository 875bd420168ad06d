#pragma once

#include <string>

namespace tarn::update
{

enum class SignatureCheck
{
    valid,      // the signature is the key's over the file
    noKey,      // no public key is configured: nothing can be trusted
    badKey,     // the configured key cannot be read
    noSignature,// the signature file is missing or empty
    invalid     // the signature does not match the file, or the file cannot be read
};

// Why a check failed, for the log.
const char* describe(SignatureCheck check);

// Checks a detached signature (SHA-256 with the key's algorithm, as
// "openssl dgst -sha256 -sign" writes it) of a file against a PEM public key.
class UpdateVerifier
{
public:
    // The key that was given to the build (empty when none was).
    static std::string builtInPublicKey();

    explicit UpdateVerifier(std::string publicKeyPem = builtInPublicKey()) : pem(std::move(publicKeyPem)) {}

    SignatureCheck check(const std::string& filePath, const std::string& signaturePath) const;

private:
    std::string pem;
};

} // namespace tarn::update
