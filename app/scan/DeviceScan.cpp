// The device scan: PCI Express adapters through the driver's user client,
// then the devices on the connections of the remote transports.
#include "app/AppInfo.h"
#include "app/MainComponent.h"
#include "app/rows/PcieIdentity.h"
#include "app/rows/RemoteIdentity.h"
#include "app/scan/TransportFactory.h"
#include "base/Log.h"
#include "ui/Prompt.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiHal.h"
#include "device/MidiInterface.h"
#include "device/MixerAPI.h"

#include <algorithm>
#include <array>
#include <optional>

namespace
{

// Registers of a PCI Express adapter, as (a, b) pairs.
constexpr uint32_t kRegDriverVersion = 246;
constexpr uint32_t kRegDriverDate = 247;
constexpr uint32_t kRegSerialNumber = 244;
constexpr uint32_t kRegFirmwareRevision = 242;
constexpr uint32_t kRegFirmwareDate = 243;
constexpr uint32_t kRegPcbRevision = 241;
constexpr uint32_t kRegMiStat = 218;
constexpr uint32_t kRookBlock = 13; // the Rook's own registers: (13, n)

constexpr uint16_t kKindDumaTb = tarn::app::kAdapterKindDumaTb;

// The adapter kinds whose MIDI tunnel leads to a device of its own; a
// Duma-TB with old firmware is reached only as a PCI Express adapter.
std::vector<uint16_t> driverMidiKindList(bool dumaTbFirmwareOk)
{
    std::vector<uint16_t> kinds{0x27, 0x2714, 0x26, 0x2614, 0x31};
    if (dumaTbFirmwareOk)
        kinds.push_back(kKindDumaTb);
    kinds.insert(kinds.end(), {0x3116, 0x60, 0x6014, 0x6016});
    return kinds;
}

// A failed read counts as 0.
uint32_t readOrZero(CMixerAPI& mixer, uint16_t adapter, uint32_t a, uint32_t b)
{
    uint32_t value = 0;
    return mixer.ReadRegister(adapter, a, b, &value) ? value : 0;
}

// One byte of the Rook's block 13; a failed read gives the byte's substitute.
uint8_t readRookByte(CMixerAPI& mixer, uint16_t adapter, uint32_t b, uint8_t substitute)
{
    uint32_t value = 0;
    return mixer.ReadRegister(adapter, kRookBlock, b, &value) ? static_cast<uint8_t>(value & 0xFF) : substitute;
}

// "Driver Version: 1.0 Build 58g" and "Driver Date: Oct 31 2004".
void logDriverVersionAndDate(CMixerAPI& mixer, uint16_t adapter)
{
    const uint32_t version = readOrZero(mixer, adapter, kRegDriverVersion, 0);
    const uint32_t date = readOrZero(mixer, adapter, kRegDriverDate, 0);
    juce::String text = tarn::format("Driver Version: %u.%u Build %u", version >> 24, (version >> 16) & 0xFF,
                                     (version >> 8) & 0xFF);
    if (const uint32_t letter = version & 0xFF; letter != 0)
        text << juce::String::charToString(static_cast<juce::juce_wchar>((letter + 0x60) & 0xFF));
    tarn::log(text);
    // The row's date text without its comma.
    tarn::log("Driver Date: " + firmwareDateText(date & 0xFFFF).removeCharacters(","));
}

void requestApplicationQuit()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

} // namespace

uint32_t readRookSerialNumber(const RookAdapter& adapter)
{
    CMixerAPI* mixer = adapter.mixer;
    const uint16_t i = adapter.adapterIndex;
    if (mixer == nullptr || ! mixer->HasConnection(i))
        return DeviceRow::serialInvalid;
    const uint8_t fieldA = readRookByte(*mixer, i, 13, 0xFF);
    const uint8_t fieldB = readRookByte(*mixer, i, 12, 0xFF);
    const uint8_t numberLow = readRookByte(*mixer, i, 14, 0xFF);
    const uint8_t numberHigh = readRookByte(*mixer, i, 15, 0x0F) & 0x0F;
    return tarn::device::serialFromRegisters(0x61, fieldB, fieldA, numberLow, numberHigh);
}

bool MainComponent::driverVersionAccepted(uint32_t version)
{
    const uint32_t major = version >> 24;
    const uint32_t minor = (version >> 16) & 0xFF;
    const uint32_t build = (version >> 8) & 0xFF;
    const uint32_t letter = version & 0xFF;
    if (major == 2)
        return true;
    return major == 1 && minor == 0 && (build >= 59 || (build == 58 && letter >= 7));
}

void MainComponent::scanDevices()
{
    // A box shown during a scan lets the timer tick: a nested scan would free
    // the lists this one is walking. A rescan while a worker or a firmware
    // download runs would free the row and device they write to.
    if (scanInProgress || ! scanAllowed())
        return;
    scanInProgress = true;

    setMouseCursor(juce::MouseCursor::WaitCursor);

    session.clearScan();

    nextRowX = 16;
    nextRowY = 56;

    tarn::log("scanForPCIExpressDevices");
    scanForPCIExpressDevices();

    tarn::log("scanForRemoteDevices");
    scanForRemoteDevices();
    addRemoteDeviceRows();

    setMouseCursor(juce::MouseCursor::NormalCursor);
    repaint();
    scanInProgress = false;
}

