#include "app/downloads/DownloadAddresses.h"

#include "base/Text.h"

#include <curl/curl.h>

#include <cstdlib>
#include <limits>
#include <memory>

#ifndef TARN_DEFAULT_FIRMWARE_BASE_ADDRESS
#define TARN_DEFAULT_FIRMWARE_BASE_ADDRESS "https://downloads.tarn.example/firmware/"
#endif

namespace tarn::app
{

std::optional<std::string> baseAddressFrom(std::string_view value)
{
    if (! tarn::isValidUtf8(value))
        return std::nullopt;
    const bool https = value.rfind("https://", 0) == 0;
    const bool http = value.rfind("http://", 0) == 0;
    const size_t hostStart = https ? 8 : 7;
    if ((! https && ! http) || value.size() <= hostStart || value[hostStart] == '/')
        return std::nullopt;
    for (const char c : value)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '?' || c == '#')
            return std::nullopt;
    std::string address(value);
    if (address.back() != '/')
        address += '/';
    return address;
}

std::string firmwareBaseAddress() { return firmwareBaseAddress(std::getenv("TARN_FIRMWARE_BASE_ADDRESS")); }

std::string firmwareBaseAddress(const char* overrideValue)
{
    if (overrideValue != nullptr)
        if (auto address = baseAddressFrom(overrideValue))
            return *address;
    return *baseAddressFrom(TARN_DEFAULT_FIRMWARE_BASE_ADDRESS);
}

std::string urlEncode(std::string_view text)
{
    // No handle: the escape needs none. A length of 0 would make it measure
    // the text up to a NUL, which a view need not have. Every text here is a
    // short name; one too long for the call's length, or an allocation that
    // fails, gives an empty text rather than a request for a wrong name.
    if (text.empty() || text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return {};
    const std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
    return escaped != nullptr ? std::string(escaped.get()) : std::string();
}

std::string catalogueAddress(const std::string& base, std::string_view operatingSystemText)
{
    return base + "TarnFirmware.xml?OS=" + urlEncode("'" + std::string(operatingSystemText) + "'");
}

std::string firmwareAddress(const std::string& base, std::string_view archiveName, std::string_view serialLabel)
{
    return base + urlEncode(archiveName) + "?SN=" + urlEncode(serialLabel.empty() ? "-" : serialLabel);
}

std::string applicationArchiveName(std::string_view versionText)
{
    return "TarnFirmware.Linux." + std::string(versionText) + ".zip";
}

std::string applicationAddress(const std::string& base, std::string_view versionText)
{
    return base + urlEncode(applicationArchiveName(versionText));
}

} // namespace tarn::app
