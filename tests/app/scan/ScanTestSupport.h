#pragma once

// What the windowless scan tests share: a transport factory that hands out
// the transports a test prepared, and a rig of the simulated driver with
// adapters whose registers a test sets by name.
#include "app/scan/ScanResult.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "device/AdapterRegisters.h"
#include "device/MidiHal.h"
#include "device/MixerAPI.h"
#include "sim/SimDriver.h"

#include <functional>
#include <memory>
#include <utility>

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

    std::unique_ptr<CMixerAPI> makeMixer() override
    {
        ++mixersMade;
        return TransportFactory::makeMixer();
    }
    std::unique_ptr<CWeftTransport> makeMidiWeft() override { return std::move(weft); }
    std::unique_ptr<CMidiInterface> makeMidiPort() override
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

} // namespace tarn::test
