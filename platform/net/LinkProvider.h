#pragma once

// Link-level view of the host's network interfaces, for the Weft library's
// interface list: what Linux does not give in one place (link types such as
// VLAN, aggregate and bridge, the media of a link, and whether a link is
// hidden). The library's kind rules run on top of these entries.

#include "base/Service.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarn::net
{

// Interface types, numbered as link-level interface types are.
enum LinkType : uint32_t
{
    linkTypeOther = 1,
    linkTypeEthernet = 6,
    linkTypeLoopback = 24,
    linkTypeVlan = 135,
    linkTypeAggregate = 136,
    linkTypeBridge = 209
};

enum class MediumType
{
    ethernet,
    wireless,
    other
};

// Ethernet media subtypes. Their numbers key the library's speed table.
namespace subtype
{
constexpr uint32_t none = 0;
constexpr uint32_t t10 = 3;       // 10BASE-T
constexpr uint32_t tx100 = 6;     // 100BASE-TX
constexpr uint32_t sx1000 = 11;   // 1000BASE-SX
constexpr uint32_t cx1000 = 15;   // 1000BASE-CX
constexpr uint32_t t1000 = 16;    // 1000BASE-T
constexpr uint32_t sr10g = 18;    // 10GBASE-SR
constexpr uint32_t lr10g = 19;    // 10GBASE-LR
constexpr uint32_t cx4_10g = 20;  // 10GBASE-CX4
constexpr uint32_t t10g = 21;     // 10GBASE-T
constexpr uint32_t t2500 = 22;    // 2.5GBASE-T
constexpr uint32_t t5000 = 23;    // 5GBASE-T
} // namespace subtype

struct LinkMedia
{
    // errno of a media query that failed; 0 when the media below are valid.
    int error = 0;
    // Network type of the current medium.
    MediumType current = MediumType::ethernet;
    // The active medium: its network type and, for Ethernet, its subtype
    // (subtype::none when the speed is not known).
    MediumType activeType = MediumType::ethernet;
    uint32_t activeSubtype = subtype::none;
    // Ethernet subtypes the link supports (empty when not known).
    std::vector<uint32_t> supported;
    // Link status, when the link reports one.
    bool statusValid = false;
    bool statusActive = false;
};

struct LinkEntry
{
    std::string name;
    uint32_t type = linkTypeOther;
    // Interface flags (IFF_UP, IFF_RUNNING, IFF_LOOPBACK, IFF_MULTICAST ...).
    uint32_t flags = 0;
    std::array<uint8_t, 6> mac {};
    // Link-level index; 0 when the link gives none.
    uint32_t index = 0;
    // False for links the system keeps hidden from the user.
    bool visible = true;
    // Queried for Ethernet links only.
    LinkMedia media;
};

struct Ipv4Entry
{
    std::string name;
    uint32_t address = 0; // network order
    uint32_t netmask = 0; // network order
};

class LinkProvider
{
public:
    virtual ~LinkProvider() = default;
    // Fills links and IPv4 entries in the system's order. Returns 0, or the
    // errno of a failure that prevents any listing.
    virtual int list(std::vector<LinkEntry>& links, std::vector<Ipv4Entry>& ipv4) = 0;
    // The system's index for a name, 0 when unknown.
    virtual uint32_t indexForName(const std::string& name) = 0;
};

// The host's links through getifaddrs, ethtool and sysfs. Every link is
// visible; a link whose media cannot be queried (a virtual card) is an
// Ethernet link of unknown medium rather than a failure.
class LinuxLinkProvider final : public LinkProvider
{
public:
    int list(std::vector<LinkEntry>& links, std::vector<Ipv4Entry>& ipv4) override;
    uint32_t indexForName(const std::string& name) override;
};

// The process-wide provider; the Linux one unless a test installed another.
tarn::ServiceSlot<LinkProvider>& linkProviderSlot();
LinkProvider& linkProvider();
// Installs a provider (nullptr restores the Linux one). The caller keeps ownership.
void setLinkProvider(LinkProvider* replacement);

// Installs a provider for the life of a scope, then restores the previous one.
class ScopedLinkProvider : public tarn::ScopedService<LinkProvider>
{
public:
    explicit ScopedLinkProvider(LinkProvider& p) : tarn::ScopedService<LinkProvider>(linkProviderSlot(), p) {}
};

} // namespace tarn::net
