#pragma once

#include "app/routes/ProgrammingJob.h"

#include <cstdint>

class CMidiDevice;

// The waits of the SysEx procedure. The device's status flags and the
// wait's own time-out are kept apart: a device may set any of register 9's
// low bits, so a flag value can never be mistaken for a time-out.
struct ProgrammingWait
{
    bool timedOut = false;
    uint8_t flags = 0; // register 9 AND 0x3F when the wait ended on the device's answer

    bool ok() const { return !timedOut && flags == 0; }
    // The value the log lines quote: DEVICE_TIMEOUT (32) after a time-out, else the flags.
    uint8_t code() const;
};

// Polls the device every millisecond until its register 9 answers or the
// timeout passes. waitForData: ends on any of bits 1-3 (error, transfer
// error, a read-back packet); otherwise on bit 1 or 2, or when the flags are
// all clear. trackProgress: reports the elapsed share of the timeout. The
// timeout and the polls run on time.
ProgrammingWait CNWaitForCompletion(CMidiDevice& device, tarn::Clock& time, uint32_t timeoutMs, bool waitForData,
                                    bool trackProgress, JobReporter& reporter);
