#pragma once

// A simulated Weft device's register endpoint: UDP on 127.0.0.N, port 5645
// for the device and 5647 for the card behind its DI-RUZEZ, each datagram
// handed to a SimSysExDevice (with its programming model), each reply
// message sent back in a datagram of its own from the bound address to the
// sender's address at port 5646 (never to the sender's port). Runs in a
// thread of its own, as the transport waits for replies while it spins.

#include "sim/SimConMonServer.h"
#include "sim/SimSysExDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarn::sim
{

class SimWeftDevice
{
public:
    struct Ports
    {
        uint16_t device = 5645;
        uint16_t alternate = 5647;
        uint16_t reply = 5646;
    };

    // Faults of the endpoint (the register file's own are in device().faults()).
    struct Faults
    {
        bool silent = false;            // nothing is answered
        bool splitReplies = false;      // each reply in two datagrams
        bool fromSecondary = false;     // replies come from secondaryAddress
        bool oversizedFirst = false;    // a 4100-byte datagram before each reply
        bool emptyFirst = false;        // a 0-byte datagram before each reply
        bool strangerFirst = false;     // the reply also comes from 127.0.0.9
        unsigned floodFirst = 0;        // this many junk datagrams before each reply
    };

    // A separate register file answers on the alternate port when
    // separateCard is set; otherwise the device's own does.
    SimWeftDevice(const std::string& address, const SimSysExDevice::Profile& profile, Ports ports,
                  bool separateCard = false, const std::string& secondaryAddress = "");
    SimWeftDevice(const std::string& address, const SimSysExDevice::Profile& profile)
        : SimWeftDevice(address, profile, Ports {})
    {
    }
    ~SimWeftDevice();
    SimWeftDevice(const SimWeftDevice&) = delete;
    SimWeftDevice& operator=(const SimWeftDevice&) = delete;

    bool isOpen() const { return deviceFd >= 0 && alternateFd >= 0; }
    SimSysExDevice& device() { return *registers; }
    SimSysExDevice& card() { return cardRegisters ? *cardRegisters : *registers; }

    void setFaults(const Faults& f);
    // Datagrams received on each port, and the last one's bytes.
    unsigned datagramsOnDevicePort() const { return onDevice; }
    unsigned datagramsOnAlternatePort() const { return onAlternate; }
    std::vector<std::vector<uint8_t>> received() const;

    // A Cantor(k) whose host card is a DI-RUZEZ with FPGA high.low, and a
    // DE-VAR module: the registers that make the three rows.
    static void MakeCantorKWithCard(SimSysExDevice& device, uint8_t fpgaHigh, uint8_t fpgaLow);

private:
    void run();
    void handle(int fd, SimSysExDevice& regs, bool alternate);
    void sendReplies(int fd, SimSysExDevice& regs, uint32_t toAddress);

    std::unique_ptr<SimSysExDevice> registers;
    std::unique_ptr<SimSysExDevice> cardRegisters;
    Ports ports;
    int deviceFd = -1;
    int alternateFd = -1;
    int secondaryFd = -1;
    int strangerFd = -1;
    int wakeFds[2] = { -1, -1 };
    struct Pending
    {
        int fd;
        SimSysExDevice* regs;
        uint32_t to;
    };
    std::vector<Pending> pending; // replies that may still come (delays)
    mutable std::mutex lock;
    Faults faults;
    std::vector<std::vector<uint8_t>> log;
    std::atomic<unsigned> onDevice { 0 };
    std::atomic<unsigned> onAlternate { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// The simulated ConMon server in a thread of its own, for peers of a
// transport that pumps itself. Every use of the server goes through with().
class SimConMonThread
{
public:
    explicit SimConMonThread(uint16_t port = 0);
    ~SimConMonThread();
    SimConMonThread(const SimConMonThread&) = delete;
    SimConMonThread& operator=(const SimConMonThread&) = delete;

    uint16_t port() const { return boundPort; }
    template <typename F>
    auto with(F&& f)
    {
        std::lock_guard<std::mutex> g(lock);
        return f(server);
    }

private:
    SimConMonServer server;
    uint16_t boundPort;
    std::mutex lock;
    int wakeFds[2] = { -1, -1 };
    std::thread thread;
};

} // namespace tarn::sim
