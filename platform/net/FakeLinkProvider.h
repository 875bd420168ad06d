#pragma once

// A provider whose links and addresses a test writes directly.

#include "platform/net/LinkProvider.h"

#include <map>

namespace tarn::net
{

class FakeLinkProvider final : public LinkProvider
{
public:
    std::vector<LinkEntry> links;
    std::vector<Ipv4Entry> ipv4;
    // errno that list() fails with; 0 lists normally.
    int listError = 0;
    // Answers of indexForName.
    std::map<std::string, uint32_t> indexes;
    int listCalls = 0;

    int list(std::vector<LinkEntry>& outLinks, std::vector<Ipv4Entry>& outIpv4) override;
    uint32_t indexForName(const std::string& name) override;

    // Adds a link and returns it for further changes.
    LinkEntry& addLink(const std::string& name, uint32_t type, uint32_t flags, uint32_t index,
                       std::array<uint8_t, 6> mac = {});
    // Adds an Ethernet link whose media report a wired medium of the given
    // supported and active subtypes, with the link status given.
    LinkEntry& addEthernet(const std::string& name, uint32_t index, std::vector<uint32_t> supported,
                           uint32_t activeSubtype, bool active = true);
    // Adds an IPv4 entry from dotted texts.
    void addIpv4(const std::string& name, const char* address, const char* netmask);
};

} // namespace tarn::net
