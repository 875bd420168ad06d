// The main component's side of the programming starts: the Parts' entry
// points, which hand the row to the start unit (ProgrammingStarts), and
// what the unit asks of the application.
#include "app/MainComponent.h"

#include "app/library/FirmwareLibrary.h"
#include "app/programming/ProgrammingWorker.h"
#include "base/Log.h"

#include <algorithm>
#include <memory>

void MainComponent::startPCIeProgramming(DeviceRow& row) { programmingStarts.start(row); }

void MainComponent::startRemoteProgramming(DeviceRow& row) { programmingStarts.start(row); }

bool MainComponent::rowListed(const DeviceRow& row) const
{
    return std::any_of(session.rows.begin(), session.rows.end(), [&row](const auto& r) { return r.get() == &row; });
}

void MainComponent::startJob(DeviceRow& row) { startProgrammingJob(row); }

void MainComponent::automaticRefused() { automaticJobEnded(1); }

void MainComponent::setConfirmationOpen(bool open) { confirmationOpen = open; }

void MainComponent::startProgrammingJob(DeviceRow& row)
{
    if (programmingThread != nullptr)
    {
        // The button ignores presses while a job runs; a second job on the
        // same devices must never start beside it.
        tarn::log("Programming not started: a programming job is already running.");
        return;
    }
    if (programmingRefusedByDriver())
        return;
    row.progress = 0.0;
    if (row.progressBar != nullptr)
        row.progressBar->setVisible(true);
    programmingThread = std::make_unique<RowProgrammingThread>(row);
}
