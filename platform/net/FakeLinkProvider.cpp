/*
 * Hands back the links and IPv4 entries a test stored, counts list() calls and can fail with a
 * chosen errno. The add helpers build entries and append them.
 */
#include "platform/net/FakeLinkProvider.h"

#include <arpa/inet.h>
#include <net/if.h>

namespace tarn::net
{

int FakeLinkProvider::list(std::vector<LinkEntry>& outLinks, std::vector<Ipv4Entry>& outIpv4)
{
    // The call is counted even when it fails, so a test sees every attempt.
    ++listCalls;
    if (listError != 0)
        return listError;
    outLinks = links;
    outIpv4 = ipv4;
    return 0;
}

uint32_t FakeLinkProvider::indexForName(const std::string& name)
{
    const auto it = indexes.find(name);
    // A name missing from the map answers 0, as an unknown name does.
    return it != indexes.end() ? it->second : 0;
}

LinkEntry& FakeLinkProvider::addLink(const std::string& name, uint32_t type, uint32_t flags, uint32_t index,
                                     std::array<uint8_t, 6> mac)
{
    LinkEntry e;
    e.name = name;
    e.type = type;
    e.flags = flags;
    e.index = index;
    e.mac = mac;
    links.push_back(e);
    // The reference points into the vector and stays valid only until the next link is added.
    return links.back();
}

LinkEntry& FakeLinkProvider::addEthernet(const std::string& name, uint32_t index, std::vector<uint32_t> supported,
                                         uint32_t activeSubtype, bool active)
{
    LinkEntry& e = addLink(name, linkTypeEthernet, IFF_UP | IFF_RUNNING | IFF_BROADCAST | IFF_MULTICAST, index,
                           { 0x02, 0, 0, 0, 0, static_cast<uint8_t>(index) });
    e.media.current = MediumType::ethernet;
    e.media.activeType = MediumType::ethernet;
    e.media.activeSubtype = activeSubtype;
    e.media.supported = std::move(supported);
    e.media.statusValid = true;
    e.media.statusActive = active;
    return e;
}

void FakeLinkProvider::addIpv4(const std::string& name, const char* address, const char* netmask)
{
    Ipv4Entry e;
    e.name = name;
    // The address is stored in network order, as Ipv4Entry expects.
    inet_pton(AF_INET, address, &e.address);
    inet_pton(AF_INET, netmask, &e.netmask);
    ipv4.push_back(e);
}

} // namespace tarn::net
