#include "app/downloads/DownloadAddresses.h"

#include "base/Text.h"

#include <cstdlib>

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
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
            || c == '.' || c == '~')
        {
            out += ch;
        }
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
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
