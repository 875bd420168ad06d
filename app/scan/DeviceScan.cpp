// The device scan: PCI Express adapters through the driver's user client,
// then the devices on the connections of the remote transports, then the
// rows of those devices. Nothing here touches a window: the scan runs on a
// thread of its own and hands its result to the message thread.
#include "app/scan/ScanResult.h"

#include "app/rows/PcieIdentity.h"
#include "app/rows/RemoteIdentity.h"
#include "app/rows/RowRules.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"
#include "device/RookAdapter.h"

#include <algorithm>
#include <array>
#include <optional>

namespace
{

// Registers of a PCI Express adapter, as (a, b) pairs.
namespace pcie = tarn::device::pcie;
using tarn::device::AdapterRegister;

// The adapter kinds whose MIDI tunnel leads to a device of its own; a
// Duma-TB with old firmware is reached only as a PCI Express adapter.
std::vector<uint16_t> driverMidiKindList(bool dumaTbFirmwareOk)
{
    std::vector<uint16_t> kinds{ADAPTER_CANTOR8, ADAPTER_CANTOR8_TB, ADAPTER_CANTOR16, ADAPTER_CANTOR16_TB,
                                ADAPTER_DUMA};
    if (dumaTbFirmwareOk)
        kinds.push_back(ADAPTER_DUMA_TB);
    kinds.insert(kinds.end(), {ADAPTER_DUMA_TB3, ADAPTER_CANTORK, ADAPTER_CANTORK_TB, ADAPTER_CANTORK_TB3});
    return kinds;
}

// A failed read counts as 0.
uint32_t readOrZero(CMixerAPI& mixer, uint16_t adapter, AdapterRegister r)
{
    uint32_t value = 0;
    return mixer.ReadRegister(adapter, r.a, r.b, &value) ? value : 0;
}

// "Driver Version: 1.0 Build 58g" and "Driver Date: Oct 31 2004".
void logDriverVersionAndDate(CMixerAPI& mixer, uint16_t adapter)
{
    const pcie::DriverVersion version = pcie::driverVersionFields(readOrZero(mixer, adapter, pcie::kDriverVersion));
    const uint32_t date = readOrZero(mixer, adapter, pcie::kDriverDate);
    juce::String text = tarn::format("Driver Version: %u.%u Build %u", unsigned{version.major}, unsigned{version.minor},
                                     unsigned{version.build});
    if (version.letter != 0)
        text << juce::String::charToString(static_cast<juce::juce_wchar>(('a' - 1 + version.letter) & 0xFF));
    tarn::log("{}", text);
    // The row's date text without its comma.
    tarn::log("Driver Date: {}", firmwareDateText(date & 0xFFFF).removeCharacters(","));
}

// The Weft transport keeps one record per connection; a DI-RUZEZ card found
// behind a connection is written into it (card 21, its PCB revision, the
// FPGA version, the module flags from tarn::app::weftModuleFlags) and the
// compatibility rule is run on it, whose answer the scan does not use.
void tellWeftTransportOfCard(CWeftTransport& weft, const tarn::app::WeftCardNote& card)
{
    WeftDeviceRecord record;
    if (! weft.GetRecord(card.index, record))
        return;
    weft.SetCardInfo(card.index, tarn::device::weftCardFamily(), card.cardPcbRevision, card.fpgaHigh, card.fpgaLow,
                     tarn::app::weftModuleFlags(record.model));
    weft.CheckFirmwareCompatibility(card.index);
}

bool serialListed(const tarn::app::ScanResult& result, uint32_t serial)
{
    return std::any_of(result.rows.begin(), result.rows.end(),
                       [serial](const tarn::app::ScannedRow& r) { return r.identity.serialNumber == serial; });
}

// A new row joins the result: its "addDevice" line and corrected date now,
// in the order the rows are found; its widgets come at the hand-over.
void addRow(tarn::app::ScanResult& result, tarn::app::ScannedRow row)
{
    tarn::app::admitRow(row.identity);
    result.rows.push_back(std::move(row));
}

void scanForPCIExpressDevices(tarn::app::ScanResult& result, tarn::app::TransportFactory& factory,
                              tarn::driver::DriverUserClient& driver, bool prom1, bool prom2)
{
    if (result.mixer == nullptr)
        result.mixer = factory.makeMixer(driver);
    // Open closes what the previous scan opened and forgets the cached
    // kinds, so a rescan neither leaks connections nor keeps a stale kind.
    if (result.mixer == nullptr || result.mixer->Open() != 0)
    {
        tarn::log("pMixerAPI->Open Failed");
        result.mixer.reset();
        return;
    }
    CMixerAPI& mixer = *result.mixer;

    uint32_t driverVersion = 0;
    if (mixer.HasConnection(0) && mixer.ReadRegister(0, pcie::kDriverVersion.a, pcie::kDriverVersion.b, &driverVersion)
        && ! tarn::app::driverVersionAccepted(driverVersion))
    {
        // The notice itself is the message thread's, after the scan.
        tarn::log("This application requires a newer version of the Tarn driver.");
        result.driverTooOld = true;
    }

    for (uint16_t i = 0; i < CMixerAPI::kMaxAdapters; ++i)
    {
        if (! mixer.HasConnection(i))
            continue;

        std::array<uint8_t, tarn::driver::kAdapterInfoSize> info{};
        mixer.GetAdapterInfo(i, info.data(), info.size());
        uint16_t reportedIndex = i; // stands in when selector 3 fails
        if (! mixer.GetAdapterIndex(i, &reportedIndex))
            reportedIndex = i;

        tarn::app::PcieRegisters regs;
        regs.kind = mixer.GetAdapterKind(i);
        regs.adapterIndex = i;
        regs.reportedIndex = reportedIndex;
        regs.serialNumber = readOrZero(mixer, i, pcie::kSerialNumber);
        regs.revision = readOrZero(mixer, i, pcie::kFirmwareRevision);
        regs.date = readOrZero(mixer, i, pcie::kFirmwareDate);
        regs.pcb = readOrZero(mixer, i, pcie::kPcbRevision);
        regs.miStat = readOrZero(mixer, i, pcie::kMiStat);
        // Only accepted kinds are read any further.
        if (! tarn::app::derivePcieRow(regs, prom1, prom2))
            continue;

        if (serialListed(result, regs.serialNumber))
        {
            // Also the case for two adapters whose reads both failed (0).
            tarn::log("{}", tarn::format("Adapter [%u] skipped: serial number %08x is already listed", i,
                                   regs.serialNumber));
            continue;
        }

        std::unique_ptr<RookAdapter> rookAdapter;
        if (regs.kind == ADAPTER_ROOK)
        {
            rookAdapter = std::make_unique<RookAdapter>(RookAdapter{&mixer, i});
            const tarn::device::RookIdentity rook = tarn::device::readRookIdentity(*rookAdapter);
            regs.rookDateHigh = rook.dateHigh;
            regs.rookDateLow = rook.dateLow;
            regs.rookSerialNumber = rook.serialNumber;
            regs.rookPromSwitchRead = rook.promSelectRead;
            regs.rookPromSwitch = rook.promSelect;
        }

        const tarn::app::PcieRow derived = *tarn::app::derivePcieRow(regs, prom1, prom2);
        tarn::app::ScannedRow row;
        row.identity = derived.identity;
        row.kind = ROW_KIND_PCI_EXPRESS;
        row.mixer = &mixer;
        row.index = i;
        row.pcieProgState = derived.progState;
        row.pcieProgProgress = derived.progProgress;
        row.rookAdapter = std::move(rookAdapter);
        if (derived.oldDumaTbFirmware)
            result.dumaTbFirmwareOk = false;

        addRow(result, std::move(row));
    }
}

void scanForRemoteDevices(tarn::app::ScanResult& result, tarn::app::TransportFactory& factory,
                          tarn::driver::DriverUserClient& driver, tarn::Clock& time, std::stop_token stop)
{
    result.transports = std::make_unique<RemoteTransports>();

    // One device per connection, kept only when it answers. The count is
    // asked once: a transport that searches does so when asked.
    auto openDevices = [&result, &time, &stop](CMidiInterface& transport, uint16_t count)
    {
        for (uint16_t c = 0; c < count; ++c)
        {
            auto device = std::make_unique<CMidiDevice>(time);
            if (device->Open(&transport, c, stop))
                result.remoteDevices.push_back(std::move(device));
        }
    };

    if (auto weft = factory.makeMidiWeft(); weft != nullptr)
    {
        if (const uint16_t count = weft->GetNumberOfConnections(stop); count != 0)
        {
            result.transports->midiWeft = std::move(weft);
            openDevices(*result.transports->midiWeft, count);
        }
    }

    if (auto hal = factory.makeMidiHal(driver); hal != nullptr)
    {
        const std::vector<uint16_t> kinds = driverMidiKindList(result.dumaTbFirmwareOk);
        CMixerAPI* mixer = hal->GetMixer();
        if (mixer != nullptr && mixer->Open() == 0)
        {
            for (uint16_t a = 0; a < CMixerAPI::kMaxAdapters; ++a)
            {
                const uint16_t kind = mixer->GetAdapterKind(a);
                if (kind == 0 || std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                    continue;
                tarn::log("{}", tarn::format("On List: Adding Connection [%d] for Card [%d] %04x",
                                       hal->GetNumberOfConnections(), a, kind));
                hal->AddConnection(a);
            }
            if (hal->GetNumberOfConnections() != 0)
                logDriverVersionAndDate(*mixer, hal->GetAdapterIndex(0));
        }
        if (const uint16_t count = hal->GetNumberOfConnections(); count != 0)
        {
            result.transports->midiHal = std::move(hal);
            openDevices(*result.transports->midiHal, count);
        }
    }

    if (auto port = factory.makeMidiPort(time); port != nullptr)
    {
        if (const uint16_t count = port->GetNumberOfConnections(stop); count != 0)
        {
            result.transports->midiPort = std::move(port);
            openDevices(*result.transports->midiPort, count);
        }
    }
}

// Every remote device's rows: its own and those of its expansion cards and
// modules, from its register image.
void addRemoteDeviceRows(tarn::app::ScanResult& result, bool prom1, bool prom2)
{
    CWeftTransport* weft = result.transports != nullptr ? result.transports->midiWeft.get() : nullptr;
    const size_t count = result.remoteDevices.size();
    for (size_t d = 0; d < count; ++d)
    {
        CMidiDevice* device = result.remoteDevices[d].get();
        CMidiInterface* transport = device->GetTransport();
        const uint8_t kind = tarn::app::remoteRowKind(transport != nullptr ? transport->GetInterfaceType() : 0);
        const uint16_t index = device->GetConnectionIndex();

        std::vector<uint32_t> listed;
        listed.reserve(result.rows.size());
        for (const auto& row : result.rows)
            listed.push_back(row.identity.serialNumber);

        const tarn::app::RemoteRows derived = tarn::app::deriveRemoteRows(
            std::span<const uint8_t>(device->m_Registers, CSysExRegisters::kImageSize), kind, index, listed,
            prom1, prom2, tarn::device::modelName);

        for (size_t r = 0; r < derived.rows.size(); ++r)
        {
            tarn::app::ScannedRow row;
            row.identity = derived.rows[r];
            row.kind = kind;
            row.device = device;
            row.index = index;

            // Only a Weft connection has a record; the card is told about
            // before its row is added.
            if (derived.hasWeftCard && row.identity.familyId == tarn::device::weftCardFamily() && r > 0 &&
                kind == INTERFACE_TYPE_WEFT && weft != nullptr && transport == weft)
                tellWeftTransportOfCard(*weft, derived.weftCard);

            addRow(result, std::move(row));
        }
    }
}

} // namespace

RemoteTransports::RemoteTransports() = default;
RemoteTransports::~RemoteTransports() = default;

namespace tarn::app
{

ScanResult::ScanResult() = default;
ScanResult::~ScanResult() = default;
ScanResult::ScanResult(ScanResult&& other) noexcept
    : mixer(std::move(other.mixer)), transports(std::move(other.transports)), rows(std::move(other.rows)),
      dumaTbFirmwareOk(other.dumaTbFirmwareOk), driverTooOld(other.driverTooOld)
{
    remoteDevices.swap(other.remoteDevices);
}

bool driverVersionAccepted(uint32_t word)
{
    const pcie::DriverVersion v = pcie::driverVersionFields(word);
    if (v.major == 2)
        return true;
    return v.major == 1 && v.minor == 0 && (v.build >= 59 || (v.build == 58 && v.letter >= 7));
}

ScanResult scanDevices(ScanInputs inputs)
{
    ScanResult result;
    result.mixer = std::move(inputs.mixer);
    result.dumaTbFirmwareOk = inputs.dumaTbFirmwareOk;

    TransportFactory& factory = inputs.factory != nullptr ? *inputs.factory : transportFactory();
    tarn::driver::DriverUserClient& driver = inputs.driver != nullptr ? *inputs.driver : tarn::driver::userClient();
    tarn::Clock& time = inputs.clock != nullptr ? *inputs.clock : tarn::clock();
    tarn::log("scanForPCIExpressDevices");
    scanForPCIExpressDevices(result, factory, driver, inputs.prom1, inputs.prom2);

    tarn::log("scanForRemoteDevices");
    scanForRemoteDevices(result, factory, driver, time, inputs.stop);
    addRemoteDeviceRows(result, inputs.prom1, inputs.prom2);
    return result;
}

} // namespace tarn::app
