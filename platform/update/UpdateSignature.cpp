#include "platform/update/UpdateSignature.h"

#include "platform/update/UpdateKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace tarn::update
{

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
    return "unknown";
}

std::string UpdateVerifier::builtInPublicKey()
{
    return tarnUpdatePublicKeyPem;
}

SignatureCheck UpdateVerifier::check(const std::string& filePath, const std::string& signaturePath) const
{
    if (pem.find_first_not_of(" \t\r\n") == std::string::npos)
        return SignatureCheck::noKey;

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, &EVP_PKEY_free);
    if (key == nullptr)
        return SignatureCheck::badKey;

    std::ifstream sigIn(signaturePath, std::ios::binary);
    const std::vector<unsigned char> signature((std::istreambuf_iterator<char>(sigIn)), std::istreambuf_iterator<char>());
    if (signature.empty() || signature.size() > 16384)
        return SignatureCheck::noSignature;

    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx == nullptr || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return SignatureCheck::badKey;

    // Streamed: the archive may be large.
    std::ifstream in(filePath, std::ios::binary);
    if (! in)
        return SignatureCheck::invalid;
    std::vector<char> block(1 << 20);
    while (in)
    {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        const auto n = in.gcount();
        if (n > 0 && EVP_DigestVerifyUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1)
            return SignatureCheck::invalid;
    }
    if (in.bad())
        return SignatureCheck::invalid;
    return EVP_DigestVerifyFinal(ctx.get(), signature.data(), signature.size()) == 1 ? SignatureCheck::valid
                                                                                      : SignatureCheck::invalid;
}

} // namespace tarn::update
