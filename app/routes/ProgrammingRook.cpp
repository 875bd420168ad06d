/*
 * Writes an optional serial number into a Rook card and then downloads the firmware image to it. A
 * serial number is written only when the command line gives one that the card can confirm and the
 * card holds none. The image length then goes into four byte registers, the PROM selection
 * commands are sent, and the image is sent as whole packets. Each packet is a pair of commands, a
 * CRC register write and its data words. The job ends with PROGRAMSTATUS_BUSY, leaving the card to
 * finish on its own. All register access goes through the small Rook wrapper, which checks the
 * driver connection before every call.
 */
#include "app/routes/ProgrammingJob.h"
#include "app/routes/ProgrammingRook.h"
#include "app/routes/ProgrammingThread.h"
#include "device/RookAdapter.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"
#include "device/MixerAPI.h"
#include "device/PacketCrc.h"

#include <algorithm>

namespace
{

namespace rook = tarn::device::rook;
using namespace rook; // the command codes and block-13 registers

// How long the card may take to show the written serial number when it is read back.
constexpr uint32_t kSerialReadBackMs = 501;
// How long the card may take to store the serial number before its phase shows complete.
constexpr uint32_t kSerialStoreMs = 1000;
// The busy waits read the card again after this pause, not at once.
constexpr uint32_t kPollMs = 5;
// The phase register's value once the card has finished, the same number as PGMPHASE_COMPLETE.
constexpr uint32_t kPhaseComplete = 6;

// Borrows the adapter, so it must not outlive the job's RookAdapter.
class Rook
{
public:
    explicit Rook(const RookAdapter& a) : adapter(a) {}

    bool connected() const { return adapter.mixer != nullptr && adapter.mixer->HasConnection(adapter.adapterIndex); }

    // Packs the code and its data into one word for the command register; it succeeds only when
    // connected and the driver's write returns 0.
    bool command(uint8_t code, uint16_t data = 0) const
    {
        return connected()
               && adapter.mixer->WriteRegister(adapter.adapterIndex, rook::kCommand.a, rook::kCommand.b,
                                               rook::commandWord(code, data))
                      == 0;
    }
    // A write while disconnected is dropped without notice.
    void write(uint32_t b, uint32_t value) const
    {
        if (connected())
            adapter.mixer->WriteRegister(adapter.adapterIndex, rook::kBlock, b, value);
    }
    // Keeps only the low byte: a register value of 0x1234 reads as 0x34. A failed or disconnected
    // read gives 0xFF.
    uint32_t readByte(uint32_t b) const
    {
        uint32_t value = 0;
        if (!connected() || !adapter.mixer->ReadRegister(adapter.adapterIndex, rook::kBlock, b, &value))
            return 0xFF;
        return value & 0xFF;
    }

    const RookAdapter& adapter;
};

bool isSerialSet(uint32_t serial) { return serial != tarn::device::kSerialNone && serial != tarn::device::kSerialInvalid; }

// Writes the serial number and waits until the card has stored it; false
// after a failure, which is logged with its step.
bool writeSerialNumber(const Rook& rook, uint32_t serial, tarn::Clock& time)
{
    // Fields B and A go first, then the number's low and high bytes. For a number of 0x0102, low
    // is 0x02 and high is 0x01.
    tarn::log("RookProgramEEPROM: Writing Serial Number [{}].", tarn::device::serialNumberText(serial));
    const uint32_t number = tarn::device::serialNumberField(serial);
    rook.write(kSerialB, tarn::device::serialFieldB(serial));
    rook.write(kSerialA, tarn::device::serialFieldA(serial));
    rook.write(kSerialLow, number & 0xFF);
    rook.write(kSerialHigh, number >> 8);

    const uint32_t start = time.nowMs();
    // Polls until the card reports exactly this serial number, giving up after kSerialReadBackMs.
    while (readRookSerialNumber(rook.adapter) != serial)
    {
        if (static_cast<uint32_t>(time.nowMs() - start) >= kSerialReadBackMs)
        {
            tarn::log("RookProgramEEPROM: Serial Number not read back.");
            return false;
        }
        time.sleepMs(kPollMs);
    }

    // The short-circuit stops at the first failed command, so a store is never sent after a failed
    // unlock.
    if (!rook.command(kSelectProm2) || !rook.command(kUnlock) || !rook.command(kStoreSerial))
    {
        tarn::log("RookProgramEEPROM: Serial Number store command failed.");
        rook.command(kEnd);
        return false;
    }

    const uint32_t storeStart = time.nowMs();
    for (;;)
    {
        const uint32_t phase = rook.readByte(kPhase);
        const uint32_t progress = rook.readByte(kProgress);
        const uint32_t error = rook.readByte(kError);
        if (phase == kPhaseComplete)
            break;
        const bool late = static_cast<uint32_t>(time.nowMs() - storeStart) > kSerialStoreMs;
        // readByte gives 0xFF for every failed read, so three 0xFF values are treated as no
        // reading rather than as an error code; the loop keeps waiting until the time runs out.
        const bool unreadable = phase == 0xFF && progress == 0xFF && error == 0xFF;
        // A reported error is checked before lateness, so it is logged even when it arrives past
        // the time limit.
        if (!unreadable && error != 0)
        {
            tarn::log("{}", tarn::format("RookProgramEEPROM: Serial Number store error %u.", error));
            return false;
        }
        if (late)
        {
            tarn::log("RookProgramEEPROM: Serial Number store timed out.");
            return false;
        }
        time.sleepMs(kPollMs);
    }
    // The end command follows only a completed store.
    rook.command(kEnd);
    return true;
}

// Command 12 then 4, the packet's CRC and its 64 words; false when a
// command fails.
bool writePacket(const Rook& rook, std::span<const uint8_t, kProgrammingPacketBytes> packet)
{
    if (!rook.command(kUnlock) || !rook.command(kStartPacket))
        return false;
    rook.write(kPacketCrc, crc8Block(packet));
    for (size_t j = 0; j < kProgrammingPacketBytes / 2; ++j)
        rook.command(kDataWord, static_cast<uint16_t>((packet[2 * j] << 8) | packet[2 * j + 1]));
    return true;
}

// A serial number for this Rook, which holds none.
bool rookSerialWriteApplies(uint32_t optionSerial, uint32_t rowSerial, uint8_t modelId)
{
    // The model id must sit in the serial's top byte: 0x2A000123 matches only modelId 0x2A, and
    // only when that is the Rook's model id.
    return isSerialSet(optionSerial) && !isSerialSet(rowSerial) && (optionSerial >> 24) == modelId && modelId == rook::kModelId;
}

} // namespace

