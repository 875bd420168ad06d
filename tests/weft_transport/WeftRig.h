#pragma once

// The Weft transport's peers for the tests: the scripted DNS-SD service,
// the simulated ConMon server in its thread, and short pumps. The fixed
// register ports are used as they stand: the programs run in a network
// namespace of their own (scripts/weft-netns).

#include "weft_transport/MidiWeft.h"

#include "sim/SimWeftDevice.h"
#include "sim/dnssd/SimWeftPresence.h"
#include "tests/common/CapturingLogger.h"
#include "tests/weft/WeftTestSupport.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace weft_rig
{

using tarn::sim::SimConMonServer;
using tarn::sim::SimConMonThread;
using tarn::sim::SimDnsSd;
using tarn::sim::SimSysExDevice;
using tarn::sim::SimWeftDevice;
using tarn::sim::WeftPresence;

inline uint32_t ip(const char* text)
{
    in_addr a {};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

inline bool insideNamespace()
{
    const char* v = std::getenv("WEFT_NETNS_INSIDE");
    return v != nullptr && std::string(v) == "1";
}

#define WEFT_NEEDS_NAMESPACE()                                                                                          \
    do                                                                                                                  \
    {                                                                                                                   \
        if (!weft_rig::insideNamespace())                                                                               \
            GTEST_SKIP() << "run through scripts/weft-netns (ctest does)";                                              \
    } while (0)

struct Warning
{
    juce::String title, text;
};

struct Rig
{
    explicit Rig(SimDnsSd::Mode mode = SimDnsSd::Mode::Shared) : dnssd(mode) {}

    // Each rig is a run of its own: what the application remembers across
    // transports (the devices warned of, the empty-search lines) starts empty.
    CMidiWeft::Options options()
    {
        CMidiWeft::Options o;
        o.memory = memory;
        o.browseMs = 200;
        o.deviceMs = 400;
        o.conmonMs = 200;
        o.conmonPort = conmon.port();
        o.postWarning = [this](const juce::String& title, const juce::String& text) {
            std::lock_guard<std::mutex> g(lock);
            warnings.push_back({ title, text });
        };
        return o;
    }
    std::unique_ptr<CMidiWeft> make() { return std::make_unique<CMidiWeft>(options()); }
    size_t warningCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return warnings.size();
    }

    WeftPresence presence(const std::string& name, const std::string& address = "127.0.0.2")
    {
        WeftPresence p;
        p.name = name;
        p.address = address;
        return p;
    }

    std::shared_ptr<tarn::weft::WeftRunMemory> memory = std::make_shared<tarn::weft::WeftRunMemory>();
    tarn::test::CapturingLogger logs;
    SimDnsSd dnssd;
    SimConMonThread conmon;
    std::mutex lock;
    std::vector<Warning> warnings;
};

// Services the connection until bytes come or the time passes.
inline std::vector<uint8_t> serviceFor(CMidiWeft& weft, uint16_t index, int ms, size_t want = 1)
{
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && got.size() < want)
    {
        uint8_t buffer[4096];
        uint32_t n = 0;
        weft.Service(index, buffer, sizeof buffer, &n);
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

inline bool waitFor(const std::function<bool()>& what, int ms = 2000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end)
    {
        if (what())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return what();
}

// True once a datagram is queued at the socket (a bounded wait): what was
// sent to it over the loopback has arrived.
inline bool readable(int fd, int ms = 2000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd p { fd, POLLIN, 0 };
        const int n = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (n > 0)
            return (p.revents & POLLIN) != 0;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

// A datagram to our reply port from a given local address.
inline void sendFrom(const char* source, const std::vector<uint8_t>& bytes, uint16_t port = 5646)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = ip(source);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip("127.0.0.1");
    to.sin_port = htons(port);
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(fd);
}

// A register read request for registers start..start+count-1.
std::vector<uint8_t> readRequest(uint16_t start, uint16_t count);

} // namespace weft_rig
