/*
 * Builds link and IPv4 entries from one getifaddrs walk. Packet-family entries become links, typed
 * from their hardware type and sysfs markers, and only plain Ethernet links get their media and
 * carrier read. IPv4 entries keep address and mask in network order. One datagram socket serves
 * every ethtool query of the walk and is closed, together with the address list, on each exit
 * path. The process-wide slot falls back to one static Linux provider.
 */
#include "platform/net/LinkProvider.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <net/if_arp.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::net
{

namespace
{


// Kernel interface names never hold '/', but they end up in sysfs paths.
bool safeName(const std::string& name)
{
    // It also refuses "." and "..", which would point at the sysfs class directory itself or its
    // parent.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string sysfsPath(const std::string& name, const char* leaf)
{
    return "/sys/class/net/" + name + "/" + leaf;
}

bool sysfsExists(const std::string& name, const char* leaf)
{
    struct stat st {};
    // An unsafe name counts as absent and is never passed to stat.
    return safeName(name) && stat(sysfsPath(name, leaf).c_str(), &st) == 0;
}

std::string sysfsDevtype(const std::string& name)
{
    if (!safeName(name))
        return {};
    std::ifstream in(sysfsPath(name, "uevent"));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("DEVTYPE=", 0) == 0)
            return line.substr(8);
    return {};
}

uint32_t linkType(const std::string& name, unsigned short hatype)
{
    if (hatype == ARPHRD_LOOPBACK)
        return linkTypeLoopback;
    if (hatype != ARPHRD_ETHER)
        return linkTypeOther;
    // Only Ethernet-framed links reach the sysfs checks. The directory markers are tested before
    // the uevent DEVTYPE.
    if (sysfsExists(name, "bridge"))
        return linkTypeBridge;
    if (sysfsExists(name, "bonding"))
        return linkTypeAggregate;
    const std::string devtype = sysfsDevtype(name);
    if (devtype == "vlan")
        return linkTypeVlan;
    if (devtype == "bridge")
        return linkTypeBridge;
    if (devtype == "bond")
        return linkTypeAggregate;
    // An Ethernet-framed link with no bridge, bond or VLAN marker is plain Ethernet, the only type
    // whose media list() queries.
    return linkTypeEthernet;
}

uint32_t subtypeForSpeed(uint32_t mbits)
{
    // Only these six speeds map to a subtype. 1000 gives 1000BASE-T whatever the card's medium,
    // and any other speed gives subtype::none.
    switch (mbits)
    {
    case 10:
        return subtype::t10;
    case 100:
        return subtype::tx100;
    case 1000:
        return subtype::t1000;
    case 2500:
        return subtype::t2500;
    case 5000:
        return subtype::t5000;
    case 10000:
        return subtype::t10g;
    default:
        return subtype::none;
    }
}

std::vector<uint32_t> supportedSubtypes(uint32_t supported)
{
    std::vector<uint32_t> out;
    // Half- and full-duplex bits fold into one subtype, and the result keeps this fixed order.
    if (supported & (SUPPORTED_10baseT_Half | SUPPORTED_10baseT_Full))
        out.push_back(subtype::t10);
    if (supported & (SUPPORTED_100baseT_Half | SUPPORTED_100baseT_Full))
        out.push_back(subtype::tx100);
    if (supported & (SUPPORTED_1000baseT_Half | SUPPORTED_1000baseT_Full))
        out.push_back(subtype::t1000);
    if (supported & SUPPORTED_1000baseKX_Full)
        out.push_back(subtype::cx1000);
    if (supported & SUPPORTED_2500baseX_Full)
        out.push_back(subtype::t2500);
    if (supported & SUPPORTED_10000baseT_Full)
        out.push_back(subtype::t10g);
    if (supported & (SUPPORTED_10000baseKX4_Full | SUPPORTED_10000baseKR_Full))
        out.push_back(subtype::cx4_10g);
    return out;
}

LinkMedia queryMedia(int sock, const std::string& name)
{
    LinkMedia media;
    // A wireless marker skips the ethtool query, leaving supported empty and activeSubtype at
    // none.
    if (sysfsExists(name, "wireless") || sysfsExists(name, "phy80211") || sysfsDevtype(name) == "wlan")
    {
        media.current = MediumType::wireless;
        media.activeType = MediumType::wireless;
    }
    else
    {
        // A card that cannot tell its media (virtual cards, mostly) stays an
        // Ethernet link of unknown medium.
        ethtool_cmd cmd {};
        cmd.cmd = ETHTOOL_GSET;
        ifreq req {};
        // At most IFNAMSIZ-1 bytes are copied into a zeroed request, so the name stays terminated.
        std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
        req.ifr_data = reinterpret_cast<char*>(&cmd);
        if (sock >= 0 && ioctl(sock, SIOCETHTOOL, &req) == 0)
        {
            media.supported = supportedSubtypes(cmd.supported);
            const uint32_t speed = ethtool_cmd_speed(&cmd);
            // A speed reported as unknown leaves activeSubtype at none.
            if (speed != static_cast<uint32_t>(SPEED_UNKNOWN))
                media.activeSubtype = subtypeForSpeed(speed);
        }
    }
    if (safeName(name))
    {
        std::ifstream in(sysfsPath(name, "carrier"));
        int carrier = -1;
        // If the carrier file cannot be read, statusValid stays false. Any value other than 1
        // counts as inactive.
        if (in >> carrier)
        {
            media.statusValid = true;
            media.statusActive = carrier == 1;
        }
    }
    return media;
}

} // namespace

int LinuxLinkProvider::list(std::vector<LinkEntry>& links, std::vector<Ipv4Entry>& ipv4)
{
    links.clear();
    ipv4.clear();
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return errno != 0 ? errno : EIO;
    // Close-on-exec: a child the program starts must not inherit it.
    const int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
    {
        const int err = errno;
        freeifaddrs(all);
        return err;
    }
    // Any exception in the walk, such as a failed allocation, frees both resources and is reported
    // as ENOMEM.
    try
    {
        for (const ifaddrs* a = all; a != nullptr; a = a->ifa_next)
        {
            if (a->ifa_addr == nullptr || a->ifa_name == nullptr)
                continue;
            if (a->ifa_addr->sa_family == AF_PACKET)
            {
                // For AF_PACKET entries, getifaddrs carries a sockaddr_ll holding the hardware
                // type, hardware address and index.
                const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
                LinkEntry e;
                e.name = a->ifa_name;
                e.type = linkType(e.name, ll->sll_hatype);
                e.flags = a->ifa_flags;
                // Only a six-byte hardware address is copied; any other length leaves the MAC
                // zeroed.
                if (ll->sll_halen == e.mac.size())
                    std::memcpy(e.mac.data(), ll->sll_addr, e.mac.size());
                // A non-positive index becomes 0, the entry's value for none.
                e.index = ll->sll_ifindex > 0 ? static_cast<uint32_t>(ll->sll_ifindex) : 0;
                e.visible = true;
                if (e.type == linkTypeEthernet)
                    e.media = queryMedia(sock, e.name);
                links.push_back(std::move(e));
            }
            else if (a->ifa_addr->sa_family == AF_INET)
            {
                Ipv4Entry e;
                e.name = a->ifa_name;
                e.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
                if (a->ifa_netmask != nullptr)
                    e.netmask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr;
                ipv4.push_back(std::move(e));
            }
        }
    }
    catch (...)
    {
        close(sock);
        freeifaddrs(all);
        return ENOMEM;
    }
    close(sock);
    freeifaddrs(all);
    return 0;
}

uint32_t LinuxLinkProvider::indexForName(const std::string& name)
{
    // if_nametoindex returns 0 for an unknown name, which matches the interface's rule.
    return if_nametoindex(name.c_str());
}

namespace
{
LinkProvider& hostLinks()
{
    static LinuxLinkProvider host;
    return host;
}
tarn::ServiceSlot<LinkProvider> slot{hostLinks};
} // namespace

tarn::ServiceSlot<LinkProvider>& linkProviderSlot() { return slot; }

LinkProvider& linkProvider() { return slot.get(); }

void setLinkProvider(LinkProvider* replacement) { slot.exchange(replacement); }

} // namespace tarn::net
