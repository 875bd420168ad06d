#pragma once

// A simulated Weft device's DNS-SD presence in the scripted service: its
// control (cmc) and media (arc) instances with their TXT records, and the
// answers a routing device's resolve needs to learn its address.

#include "sim/dnssd/SimDnsSd.h"

#include <string>

namespace tarn::sim
{

struct WeftPresence
{
    std::string name;                       // 31 characters at most
    std::string target = "Tarn-DNT-0001";   // host name, before ".local."
    std::string instanceIdHex = "001dc1fffe010203"; // TXT id (16 hex digits)
    unsigned processId = 7;
    bool withVendor = true;                 // TXT vid=Tarn
    std::string vendor = "Tarn";
    std::string address = "127.0.0.2";      // what the host's A record gives
    // Announced on this interface; the A record is asked for because it is
    // not the loopback. 0 = the loopback, whose answer is 127.0.0.1 at once.
    uint32_t interfaceIndex = 1000;
    bool withControl = true;
    bool withMedia = true;
    // The control instance's resolve waits for SimDnsSd::releaseHeld().
    bool holdControl = false;
};

// Publishes both instances and scripts their resolves.
void publishWeftDevice(SimDnsSd& dnssd, const WeftPresence& device);

} // namespace tarn::sim
