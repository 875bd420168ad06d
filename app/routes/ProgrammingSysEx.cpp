// The SysEx programming procedure: a device reached through a CMidiInterface
// transport is programmed with fixed commands and 152-byte data packets.
#include "app/routes/ProgrammingSysEx.h"

#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Log.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/PacketCrc.h"
#include "device/SysExCodec.h"
#include "device/families/FamilyTable.h"

#include <algorithm>
#include <cstring>

namespace sysex = tarn::sysex;

namespace
{

// Limit for the erase wait. It also scales the erase progress: 6000 ms elapsed shows 50.
constexpr uint32_t kEraseTimeoutMs = 12000;
// Limit for each packet's write reply and for each verify read-back.
constexpr uint32_t kPacketTimeoutMs = 1000;
constexpr uint32_t kPollIntervalMs = 1;
// Stored in the device as m_nVerifyBase before verification starts.
constexpr uint16_t kVerifyBase = 128;
constexpr uint8_t kAlternatePortBit = 0x10; // register 5 bit 4

using tarn::device::familyTraits;

// The traits of the device the job talks to: a card row's host, or the
// device itself.
const tarn::device::FamilyTraits& DeviceTraits(const CMidiDevice& device)
{
    // Uses the effective family, so a card row gets its host's traits.
    return familyTraits(device.GetEffectiveFamily());
}

// The local mirror is updated before the write is sent, so later reads of m_Registers see the new
// value without waiting for a reply.
void SetRegister(CMidiDevice& device, uint8_t address, uint8_t value)
{
    device.m_Registers[address] = value;
    device.SendRegisterWrite(address, value);
}

// Only bit 4 changes: an old value of 0x03 becomes 0x13 when on, and 0x13 becomes 0x03 when off.
void SetAlternatePortBit(CMidiDevice& device, bool on)
{
    const uint8_t old = device.m_Registers[REG_PORT_SELECT];
    SetRegister(device, REG_PORT_SELECT, static_cast<uint8_t>(on ? (old | kAlternatePortBit) : (old & ~kAlternatePortBit)));
}

juce::String DownloadTime(uint32_t ms)
{
    // For example, 3723004 ms is formatted as 01:02:03.004.
    return tarn::format("Download took: %02u:%02u:%02u.%03u", ms / 3600000u, (ms / 60000u) % 60u, (ms / 1000u) % 60u,
                        ms % 1000u);
}

// Error flags are named only when the wait did not time out. The line always ends with code(),
// which is 32 for a time-out or the flags otherwise.
juce::String PacketFailureLine(uint32_t packet, const ProgrammingWait& w)
{
    juce::String line = tarn::format("CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet %u Status ", packet);
    if (!w.timedOut && (w.flags & REG_PGMSTAT_PGMERR))
        line << "REG_PGMSTAT_PGMERR ";
    if (!w.timedOut && (w.flags & REG_PGMSTAT_TXERR))
        line << "REG_PGMSTAT_TXERR ";
    if (w.timedOut)
        line << "DEVICE_TIMEOUT ";
    line << juce::String(w.code());
    return line;
}

// The device is left programmable: the abort ends the transfer, and the
// identity polls of the aborted link state keep the connection alive.
uint8_t Cancelled(CMidiDevice& device)
{
    // Sends the abort for both the write loop and the verify loop; the job then ends as a failure.
    tarn::log("CNProgramEEPROM: cancelled, programming aborted.");
    device.AbortProgramming();
    return PROGRAMSTATUS_ERROR_FAILURE;
}

} // namespace

// A time-out reports DEVICE_TIMEOUT in place of any flags.
uint8_t ProgrammingWait::code() const { return timedOut ? DEVICE_TIMEOUT : flags; }

