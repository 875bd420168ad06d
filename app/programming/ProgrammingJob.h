#pragma once

#include <atomic>
#include <cstdint>
#include <span>

class CMidiDevice;
class CMixerAPI;
struct RookAdapter;

// What a programming procedure works on, taken from the row when the job
// starts. The procedures see only this, so they can be driven by tests
// without a window, and the row's widgets stay on the message thread.
// Everything pointed to is borrowed and outlives the job.
struct ProgrammingJob
{
    // The firmware file as loaded once at the start, padded with 0xFF to a
    // multiple of 1024 bytes, so whole packets never read past the data.
    std::span<const uint8_t> paddedImage;
    // The number of bytes actually read from the file (<= paddedImage.size()).
    uint32_t imageLength = 0;

    uint8_t promChoice = 1; // 0 = PROM1, 1 = PROM2, 2 = both
    uint8_t kind = 0;       // row kind: 0 PCI Express, 1-3 remote transports
    uint8_t familyId = 0;
    uint8_t modelId = 0;

    // Remote rows: the device on its transport connection.
    CMidiDevice* device = nullptr;

    // PCI Express rows: the driver connection and the adapter.
    CMixerAPI* mixer = nullptr;
    uint16_t adapterIndex = 0;
    // The Rook's row only.
    RookAdapter* rookAdapter = nullptr;

    // The Rook's serial number: read when the job starts, written back by the
    // procedure after a confirmed serial-number write.
    std::atomic<uint32_t>* serialNumber = nullptr;
    // The serial number given on the command line (0 when none).
    uint32_t optionSerialNumber = 0;

    // Written by the PCI Express procedure from each MISTAT read, shown by the timer.
    std::atomic<uint8_t>* pcieState = nullptr;
    std::atomic<uint8_t>* pcieProgress = nullptr;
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
};

// The three procedures. Each returns the job's final status (an end, or
// PROGRAMSTATUS_BUSY at a hand-over) and performs every device write,
// aborts included, before returning: the caller publishes that status last.
uint8_t CNProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
uint8_t PCIeProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
uint8_t RookProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter);
