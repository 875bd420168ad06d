#include "app/programming/ProgrammingWorker.h"

#include "app/routes/DeviceUpdater.h"
#include "app/routes/ProgrammingThread.h"

namespace tarn::app
{

std::unique_ptr<ProgrammingThread> startProgrammingWorker(ProgrammingJob job)
{
    // The procedure reads the bytes the job owns, whatever it was given.
    if (job.firmware.size() > 0)
        job.viewFirmware();
    // Every route's worker carries this name, spelling included: it is the
    // name a process listing has always shown for it.
    auto worker = std::make_unique<ProgrammingThread>(
        std::move(job), "PCIeProgramThead", [](const ProgrammingJob& j, JobReporter& reporter) {
            return updaterFor(j.kind, j.familyId).program(j, reporter);
        });
    worker->startThread();
    return worker;
}

} // namespace tarn::app