// Fails at once if the device gives no first response. It then processes input and reads the
// status register on each pass until a finishing condition holds or more than timeoutMs has
// passed. When trackProgress is set and timeoutMs is non-zero, progress follows elapsed time,
// capped at 100.
ProgrammingWait CNWaitForCompletion(CMidiDevice& device, tarn::Clock& time, uint32_t timeoutMs, bool waitForData,
                                    bool trackProgress, JobReporter& reporter)
{
    ProgrammingWait result;
    if (!device.WaitForResponse())
    {
        tarn::log("WaitForResponse: DEVICE_TIMEOUT");
        result.timedOut = true;
        return result;
    }
    const uint32_t start = time.nowMs();
    for (;;)
    {
        const uint32_t elapsed = time.nowMs() - start;
        if (trackProgress && timeoutMs > 0)
            reporter.setProgress(static_cast<uint8_t>(std::min<uint64_t>(100, uint64_t{elapsed} * 100 / timeoutMs)));
        if (elapsed > timeoutMs)
        {
            tarn::log("CNWaitForCompletion: DEVICE_TIMEOUT");
            result.timedOut = true;
            return result;
        }
        device.ProcessInput();
        // The status register as updated by the input just processed.
        const uint8_t f = device.m_Registers[REG_PGM_STATUS];
        const auto flags = static_cast<uint8_t>(f & REG_PGMSTAT_FLAGS);
        // In data mode, either error flag or VERIFYREADY ends the wait. Otherwise either error
        // flag ends it, or all status flags having cleared, which means the device has finished.
        const bool done =
            waitForData ? (f & (REG_PGMSTAT_PGMERR | REG_PGMSTAT_TXERR | REG_PGMSTAT_VERIFYREADY)) != 0
                        : (f & (REG_PGMSTAT_PGMERR | REG_PGMSTAT_TXERR)) != 0 || flags == 0;
        if (done)
        {
            result.flags = flags;
            return result;
        }
        // Polls every millisecond; the limit is checked with >, so a wait can run one tick past
        // timeoutMs.
        time.sleepMs(kPollIntervalMs);
    }
}

