#pragma once

#include "app/rows/DeviceRow.h"
#include "app/scan/DeviceSession.h"

namespace tarn::app
{
struct AppModelTestAccess;
}

// The device session with the rows shown for it. The rows point at the
// session's devices and driver connection, so they are a member of the
// derived class: destroyed before the devices.
struct ShownSession final : DeviceSession
{
    // Before a rescan: each row is disabled, forgets its device and driver
    // connection, and moves to retired, where it stays on the screen until
    // the scan's rows replace it; a click on it finds no listed row. The
    // devices can go after.
    void retireRows(OwnedList<DeviceRow>& retired);

    // Lists a row under an id never given before.
    DeviceRow& list(std::unique_ptr<DeviceRow> row);
    // The listed row of an id; nullptr once it is gone (a rescan replaced it).
    DeviceRow* find(tarn::app::RowId id) const;

    // The listed rows, in their order.
    const OwnedList<DeviceRow>& rows() const { return listed; }

private:
    friend struct tarn::app::AppModelTestAccess; // a test takes a row away
    OwnedList<DeviceRow> listed;
    uint64_t lastId = 0;
};

// A row for one the scan found, without its widgets (showRow builds them):
// the Rook's adapter record moves into it.
std::unique_ptr<DeviceRow> makeRow(tarn::app::ScannedRow& scanned);
