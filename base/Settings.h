#pragma once

#include <cstdint>

// Command-line settings, written once at start-up by the application and
// read by the catalogue reader, the scan, the row status and the Rook procedure.
extern bool optionCreateXml;
extern bool optionProm1;
extern bool optionProm2;
extern bool optionAutoUpdate;
extern uint32_t optionSerialNumber; // 0 = none given

// How long a device that finishes an update on its own may go without any
// change of its programming phase, error and progress before the job is
// given up as failed (milliseconds).
extern uint32_t optionHandOverTimeoutMs;