bool rookSerialWriteWanted(uint32_t optionSerial, uint32_t rowSerial, uint8_t modelId)
{
    // The field B check is what separates a wanted write from one that is only logged as skipped.
    return rookSerialWriteApplies(optionSerial, rowSerial, modelId) && tarn::device::serialFieldB(optionSerial) != 0;
}

uint8_t RookProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter)
{
    // Reported before the serial number write, which can take up to about 1.5 seconds.
    reporter.setStatus(PROGRAMSTATUS_IDLE);
    if (job.rookAdapter == nullptr)
        return PROGRAMSTATUS_ERROR_FAILURE;
    const Rook rook(*job.rookAdapter);

    const uint32_t rowSerial = job.serialNumber;
    if (rookSerialWriteWanted(job.optionSerialNumber, rowSerial, job.modelId))
    {
        if (!writeSerialNumber(rook, job.optionSerialNumber, job.time()))
            return PROGRAMSTATUS_ERROR_FAILURE;
        reporter.serialNumberWritten(job.optionSerialNumber);
    }
    else if (rookSerialWriteApplies(job.optionSerialNumber, rowSerial, job.modelId))
    {
        // The card reads a field B of 0 back as no serial number at all.
        tarn::log("RookProgramEEPROM: Serial Number [{}] not written: its field B is 0, which the card cannot confirm.",
                  tarn::device::serialNumberText(job.optionSerialNumber));
    }

    // Clamped to the padded size, so the length sent never exceeds the bytes available.
    const uint32_t length = std::min<uint32_t>(job.imageLength, static_cast<uint32_t>(job.paddedImage.size()));
    // Little-endian over four registers: 0x00012345 is written as 0x45, 0x23, 0x01, 0x00.
    for (uint32_t i = 0; i < 4; ++i)
        rook.write(kLength0 + i, (length >> (8 * i)) & 0xFF);

    // For both, PROM1 is selected and then PROM2. A promChoice above 2 sends no selection at all.
    if (job.promChoice == 2)
    {
        tarn::log("RookProgramEEPROM: Programming BOTH PROM1 and PROM2.");
        rook.command(kSelectProm1);
        rook.command(kSelectProm2);
    }
    else
    {
        tarn::log("RookProgramEEPROM: Programming PROM{}.", job.promChoice + 1);
        if (job.promChoice == 0)
            rook.command(kSelectProm1);
        else if (job.promChoice == 1)
            rook.command(kSelectProm2);
    }

    reporter.setStatus(PROGRAMSTATUS_DOWNLOADING);
    // Rounded up: 1000 bytes in 128-byte packets gives 8 packets, the last ending in fill bytes. A
    // length of 0 gives no packets.
    const uint32_t packets = (length + kProgrammingPacketBytes - 1) / kProgrammingPacketBytes;
    tarn::log("Downloading Firmware...");
    tarn::Clock& time = job.time();
    const uint32_t start = time.nowMs();
    tarn::log("{}", tarn::format("Number Of Packets: %d", static_cast<int>(packets)));

    for (uint32_t i = 0; i < packets; ++i)
    {
        // The padded image holds whole packets: the last one reads fill bytes.
        const size_t offset = static_cast<size_t>(i) * kProgrammingPacketBytes;
        // Checked before each packet. The abort is reported through deviceAborted so that the end
        // of the job does not send a second abort.
        if (offset + kProgrammingPacketBytes > job.paddedImage.size() || reporter.shouldExit())
        {
            tarn::log("RookProgramEEPROM: {}.", reporter.shouldExit() ? "stopped" : "image not padded");
            rook.command(kAbort);
            reporter.deviceAborted();
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
        // Progress is taken before each packet, so it never reaches 100 here: with 8 packets the
        // last one shows 87.
        reporter.setProgress(static_cast<uint8_t>(i * 100 / packets));
        const std::span<const uint8_t, kProgrammingPacketBytes> packet(job.paddedImage.data() + offset,
                                                                       kProgrammingPacketBytes);
        if (!writePacket(rook, packet))
        {
            tarn::log("WritePacket: PROGRAMSTATUS_ERROR_FAILURE");
            rook.command(kAbort);
            reporter.deviceAborted();
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
    }

    // Unsigned subtraction stays correct across a wrap of the millisecond clock.
    const uint32_t took = time.nowMs() - start;
    // For example, 3723004 ms is logged as 01:02:03.004.
    tarn::log("{}", tarn::format("Download took: %02d:%02d:%02d.%03d", static_cast<int>(took / 3600000),
                           static_cast<int>(took / 60000 % 60), static_cast<int>(took / 1000 % 60),
                           static_cast<int>(took % 1000)));
    // The card finishes programming on its own; the caller publishes this status.
    return PROGRAMSTATUS_BUSY;
}
