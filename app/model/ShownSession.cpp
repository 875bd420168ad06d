/*
 * Keeps the rows shown for the device session in display order and gives each one an id when it is
 * listed. A row is found only through its id, so a row that a rescan retired, or that was never
 * listed, is not found. The rows hold the device, the mixer and the Rook's adapter record, and a
 * rescan drops these first.
 */
#include "app/model/ShownSession.h"

void ShownSession::retireRows(OwnedList<DeviceRow>& retired)
{
    for (auto& row : listed)
    {
        row->shown.enabled = false;
        row->device = nullptr;
        row->mixer = nullptr;
        row->rookAdapter.reset();
        retired.push_back(std::move(row));
    }
    listed.clear();
}

DeviceRow& ShownSession::list(std::unique_ptr<DeviceRow> row)
{
    // lastId starts at 0 and is incremented first, so the first id is 1. retireRows leaves lastId
    // unchanged, so a rescan's rows never reuse an id.
    row->id = tarn::app::RowId{++lastId};
    listed.push_back(std::move(row));
    return *listed.back();
}

DeviceRow* ShownSession::find(tarn::app::RowId id) const
{
    // An invalid id returns nullptr without searching.
    if (! id.valid())
        return nullptr;
    for (const auto& row : listed)
        if (row->id == id)
            return row.get();
    return nullptr;
}

std::unique_ptr<DeviceRow> makeRow(tarn::app::ScannedRow& scanned)
{
    auto row = std::make_unique<DeviceRow>(scanned.identity);
    row->kind = scanned.kind;
    row->mixer = scanned.mixer;
    row->rookAdapter = std::move(scanned.rookAdapter);
    row->device = scanned.device;
    row->index = scanned.index;
    row->pcieProgState = scanned.pcieProgState;
    row->pcieProgProgress = scanned.pcieProgProgress;
    return row;
}
