/*
 * Turns a WeftPresence into scripted DNS-SD state on a SimDnsSd. Depending on its flags, the
 * device's control and media services get resolve answers and are published under its name, and a
 * dotted IPv4 address becomes an A-record answer for its host. Browses, resolves and queries made
 * afterwards then find the device.
 */
#include "sim/dnssd/SimWeftPresence.h"

#include "weft/aud_interface.h"

#include <arpa/inet.h>

namespace tarn::sim
{

void publishWeftDevice(SimDnsSd& dnssd, const WeftPresence& d)
{
    uint32_t ifindex = d.interfaceIndex;
    // Interface 0 means the loopback interface, or 1 when the loopback lookup fails.
    if (ifindex == 0)
    {
        aud_interface_t lo {};
        ifindex = aud_interface_find_loopback(&lo) == AUD_SUCCESS ? lo.index : 1;
    }
    // The same host name appears in both resolve answers and serves as the query key.
    const std::string host = d.target + ".local.";
    if (d.withControl)
    {
        std::vector<std::string> txt { "id=" + d.instanceIdHex, "process=" + std::to_string(d.processId) };
        if (d.withVendor)
            txt.push_back("vid=" + d.vendor);
        dnssd.setResolveAnswers(d.name, "_netaudio-cmc._udp.", { { ifindex, host, 8700, SimDnsSd::txt(txt) } },
                                d.holdControl);
        dnssd.publish(ifindex, "_netaudio-cmc._udp.", d.name);
    }
    if (d.withMedia)
    {
        dnssd.setResolveAnswers(d.name, "_netaudio-arc._udp.",
                                { { ifindex, host, 4440, SimDnsSd::txt({ "arcp_vers=2.8.9", "router_vers=4.1.0" }) } });
        dnssd.publish(ifindex, "_netaudio-arc._udp.", d.name);
    }
    in_addr a {};
    // Only a valid dotted IPv4 address yields a query answer; its rdata is the four address bytes
    // in network order.
    if (inet_pton(AF_INET, d.address.c_str(), &a) == 1)
        dnssd.setQueryAnswers(host, { { ifindex, std::string(reinterpret_cast<const char*>(&a.s_addr), 4) } });
}

} // namespace tarn::sim