// Drives one remote device through the whole sequence. It sets the port, then either selects a
// bank and erases or sets the length and PROM selection. It then writes every packet with a wait
// after each. Erasing families then verify every packet by read-back; the others hand over with
// PROGRAMSTATUS_BUSY.
uint8_t CNProgramEEPROM(const ProgrammingJob& job, JobReporter& reporter)
{
    reporter.setStatus(PROGRAMSTATUS_IDLE);
    const auto& family = familyTraits(job.familyId);
    // No procedure for these: the start refuses them, and a job that still
    // gets here ends at once.
    if (! family.hasProcedure)
        return PROGRAMSTATUS_IDLE;
    if (job.device == nullptr)
    {
        tarn::log("CNProgramEEPROM: the row has no device.");
        return PROGRAMSTATUS_ERROR_FAILURE;
    }
    CMidiDevice& device = *job.device;
    tarn::Clock& time = job.time();

    // Packets of 128 bytes, rounded up: 300 bytes gives 3 packets.
    const uint32_t length = job.imageLength;
    const uint32_t packets = (length + 127) / 128;
    // Whole packets are sent: the image must hold the fill bytes behind its end.
    if (uint64_t{packets} * sysex::kProgramPacketDataSize > job.paddedImage.size())
    {
        tarn::log("CNProgramEEPROM: the image is not padded to whole packets.");
        return PROGRAMSTATUS_ERROR_FAILURE;
    }
    // Packet i starts at i times the packet data size in the padded image; the size check above
    // keeps every packet in range.
    auto packetData = [&](uint32_t i) { return job.paddedImage.data() + size_t{i} * sysex::kProgramPacketDataSize; };

    // Waits return at once during the transfer and nothing polls the device.
    device.SetLinkState(LINK_TRANSFER);

    // A Weft transport keeps the port of the last job: only the card behind
    // a DI-RUZEZ takes the alternate one.
    if (CMidiInterface* transport = device.GetTransport();
        transport != nullptr && transport->GetInterfaceType() == INTERFACE_TYPE_WEFT)
        transport->SelectAlternatePort(device.GetConnectionIndex(), false);

    // Alternate-port families use the transport's port when their host card puts the port on the
    // transport, and register 5 bit 4 otherwise. Other families get their mode register, when they
    // have one, and the bit cleared.
    if (family.alternatePort)
    {
        if (familyTraits(device.m_Registers[REG_HOST_CARD]).portOnTransport)
        {
            if (CMidiInterface* transport = device.GetTransport())
                transport->SelectAlternatePort(device.GetConnectionIndex(), true);
        }
        else
        {
            SetAlternatePortBit(device, true);
        }
    }
    else
    {
        if (family.modeRegister != 0)
            SetRegister(device, static_cast<uint8_t>(family.modeRegister), family.modeValue);
        SetAlternatePortBit(device, false);
    }

    const bool erasing = family.erases;
    const auto& host = DeviceTraits(device);
    const bool selectsBank = host.selectsBank;
    // Register 9 is overwritten by every status reply: the bank is the one
    // named when SELECT was sent, and END names the same.
    bool programsFirstBank = false;
    if (erasing)
    {
        tarn::log("CNProgramEEPROM: SelectAlternateBank.");
        if (selectsBank)
        {
            // The bank bit chooses the bank: when it is set, PROM1 is selected, otherwise PROM2.
            // The same choice picks the END command after verification.
            programsFirstBank = (device.m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_CANTOR_BANK) != 0;
            if (!device.IsConnectionOpen() ||
                !device.SendFixedCommand(programsFirstBank ? sysex::PGMCMD_SELECTPROM1 : sysex::PGMCMD_SELECTPROM2))
            {
                tarn::log("CNProgramEEPROM: SelectAlternateBank Failed!");
                return PROGRAMSTATUS_ERROR_FAILURE;
            }
        }
        if (!device.WaitForResponse())
        {
            tarn::log("WaitForResponse: PROGRAMSTATUS_ERROR_FAILURE");
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
        reporter.setStatus(PROGRAMSTATUS_ERASING);
        tarn::log("Start Erase");
        device.SetLinkState(LINK_TRANSFER);
        // Set locally before the commands, so the wait reads this erase's reply rather than a
        // status left over from earlier.
        device.m_Registers[REG_PGM_STATUS] = REG_PGMSTAT_BUSY;
        device.SendFixedCommand(sysex::PGMCMD_UNLOCK);
        device.SendFixedCommand(sysex::PGMCMD_ERASE);
        // The erase is the only wait that reports progress, taken from the elapsed time.
        if (!CNWaitForCompletion(device, time, kEraseTimeoutMs, false, true, reporter).ok())
        {
            tarn::log("Wait for Erase EEPROM Failed!");
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
        tarn::log("Erase Complete.");
    }
    else
    {
        // A length register of 0 means the host takes no length. Otherwise the length goes out
        // little-endian over four registers.
        if (host.lengthRegister != 0)
            for (uint8_t k = 0; k < 4; ++k)
                SetRegister(device, static_cast<uint8_t>(host.lengthRegister + k), static_cast<uint8_t>(length >> (8 * k)));
        if (job.promChoice == 2)
        {
            tarn::log("CNProgramEEPROM: Programming BOTH PROM1 and PROM2.");
            device.SendFixedCommand(sysex::PGMCMD_SELECTPROM1);
            device.SendFixedCommand(sysex::PGMCMD_SELECTPROM2);
        }
        else
        {
            tarn::log("{}", tarn::format("CNProgramEEPROM: Programming PROM%u.", job.promChoice + 1u));
            if (job.promChoice == 0)
                device.SendFixedCommand(sysex::PGMCMD_SELECTPROM1);
            else if (job.promChoice == 1)
                device.SendFixedCommand(sysex::PGMCMD_SELECTPROM2);
        }
    }

    // Packets.
    if (!device.WaitForResponse())
    {
        tarn::log("WaitForResponse: PROGRAMSTATUS_ERROR_FAILURE");
        return PROGRAMSTATUS_ERROR_FAILURE;
    }
    reporter.setStatus(PROGRAMSTATUS_DOWNLOADING);
    tarn::log("Downloading Firmware...");
    const uint32_t downloadStart = time.nowMs();
    tarn::log("{}", tarn::format("Number Of Packets: %u", packets));
    // A CRC register of 0 means the host takes no packet CRC.
    const auto crcRegister = static_cast<uint8_t>(host.crcRegister);
    uint8_t message[sysex::kProgramPacketSize];
    for (uint32_t i = 0; i < packets; ++i)
    {
        // Checked only between packets, never in the middle of a write.
        if (reporter.shouldExit())
            return Cancelled(device);
        reporter.setProgress(static_cast<uint8_t>(uint64_t{i} * 100 / packets));
        // Each packet starts from a busy status and the transfer link state, so its wait sees only
        // its own reply.
        device.m_Registers[REG_PGM_STATUS] = REG_PGMSTAT_BUSY;
        device.SetLinkState(LINK_TRANSFER);
        device.SendFixedCommand(sysex::PGMCMD_UNLOCK);
        device.SendFixedCommand(sysex::PGMCMD_WRITEPACKET);
        const uint8_t* data = packetData(i);
        if (crcRegister != 0)
            SetRegister(device, crcRegister,
                        crc8Block(std::span<const uint8_t, kProgrammingPacketBytes>(data, kProgrammingPacketBytes)));
        sysex::BuildProgramPacket(data, message);
        if (!device.SendMessage(message, sizeof(message)))
        {
            tarn::log("WritePacket: PROGRAMSTATUS_ERROR_FAILURE");
            // The abort follows any failed send or failed wait, so the device is not left in the
            // middle of a transfer.
            device.AbortProgramming();
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
        const ProgrammingWait w = CNWaitForCompletion(device, time, kPacketTimeoutMs, false, false, reporter);
        if (!w.ok())
        {
            tarn::log("{}", PacketFailureLine(i, w));
            device.AbortProgramming();
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
    }
    tarn::log("{}", DownloadTime(time.nowMs() - downloadStart));

    // Only non-erasing families hand over; the erasing ones go on to verify.
    if (!erasing)
    {
        // Hand-over: the device finishes on its own and the timer follows
        // registers 56-58. Their old values must not be read as this job's,
        // and the caller publishes the status only after this return.
        device.SetLinkState(LINK_DEVICE_PROGRAMMING);
        // Cleared so the timer does not take the previous job's phase, error or progress for this
        // one.
        device.m_Registers[REG_PGM_PHASE] = 0;
        device.m_Registers[REG_PGM_ERROR] = 0;
        device.m_Registers[REG_PGM_PROGRESS] = 0;
        return PROGRAMSTATUS_BUSY;
    }

    // Verify.
    reporter.setStatus(PROGRAMSTATUS_VERIFYING);
    device.m_nVerifyBase = kVerifyBase;
    device.SetLinkState(LINK_VERIFY);
    for (uint32_t i = 0; i < packets; ++i)
    {
        if (reporter.shouldExit())
            return Cancelled(device);
        reporter.setProgress(static_cast<uint8_t>(uint64_t{i} * 100 / packets));
        // The read-back and the VERIFYREADY bit are cleared before each request, so a previous
        // packet's data cannot satisfy this one.
        device.ClearReadBack();
        device.m_Registers[REG_PGM_STATUS] &= static_cast<uint8_t>(~REG_PGMSTAT_VERIFYREADY);
        device.SetLinkState(LINK_VERIFY);
        if (!device.IsConnectionOpen() || !device.SendFixedCommand(sysex::PGMCMD_REQUESTVERIFY))
        {
            tarn::log("RequestVerifyPacket Failed!");
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
        const ProgrammingWait w = CNWaitForCompletion(device, time, kPacketTimeoutMs, true, false, reporter);
        // Only VERIFYREADY with no error flag passes. Any other result, error flags included, ends
        // the job with PROGRAMSTATUS_ERROR_TIMEOUT.
        if (w.timedOut || w.flags != REG_PGMSTAT_VERIFYREADY)
        {
            tarn::log("Wait for Verify Packet Failed!");
            return PROGRAMSTATUS_ERROR_TIMEOUT;
        }
        // Compares against the padded image, so the fill bytes of the last packet are checked as
        // well.
        if (std::memcmp(device.GetReadBack(), packetData(i), sysex::kProgramPacketDataSize) != 0)
        {
            tarn::log("{}", tarn::format("CNVerifyPacket Failed! Packet %u of %u.", i, packets));
            return PROGRAMSTATUS_ERROR_FAILURE;
        }
    }
    tarn::log("Verify Complete.");
    if (selectsBank)
    {
        // Ends the same bank that was selected before the erase, chosen from the bank bit as it
        // stood then.
        device.SendFixedCommand(programsFirstBank ? sysex::PGMCMD_ENDPROM1 : sysex::PGMCMD_ENDPROM2);
        device.SetLinkState(LINK_REFRESH);
    }
    tarn::log("Programming Complete!");
    return PROGRAMSTATUS_COMPLETE;
}
