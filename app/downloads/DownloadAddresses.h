#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarn::app
{

// The server folder every request address starts with: the environment
// variable TARN_FIRMWARE_BASE_ADDRESS when it holds an http or https
// address in UTF-8, otherwise the build's setting. Always ends in "/".
std::string firmwareBaseAddress();
// The same rule for a value of that variable (nullptr: unset).
std::string firmwareBaseAddress(const char* overrideValue);

// The same check for a given value: nothing when it is not usable.
std::optional<std::string> baseAddressFrom(std::string_view value);

// Percent-encodes everything but the unreserved characters.
std::string urlEncode(std::string_view text);

// base + "TarnFirmware.xml?OS='<OS text>'", the query encoded.
std::string catalogueAddress(const std::string& base, std::string_view operatingSystemText);
// base + archive + "?SN=" + the row's serial-number label ("-" when it has none).
std::string firmwareAddress(const std::string& base, std::string_view archiveName, std::string_view serialLabel);
// "TarnFirmware.Linux.<version>.zip"
std::string applicationArchiveName(std::string_view versionText);
std::string applicationAddress(const std::string& base, std::string_view versionText);

} // namespace tarn::app
