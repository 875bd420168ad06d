#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarn::app
{

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 of a file's contents, read in blocks (never whole into memory).
// Nothing when the file cannot be opened or read to its end: a missing file
// must not pass for one whose digest is all zeros.
std::optional<Sha256Digest> sha256OfFile(const std::string& path);

// SHA-256 of bytes already in memory; nothing when the digest fails.
std::optional<Sha256Digest> sha256OfBytes(std::span<const uint8_t> bytes);

} // namespace tarn::app
