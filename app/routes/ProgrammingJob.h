#pragma once

#include "app/library/FirmwareImage.h"
#include "base/Clock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class CMidiDevice;
class CMixerAPI;
struct RookAdapter;

// The worker's status, read by the timer to show and end the job.
enum : uint8_t
{
    PROGRAMSTATUS_IDLE = 0,
    PROGRAMSTATUS_ERASING = 1,
    PROGRAMSTATUS_DOWNLOADING = 2,
    PROGRAMSTATUS_BUSY = 3, // the device goes on with the update on its own
    PROGRAMSTATUS_VERIFYING = 4,
    PROGRAMSTATUS_COMPLETE = 5,
    PROGRAMSTATUS_ERROR_RESTART = 6,
    PROGRAMSTATUS_ERROR_TIMEOUT = 7,
    PROGRAMSTATUS_ERROR_FAILURE = 8,
};

// What a programming wait gives up with when its time runs out: the
// worker's own result, not a device flag (the device's flags are
// REG_PGMSTAT_* in device/DeviceRegisters.h, bit 5 included), and only named
// in the log line of the failed step.
inline constexpr uint8_t DEVICE_TIMEOUT = 32;

// A device's programming phase (register 56), as the timer shows it.
enum : uint8_t
{
    PGMPHASE_WAITING = 0,
    PGMPHASE_DOWNLOADING = 1,
    PGMPHASE_ERASING = 2,
    PGMPHASE_ERASING2 = 3,
    PGMPHASE_PROGRAMMING = 4,
    PGMPHASE_VERIFYING = 5,
    PGMPHASE_COMPLETE = 6,
};

// One reading of a job as the timer takes it. The job publishes its final
// status and only then its finished flag, so the flag is read first: a job
// that ends between the reads is then seen running (and taken at the next
// tick), never finished with the step it showed before its end.
struct JobReading
{
    bool finished = false;
    uint8_t status = PROGRAMSTATUS_IDLE;
    uint8_t progress = 0;
    // A PCI Express card's programming state and progress as the job read them last.
    uint8_t cardState = 0;
    uint8_t cardProgress = 0;
    // The serial number the Rook job wrote and the card confirmed; nothing else.
    std::optional<uint32_t> serialNumberWritten;
    // The job sent the device its abort command before it ended.
    bool abortedDevice = false;
    // The timer's time of the reading.
    uint32_t now = 0;
};

// What the timer remembers of one job from tick to tick: the job owns it,
// so the next job starts without it. Used on the message thread only.
struct JobMemory
{
    // A device that finishes on its own: the phase, error and progress last
    // seen, and when they last changed.
    bool watching = false;
    int watched[3] = {-1, -1, -1};
    uint32_t lastChangeMs = 0;
    // The Rook's hand-over has shown a phase other than the finished one.
    bool showedWork = false;
};

// What a programming procedure works on: a value made once when the job
// starts, from what the start loaded and checked and what it read of the
// device. The procedures see only this, so they can be driven by tests
// without a window, and the row's widgets stay on the message thread. The
// device, driver connection and adapter pointed to are borrowed: the
// session keeps them while a job exists.
struct ProgrammingJob
{
    // The job's own firmware, when it was made from a start: paddedImage
    // and imageLength then view its bytes.
    tarn::app::FirmwareImage firmware;
    // The firmware file as loaded once at the start, padded with 0xFF to a
    // multiple of 1024 bytes, so whole packets never read past the data.
    std::span<const uint8_t> paddedImage;
    // The number of bytes actually read from the file (<= paddedImage.size()).
    uint32_t imageLength = 0;

    uint8_t promChoice = 1; // 0 = PROM1, 1 = PROM2, 2 = both
    uint8_t kind = 0;       // row kind: 0 PCI Express, 1-3 remote transports
    uint8_t familyId = 0;
    uint8_t modelId = 0;
    // The row runs unattended (AUTOUPDATE).
    bool automatic = false;

    // Remote rows: the device on its transport connection.
    CMidiDevice* device = nullptr;

    // PCI Express rows: the driver connection and the adapter.
    CMixerAPI* mixer = nullptr;
    uint16_t adapterIndex = 0;
    // The Rook's row only.
    const RookAdapter* rookAdapter = nullptr;

    // The Rook's serial number when the job starts; one the job writes comes
    // back through its reporter.
    uint32_t serialNumber = 0;
    // The serial number given on the command line (0 when none).
    uint32_t optionSerialNumber = 0;

    // PCI Express cards: the programming state (MISTAT bits 8-9) the start
    // read, which the procedure's first read is compared with.
    uint8_t cardState = 0;

    // How long a device that finishes on its own may show no change.
    uint32_t handOverTimeoutMs = 0;

    // The clock every wait and time-out of the procedure reads: the model's.
    // A job made without one runs on the process's, as it stood then.
    tarn::Clock* clock = &tarn::clock();
    tarn::Clock& time() const { return *clock; }

    // The job's own firmware as its bytes.
    void viewFirmware()
    {
        paddedImage = firmware.padded();
        imageLength = std::min<uint32_t>(firmware.length(), static_cast<uint32_t>(paddedImage.size()));
    }
};

// The worker as a procedure sees it: where it reports its steps, and whether
// it has been asked to stop (checked between packets, never mid-write).
class JobReporter
{
public:
    virtual ~JobReporter() = default;
    virtual void setStatus(uint8_t status) = 0;
    virtual void setProgress(uint8_t percent) = 0;
    virtual bool shouldExit() const = 0;
    // The procedure has sent the device its abort command itself, so the
    // end of the job must not send a second one.
    virtual void deviceAborted() {}
    // A PCI Express card's programming state and progress (MISTAT bits 8-9
    // and 10-12), from each read.
    virtual void setCardState(uint8_t /*state*/, uint8_t /*progress*/) {}
    // The Rook has confirmed the serial number the job wrote.
    virtual void serialNumberWritten(uint32_t /*serial*/) {}
};

// The three procedures. Each returns the job's final status (an end, or
// PROGRAMSTATUS_BUSY at a hand-over) and performs every device write,
// aborts included, before returning: the caller publishes that status last.
uint8_t CNProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
uint8_t PCIeProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
uint8_t RookProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
