#pragma once

#include "app/routes/ProgrammingJob.h"

#include <memory>

class ProgrammingThread;

namespace tarn::app
{

// The worker of one job: it owns the job's value, runs the procedure of the
// job's route on a thread of its own and starts at once; deleting it waits
// for the job to end.
std::unique_ptr<ProgrammingThread> startProgrammingWorker(ProgrammingJob job);

} // namespace tarn::app