void MainComponent::scanForPCIExpressDevices()
{
    if (session.mixer == nullptr)
        session.mixer = tarn::app::transportFactory().makeMixer();
    // Open closes what the previous scan opened and forgets the cached
    // kinds, so a rescan neither leaks connections nor keeps a stale kind.
    if (session.mixer == nullptr || session.mixer->Open() != 0)
    {
        tarn::log("pMixerAPI->Open Failed");
        session.mixer.reset();
        return;
    }
    CMixerAPI& mixer = *session.mixer;

    uint32_t driverVersion = 0;
    if (mixer.HasConnection(0) && mixer.ReadRegister(0, kRegDriverVersion, 0, &driverVersion)
        && ! driverVersionAccepted(driverVersion))
    {
        const juce::String message = "This application requires a newer version of the Tarn driver.";
        tarn::log(message);
        // The quit follows the user's dismissal, so that the user learns why
        // the application ends. Rescans repeat the log line, not the box.
        if (! driverNoticeShown)
        {
            driverNoticeShown = true;
            auto quit = quitRequest ? quitRequest : std::function<void()>(requestApplicationQuit);
            tarn::prompter().showMessage(tarn::Prompter::Icon::info, tarn::app::applicationName, message,
                                         [quit] { quit(); });
        }
        // Unattended, nobody reads the notice: the run ends at once and no
        // device is programmed through a driver this program refuses.
        if (optionAutoUpdate)
            endAutomaticRun(1, "AUTOUPDATE: the Tarn driver is refused; no device is programmed.  Closing application.");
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
        regs.serialNumber = readOrZero(mixer, i, kRegSerialNumber, 0);
        regs.revision = readOrZero(mixer, i, kRegFirmwareRevision, 0);
        regs.date = readOrZero(mixer, i, kRegFirmwareDate, 0);
        regs.pcb = readOrZero(mixer, i, kRegPcbRevision, 0);
        regs.miStat = readOrZero(mixer, i, kRegMiStat, 0);
        // Only accepted kinds are read any further.
        if (! tarn::app::derivePcieRow(regs, optionProm1, optionProm2))
            continue;

        bool listed = false;
        for (const auto& r : session.rows)
            listed = listed || r->serialNumber == regs.serialNumber;
        if (listed)
        {
            // Also the case for two adapters whose reads both failed (0).
            tarn::log(tarn::format("Adapter [%u] skipped: serial number %08x is already listed", i,
                                   regs.serialNumber));
            continue;
        }

        std::unique_ptr<RookAdapter> rookAdapter;
        if (regs.kind == tarn::app::kAdapterKindRook)
        {
            rookAdapter = std::make_unique<RookAdapter>(RookAdapter{&mixer, i});
            regs.rookDateHigh = readRookByte(mixer, i, 8, 0xFF);
            regs.rookDateLow = readRookByte(mixer, i, 7, 0xFF);
            regs.rookSerialNumber = readRookSerialNumber(*rookAdapter);
            regs.rookPromSwitchRead = mixer.ReadRegister(i, kRookBlock, 5, &regs.rookPromSwitch);
        }

        const tarn::app::PcieRow derived = *tarn::app::derivePcieRow(regs, optionProm1, optionProm2);
        auto row = std::make_unique<DeviceRow>(derived.identity);
        row->kind = DeviceRow::kindPciExpress;
        row->mixer = &mixer;
        row->index = i;
        row->pcieProgState = derived.progState;
        row->pcieProgProgress = derived.progProgress;
        row->rookAdapter = std::move(rookAdapter);
        if (derived.oldDumaTbFirmware)
            dumaTbFirmwareOk = false;

        addDevice(std::move(row));
    }
}

void MainComponent::scanForRemoteDevices()
{
    auto& factory = tarn::app::transportFactory();
    session.transports = std::make_unique<RemoteTransports>();

    // One device per connection, kept only when it answers. The count is
    // asked once: a transport that searches does so when asked.
    auto openDevices = [this](CMidiInterface& transport, uint16_t count)
    {
        for (uint16_t c = 0; c < count; ++c)
        {
            auto device = std::make_unique<CMidiDevice>();
            if (device->Open(&transport, c))
                session.remoteDevices.push_back(std::move(device));
        }
    };

    if (auto weft = factory.makeMidiWeft(); weft != nullptr)
    {
        if (const uint16_t count = weft->GetNumberOfConnections(); count != 0)
        {
            session.transports->midiWeft = std::move(weft);
            openDevices(*session.transports->midiWeft, count);
        }
    }

    if (auto hal = factory.makeMidiHal(); hal != nullptr)
    {
        const std::vector<uint16_t> kinds = driverMidiKindList(dumaTbFirmwareOk);
        CMixerAPI* mixer = hal->GetMixer();
        if (mixer != nullptr && mixer->Open() == 0)
        {
            for (uint16_t a = 0; a < CMixerAPI::kMaxAdapters; ++a)
            {
                const uint16_t kind = mixer->GetAdapterKind(a);
                if (kind == 0 || std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
                    continue;
                tarn::log(tarn::format("On List: Adding Connection [%d] for Card [%d] %04x",
                                       hal->GetNumberOfConnections(), a, kind));
                hal->AddConnection(a);
            }
            if (hal->GetNumberOfConnections() != 0)
                logDriverVersionAndDate(*mixer, hal->GetAdapterIndex(0));
        }
        if (const uint16_t count = hal->GetNumberOfConnections(); count != 0)
        {
            session.transports->midiHal = std::move(hal);
            openDevices(*session.transports->midiHal, count);
        }
    }

    if (auto port = factory.makeMidiPort(); port != nullptr)
    {
        if (const uint16_t count = port->GetNumberOfConnections(); count != 0)
        {
            session.transports->midiPort = std::move(port);
            openDevices(*session.transports->midiPort, count);
        }
    }
}
