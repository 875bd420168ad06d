#pragma once

#include "app/scan/ScanResult.h"
#include "base/Worker.h"

#include <memory>

namespace tarn::app
{

// One device scan on a thread of its own. What it builds (the driver
// connection, the transports, the devices, the rows' identities) is its
// own until the owner takes the result, once finished() has said so: the
// transports keep their rule of one thread at a time. Destroying it (a quit
// during the scan) ends the scan's waits at their next pass and waits for
// its thread; a result not taken goes with it, in the session's order.
using ScanThread = tarn::Worker<ScanResult>;

// Starts the scan of inputs; its waits see the thread's stop.
std::unique_ptr<ScanThread> startScan(ScanInputs inputs);

} // namespace tarn::app
