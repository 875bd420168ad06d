/*
 * Takes one snapshot of the host's links and IPv4 addresses from the platform link provider and
 * keeps the link types that can carry a device network. It classifies each kept link by its media
 * into a kind, a speed and a link state. The results are copied into a calloc'd array of C records
 * that the caller releases with aud_interface_list_free. Each lookup function below takes a fresh
 * snapshot through withList, searches it and frees it, so no state is shared between calls.
 */
#include "weft/aud_interface.h"

#include "platform/net/LinkProvider.h"
#include "weft/aud_env.h"
#include "weft/aud_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <net/if.h>

namespace
{

using tarn::net::LinkEntry;
using tarn::net::MediumType;

// The address of a host-internal link that never leads to a device network.
const uint8_t internalBridgeMac[6] = { 0xac, 0xde, 0x48, 0x00, 0x11, 0x22 };

// Maps a medium subtype to Mbit/s by indexing the table: subtype 16 gives 1000 and 22 gives 2500,
// while 0 to 2 and anything past 23 give 0.
uint32_t speedForSubtype(uint32_t subtype)
{
    static const uint32_t speeds[] = {
        0, 0, 0,                       // 0-2
        10, 10, 10,                    // 3-5: 10BASE-T, -2, -5
        100, 100, 100, 100, 100,       // 6-10: 100BASE-TX, -FX, -T4, -VG, -T2
        1000,                          // 11: 1000BASE-SX
        10, 10,                        // 12-13: 10BASE-STP, -FL
        1000, 1000, 1000,              // 14-16: 1000BASE-LX, -CX, -T
        1,                             // 17: HomePNA 1
        10000, 10000, 10000, 10000,    // 18-21: 10GBASE-SR, -LR, -CX4, -T
        2500, 5000,                    // 22-23: 2.5GBASE-T, 5GBASE-T
    };
    return subtype < sizeof speeds / sizeof speeds[0] ? speeds[subtype] : 0;
}

// Ethernet links pass only when visible, while loopback, VLAN, aggregate and bridge links always
// pass. Every other link type is dropped before its media is read.
bool isCandidate(const LinkEntry& e)
{
    switch (e.type)
    {
    case tarn::net::linkTypeEthernet:
        return e.visible;
    case tarn::net::linkTypeLoopback:
    case tarn::net::linkTypeVlan:
    case tarn::net::linkTypeAggregate:
    case tarn::net::linkTypeBridge:
        return true;
    default:
        return false;
    }
}

// Compares only as many characters as the prefix has, so a name shorter than the prefix never
// matches.
bool startsWith(const std::string& s, const char* prefix)
{
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

struct Decision
{
    uint32_t kind = AUD_INTERFACE_KIND_UNUSABLE;
    uint32_t speed = 0;
    bool active = false;
};

// The kind rules. Returns false when the media could not be read.
bool decide(const LinkEntry& e, Decision& d)
{
    // Checks run in a fixed order: loopback first, then any non-Ethernet candidate as an
    // always-active OTHER, then the host-internal address, and only then the media. So a media
    // read error can drop only an Ethernet link.
    if (e.type == tarn::net::linkTypeLoopback)
    {
        d = { AUD_INTERFACE_KIND_LOOPBACK, 0, true };
        return true;
    }
    if (e.type != tarn::net::linkTypeEthernet)
    {
        d = { AUD_INTERFACE_KIND_OTHER, 0, true };
        return true;
    }
    if (std::memcmp(e.mac.data(), internalBridgeMac, sizeof internalBridgeMac) == 0)
    {
        d = { AUD_INTERFACE_KIND_UNUSABLE, 0, false };
        return true;
    }
    const tarn::net::LinkMedia& m = e.media;
    // A false return makes listInterfaces log a warning and leave the link out.
    if (m.error != 0)
        return false;
    if (m.current == MediumType::wireless)
    {
        if (startsWith(e.name, "awd") || startsWith(e.name, "p2p"))
            d = { AUD_INTERFACE_KIND_UNUSABLE, 0, false };
        else
            d = { AUD_INTERFACE_KIND_WIRELESS, 0, true };
        return true;
    }
    if (m.current != MediumType::ethernet)
    {
        d = { AUD_INTERFACE_KIND_UNUSABLE, 0, false };
        return true;
    }
    // The link is Ethernet-kind when any supported subtype lies in 3 to 23, the range with a
    // nonzero speed in the table; otherwise it stays OTHER.
    d.kind = AUD_INTERFACE_KIND_OTHER;
    for (uint32_t s : m.supported)
        if (s >= 3 && s <= 23)
            d.kind = AUD_INTERFACE_KIND_ETHERNET;
    if (m.activeType == MediumType::ethernet)
    {
        d.speed = speedForSubtype(m.activeSubtype);
        // A valid status decides the state; without one, a known speed counts as active. For
        // example, active subtype 16 with no status gives 1000 and active, while subtype 0 gives 0
        // and inactive.
        d.active = m.statusValid ? m.statusActive : d.speed != 0;
    }
    else
    {
        d.speed = 0;
        d.active = false;
    }
    return true;
}

void fill(aud_interface_t& rec, const LinkEntry& e, const Decision& d,
          const std::vector<tarn::net::Ipv4Entry>& ipv4, tarn::net::LinkProvider& provider)
{
    // Zero-filling first keeps the name terminated after at most 63 copied characters, and leaves
    // address and netmask zero-filled when no IPv4 entry matches.
    std::memset(&rec, 0, sizeof rec);
    std::strncpy(rec.name, e.name.c_str(), sizeof rec.name - 1);
    rec.kind = d.kind;
    rec.speed = d.speed;
    rec.loopback = (e.flags & IFF_LOOPBACK) != 0 ? 1 : 0;
    rec.multicast = (e.flags & IFF_MULTICAST) != 0 ? 1 : 0;
    std::memcpy(rec.mac, e.mac.data(), sizeof rec.mac);
    rec.index = e.index != 0 ? e.index : provider.indexForName(e.name);
    // Up only when decide found the link active and its flags say both up and running.
    rec.link_up = d.active && (e.flags & IFF_UP) != 0 && (e.flags & IFF_RUNNING) != 0 ? 1 : 0;
    for (const auto& a : ipv4)
    {
        // Names are compared in their first 63 characters, the part the record keeps. Only the
        // first matching IPv4 entry is used, with port 0.
        if (a.name.compare(0, sizeof rec.name - 1, e.name, 0, sizeof rec.name - 1) == 0)
        {
            aud_sockaddr_init_inet(&rec.address, a.address, 0);
            aud_sockaddr_init_inet(&rec.netmask, a.netmask, 0);
            break;
        }
    }
}

aud_error_t listInterfaces(aud_env_t* env, aud_interface_t** list, unsigned* count)
{
    tarn::net::LinkProvider& provider = tarn::net::linkProvider();
    std::vector<LinkEntry> links;
    std::vector<tarn::net::Ipv4Entry> ipv4;
    const int err = provider.list(links, ipv4);
    if (err != 0)
        return aud_error_from_errno(err);

    // Pointers into links stay valid because links is not changed after the provider call.
    std::vector<const LinkEntry*> candidates;
    for (const LinkEntry& e : links)
    {
        // The cap counts candidates before any media check, so links that decide drops later still
        // use up places.
        if (candidates.size() == AUD_INTERFACE_LIST_MAX)
            break;
        if (isCandidate(e))
            candidates.push_back(&e);
    }
    if (candidates.empty())
        return AUD_SUCCESS;

    // Sized for every candidate; kept may end lower, and the unused tail stays zeroed.
    auto* records = static_cast<aud_interface_t*>(std::calloc(candidates.size(), sizeof(aud_interface_t)));
    if (records == nullptr)
        return AUD_ERR_NOMEMORY;
    unsigned kept = 0;
    for (const LinkEntry* e : candidates)
    {
        Decision d;
        if (!decide(*e, d))
        {
            const aud_error_t mediaErr = aud_error_from_errno(e->media.error);
            aud_log_printf(env != nullptr ? env->log : nullptr, AUD_LOG_WARNING,
                           "%s: couldn't get media interface properties for '%s': %s (%d)",
                           "aud_interface_list_with_env", e->name.c_str(), aud_error_description(mediaErr),
                           mediaErr);
            continue;
        }
        fill(records[kept++], *e, d, ipv4, provider);
    }
    // When no record is kept, the array is freed and an empty result is returned.
    if (kept == 0)
    {
        std::free(records);
        return AUD_SUCCESS;
    }
    *list = records;
    *count = kept;
    return AUD_SUCCESS;
}

// Lists, runs `use` on the snapshot and frees it.
template <typename Use>
aud_error_t withList(Use use)
{
    // The snapshot lives only for the call to use and is freed even when use fails.
    aud_interface_t* list = nullptr;
    unsigned count = 0;
    const aud_error_t err = aud_interface_list(&list, &count);
    if (err != AUD_SUCCESS)
        return err;
    const aud_error_t result = use(list, count);
    aud_interface_list_free(list);
    return result;
}

} // namespace

aud_error_t aud_interface_list_with_env(aud_env_t* env, aud_interface_t** list, unsigned* count)
{
    // Setting the outputs before any work keeps them null and 0 on every failure; any exception
    // thrown while listing is reported as NOMEMORY.
    if (list == nullptr || count == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    *list = nullptr;
    *count = 0;
    try
    {
        return listInterfaces(env, list, count);
    }
    catch (...)
    {
        return AUD_ERR_NOMEMORY;
    }
}

aud_error_t aud_interface_list(aud_interface_t** list, unsigned* count)
{
    return aud_interface_list_with_env(nullptr, list, count);
}

void aud_interface_list_free(aud_interface_t* list)
{
    std::free(list);
}

// Looks for the first link with exactly this name; a listing error or an exception gives 0, the
// same as an unknown name.
int aud_interface_is_visible(const char* name)
{
    if (name == nullptr)
        return 0;
    try
    {
        std::vector<LinkEntry> links;
        std::vector<tarn::net::Ipv4Entry> ipv4;
        if (tarn::net::linkProvider().list(links, ipv4) != 0)
            return 0;
        for (const LinkEntry& e : links)
            if (e.name == name)
                return e.visible ? 1 : 0;
    }
    catch (...)
    {
    }
    return 0;
}

aud_error_t aud_interface_find_by_index(aud_interface_t* out, uint32_t index)
{
    return withList([&](const aud_interface_t* list, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
        {
            if (list[i].index == index)
            {
                if (out != nullptr)
                    *out = list[i];
                return AUD_SUCCESS;
            }
        }
        return AUD_ERR_NOTFOUND;
    });
}

aud_error_t aud_interface_find_loopback(aud_interface_t* out)
{
    if (out == nullptr)
        return AUD_ERR_INVALIDPARAMETER;
    return withList([&](const aud_interface_t* list, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
        {
            // Matches on the IFF_LOOPBACK flag copied by fill, not on the kind.
            if (list[i].loopback)
            {
                *out = list[i];
                return AUD_SUCCESS;
            }
        }
        return AUD_ERR_NOTFOUND;
    });
}

aud_error_t aud_interface_resolve_list(aud_interface_request_t* requests, unsigned count)
{
    if (requests == nullptr || count == 0)
        return AUD_ERR_INVALIDPARAMETER;
    return withList([&](const aud_interface_t* list, unsigned listed) {
        if (listed == 0)
            return AUD_ERR_NOTFOUND;
        for (unsigned r = 0; r < count; ++r)
        {
            aud_interface_request_t& req = requests[r];
            // A request resolved before stays resolved.
            if (req.flags == AUD_INTERFACE_REQUEST_MATCHED)
                continue;
            const uint32_t asked = req.flags;
            // Clearing flags first means a request with no match, or with flags other than BY_NAME
            // or BY_INDEX, ends at 0. A later call leaves it at 0, since 0 asks for nothing.
            req.flags = 0;
            for (unsigned i = 0; i < listed; ++i)
            {
                if (asked == AUD_INTERFACE_REQUEST_BY_INDEX && list[i].index == req.index)
                {
                    // By index, the whole 64-byte name array is copied, so the name stays
                    // terminated as the record's is. By name, up to 64 bytes are compared.
                    std::memcpy(req.name, list[i].name, sizeof req.name);
                    req.flags = AUD_INTERFACE_REQUEST_MATCHED;
                    break;
                }
                if (asked == AUD_INTERFACE_REQUEST_BY_NAME &&
                    strncmp(list[i].name, req.name, sizeof req.name) == 0)
                {
                    req.index = list[i].index;
                    req.flags = AUD_INTERFACE_REQUEST_MATCHED;
                    break;
                }
            }
        }
        return AUD_SUCCESS;
    });
}
