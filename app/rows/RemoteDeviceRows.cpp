#include "app/MainComponent.h"

#include "app/rows/RemoteIdentity.h"
#include "base/Settings.h"
#include "device/MidiDevice.h"
#include "device/MidiInterface.h"

namespace
{

// The Weft transport keeps one record per connection; a DI-RUZEZ card found
// behind a connection is written into it (card 21, its PCB revision, the
// FPGA version, the module flags from tarn::app::weftModuleFlags) and the
// compatibility rule is run on it, whose answer the scan does not use.
void tellWeftTransportOfCard(CWeftTransport& weft, const tarn::app::WeftCardNote& card)
{
    WeftDeviceRecord record;
    if (!weft.GetRecord(card.index, record))
        return;
    weft.SetCardInfo(card.index, FAMILY_DI_RUZEZ, card.cardPcbRevision, card.fpgaHigh, card.fpgaLow,
                     tarn::app::weftModuleFlags(record.model));
    weft.CheckFirmwareCompatibility(card.index);
}

} // namespace

void MainComponent::addRemoteDeviceRows()
{
    const size_t count = session.remoteDevices.size();
    for (size_t d = 0; d < count; ++d)
    {
        CMidiDevice* device = session.remoteDevices[d].get();
        CMidiInterface* transport = device->GetTransport();
        const uint8_t kind = tarn::app::remoteRowKind(transport != nullptr ? transport->GetInterfaceType() : 0);
        const uint16_t index = device->GetConnectionIndex();

        std::vector<uint32_t> listed;
        listed.reserve(session.rows.size());
        for (const auto& row : session.rows)
            listed.push_back(row->serialNumber);

        const tarn::app::RemoteRows derived = tarn::app::deriveRemoteRows(
            std::span<const uint8_t>(device->m_Registers, CSysExRegisters::kImageSize), kind, index, listed,
            optionProm1, optionProm2, tarn::device::modelName);

        for (size_t r = 0; r < derived.rows.size(); ++r)
        {
            const tarn::app::RowIdentity& id = derived.rows[r];
            auto row = std::make_unique<DeviceRow>(id);
            row->kind = kind;
            row->device = device;
            row->index = index;

            // Only a Weft connection has a record; the card is told about
            // before its row is handed on.
            CWeftTransport* weft = session.transports != nullptr ? session.transports->midiWeft.get() : nullptr;
            if (derived.hasWeftCard && id.familyId == FAMILY_DI_RUZEZ && r > 0 &&
                kind == INTERFACE_TYPE_WEFT && weft != nullptr && transport == weft)
                tellWeftTransportOfCard(*weft, derived.weftCard);

            addDevice(std::move(row));
        }
    }
}
