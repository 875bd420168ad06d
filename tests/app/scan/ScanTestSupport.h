#pragma once

// What the windowless scan tests share: a transport factory that hands out
// the transports a test prepared, and a rig of the simulated driver with
// adapters whose registers a test sets by name.
#include "app/scan/DeviceSession.h"
#include "app/scan/ScanResult.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "device/AdapterRegisters.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "device/MidiDevice.h"
#include "sim/SimDriver.h"
#include "sim/SimSysExDevice.h"
#include "sim/SimTransport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tarn::test
{

// The simulated driver's key of an adapter register.
inline std::pair<uint32_t, uint32_t> at(tarn::device::AdapterRegister r) { return {r.a, r.b}; }

// Counts the driver connections it makes and hands out the remote
// transports a test prepared; a hook runs inside the system MIDI phase.
class TestFactory final : public tarn::app::TransportFactory
{
public:
    TestFactory() { tarn::app::setTransportFactory(this); }
    ~TestFactory() override { tarn::app::setTransportFactory(nullptr); }

    std::unique_ptr<CMixerAPI> makeMixer(tarn::driver::DriverUserClient& driver) override
    {
        ++mixersMade;
        return TransportFactory::makeMixer(driver);
    }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return std::move(weft); }
    std::unique_ptr<CMidiInterface> makeMidiPort(tarn::Clock&) override
    {
        if (duringPortPhase)
            duringPortPhase();
        return std::move(port);
    }

    int mixersMade = 0;
    std::unique_ptr<CWeftTransport> weft;
    std::unique_ptr<CMidiInterface> port;
    std::function<void()> duringPortPhase;
};

// An adapter of the simulated driver with the registers the scan reads.
inline tarn::sim::SimDriver::Adapter& addAdapter(tarn::sim::SimDriver& driver, uint16_t kind, uint32_t serial,
                                                 uint32_t revision, uint32_t date, uint32_t pcb = 1,
                                                 uint32_t miStat = 0)
{
    namespace pcie = tarn::device::pcie;
    auto& a = driver.AddAdapter(kind);
    a.registers[at(pcie::kSerialNumber)] = serial;
    a.registers[at(pcie::kFirmwareRevision)] = revision;
    a.registers[at(pcie::kFirmwareDate)] = date;
    a.registers[at(pcie::kPcbRevision)] = pcb;
    a.registers[at(pcie::kMiStat)] = miStat;
    return a;
}

// What the objects of a session note as they stop and go, in order.
using Events = std::vector<std::string>;

// A transport that notes a stop and its own end.
class NotingTransport final : public tarn::sim::SimTransport
{
public:
    explicit NotingTransport(Events& e) : events(e) {}
    ~NotingTransport() override { events.push_back("transport gone"); }
    bool Stop(uint16_t index) override
    {
        events.push_back("stop " + std::to_string(index));
        return SimTransport::Stop(index);
    }

private:
    Events& events;
};

// The simulated driver and two simulated devices of a session's test.
struct SessionRig
{
    // A device that does not answer times out at once; the simulators and
    // the devices opened on them keep time on it.
    tarn::ManualClock clock{1000, 1};
    tarn::sim::SimDriver driver{clock};
    tarn::sim::SimSysExDevice first{tarn::sim::SimSysExDevice::Duma()};
    tarn::sim::SimSysExDevice second{tarn::sim::SimSysExDevice::Cantor16()};
    Events events;
};

// Gives the session a noting system MIDI transport with a device opened on
// each of the two simulated devices.
inline void openNotedDevices(DeviceSession& session, Events& events, tarn::sim::SimSysExDevice& first,
                             tarn::sim::SimSysExDevice& second, tarn::Clock& clock)
{
    first.SetClock(clock);
    second.SetClock(clock);
    session.transports = std::make_unique<RemoteTransports>();
    auto transport = std::make_unique<NotingTransport>(events);
    transport->AddConnection(&first);
    transport->AddConnection(&second);
    session.transports->midiPort = std::move(transport);
    for (uint16_t i = 0; i < 2; ++i)
    {
        auto device = std::make_unique<CMidiDevice>(clock);
        ASSERT_TRUE(device->Open(session.transports->midiPort.get(), i));
        session.remoteDevices.push_back(std::move(device));
    }
}

} // namespace tarn::test
