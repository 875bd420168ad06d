// The model's 16 ms step.
#include "app/model/AppModel.h"

#include "app/programming/JobMonitor.h"
#include "app/routes/ProgrammingThread.h"
#include "app/rows/RemoteIdentity.h"
#include "base/Clock.h"

#include <algorithm>
#include <cmath>

namespace
{

// A Weft device that failed to open lists no row, yet it is still held
// against the compatibility rule: each such record is given card 21, PCB 0,
// FPGA 1.2 and the module flags (tarn::app::weftModuleFlags), and checked.
void checkWeftDevicesThatFailedToOpen(RemoteTransports* transports)
{
    CWeftTransport* weft = transports != nullptr ? transports->midiWeft.get() : nullptr;
    if (weft == nullptr)
        return;
    for (uint16_t i = 0; i < CWeftTransport::kMaxRecords; ++i)
    {
        WeftDeviceRecord record;
        if (!weft->GetRecord(i, record) || !record.openFailed)
            continue;
        weft->SetCardInfo(i, tarn::device::weftCardFamily(), 0, 1, 2, tarn::app::weftModuleFlags(record.model));
        weft->CheckFirmwareCompatibility(i);
    }
}

} // namespace

namespace tarn::app
{

void AppModel::tick()
{
    const uint32_t now = serviceSet.clock.nowMs();

    // The rows filled since the last tick are evaluated with their selection.
    evaluateFilledRows();

    // A scan that has ended hands its devices and rows over first, so the
    // steps below see them as they would after a scan on this thread.
    takeOverScan();
    takeOverLocalFirmware();
    applyLocalDigests();
    continueCatalogueMerge();
    takePressCheck();

    // The first scan follows the local listing, as it did when the listing
    // ran before the first tick.
    if (! library.listing())
        scanSchedule.tick(
            now, lastRescanTime, [this] { return session.rows().empty(); },
            [this] { checkWeftDevicesThatFailedToOpen(session.transports.get()); }, [this] { scanDevices(); });

    if (confirmationIsOpen)
        tarn::app::serviceRemoteDevices(session.rows());

    jobMonitor.tick(programmingThread);

    // The download thread only stores its progress; the bars read theirs
    // here. An unknown length shows the bar's busy state.
    const double shown = downloadSlot->takeProgress();
    if (! std::isnan(shown))
    {
        const double value = shown < 0.0 ? -1.0 : std::min(shown, 1.0);
        if (DeviceRow* row = downloadingRow())
            row->progress = value;
        else if (downloadSlot->kind() != tarn::app::DownloadKind::firmware)
            mainBar = value;
    }

    // A download that ends during a scan is completed after the hand-over,
    // on the new rows.
    if (! scanInProgress)
        completeDownload();
    settleAutomaticRun();
    // The job's phase and progress, and the downloads' bars.
    everyRowChanged();
}

} // namespace tarn::app
