// The programming model of the simulated SysEx device.
#include "sim/SimSysExDevice.h"

#include "device/DeviceRegisters.h"
#include "device/PacketCrc.h"
#include "device/SysExCodec.h"

#include <algorithm>
#include <cstring>

namespace tarn::sim
{

namespace sysex = tarn::sysex;

namespace
{
// Verify read-backs are built as replies starting at this register.
constexpr uint16_t kReadBackStart = 128;
constexpr size_t kPacket = sysex::kProgramPacketDataSize;

// A negative at never hits: with at 2 only the third packet or request, index 2, is hit.
bool Hit(int at, int index) { return at >= 0 && at == index; }
} // namespace

// Resets the job's state only; the totals behind packetsStored, crcFailures and aborts carry on.
void SimSysExDevice::StartJob()
{
    m_bInJob = true;
    m_bErased = false;
    m_bHandOverPending = false;
    m_nSelected = 0;
    m_nWritePos = 0;
    m_nVerifyPos = 0;
    m_nPacketIndex = 0;
    m_nVerifyIndex = 0;
}

// A bank is created on first use, filled with 0xFF; bank & 1 maps any int onto the two banks.
std::vector<uint8_t>& SimSysExDevice::Bank(int bank) const
{
    auto& b = m_Prom[bank & 1];
    if (b.empty())
        b.assign(kPromSize, 0xFF);
    return b;
}

// Bit 0 is PROM1 and bit 1 is PROM2; with nothing selected the job targets PROM1.
uint8_t SimSysExDevice::TargetBanks() const { return m_nSelected != 0 ? m_nSelected : 0x01; }

void SimSysExDevice::SendStatus(uint8_t status, uint32_t delayMs)
{
    // Bit 7 tells the bank a Cantor runs from; the flags are the step's.
    m_Registers[REG_PGM_STATUS] = static_cast<uint8_t>((m_Registers[REG_PGM_STATUS] & REG_PGMSTAT_CANTOR_BANK) |
                                                       (status & REG_PGMSTAT_FLAGS));
    // The reply carries the register as just updated, sent after delayMs.
    const uint8_t value = m_Registers[REG_PGM_STATUS];
    std::vector<uint8_t> reply(sysex::ReplySize(1, false));
    reply.resize(sysex::BuildReply(REG_PGM_STATUS, &value, 1, false, reply.data(), reply.size()));
    Inject(reply, delayMs);
}

void SimSysExDevice::OnFixedCommand(uint8_t code)
{
    // A stalled device answers nothing but an abort.
    if (m_bStalled && code != sysex::PGMCMD_ABORT)
        return;
    switch (code)
    {
    case sysex::PGMCMD_UNLOCK:
        m_bUnlocked = true;
        break;
    case sysex::PGMCMD_SELECTPROM1:
    case sysex::PGMCMD_SELECTPROM2:
        if (!m_bInJob)
            StartJob();
        m_nSelected |= code == sysex::PGMCMD_SELECTPROM1 ? 0x01 : 0x02;
        // A selection made after the job's erase leaves no hand-over pending.
        m_bHandOverPending = !m_bErased;
        break;
    case sysex::PGMCMD_ERASE:
    {
        if (!m_bUnlocked)
        {
            SendStatus(REG_PGMSTAT_PGMERR);
            break;
        }
        // One unlock admits one erase or write command.
        m_bUnlocked = false;
        // The selection survives the restart only when a job was already running.
        const uint8_t selected = m_bInJob ? m_nSelected : 0;
        StartJob();
        m_nSelected = selected;
        m_bErased = true;
        for (int b = 0; b < 2; ++b)
            if (TargetBanks() & (1 << b))
                std::fill(Bank(b).begin(), Bank(b).end(), 0xFF);
        // When Take says so, the erase is done but no status is sent.
        if (Take(m_Pgm.silentErases))
            break;
        SendStatus(0, m_Pgm.eraseMs);
        break;
    }
    case sysex::PGMCMD_WRITEPACKET:
        if (!m_bUnlocked)
        {
            SendStatus(REG_PGMSTAT_PGMERR);
            break;
        }
        m_bUnlocked = false;
        if (!m_bInJob)
            StartJob();
        m_bPacketArmed = true;
        break;
    case sysex::PGMCMD_REQUESTVERIFY:
    {
        // Counts every request, including the silent and failing ones.
        const int index = m_nVerifyIndex++;
        if (Hit(m_Pgm.silentVerifyAt, index))
            break;
        if (Hit(m_Pgm.verifyErrorAt, index))
        {
            SendStatus(REG_PGMSTAT_PGMERR);
            break;
        }
        // The read-back comes from the bank that was selected.
        const int bank = (TargetBanks() & 0x01) ? 0 : 1;
        uint8_t data[kPacket];
        // A read past the end of the PROM comes back as 0xFF.
        if (m_nVerifyPos + kPacket <= kPromSize)
            std::memcpy(data, Bank(bank).data() + m_nVerifyPos, kPacket);
        else
            std::memset(data, 0xFF, kPacket);
        m_nVerifyPos += kPacket;
        if (Hit(m_Pgm.verifyMismatchAt, index))
            data[m_Pgm.verifyMismatchByte % kPacket] ^= 0x5A;
        // A short read-back carries half a packet.
        const size_t count = Hit(m_Pgm.shortReadBackAt, index) ? kPacket / 2 : kPacket;
        std::vector<uint8_t> reply(sysex::ReplySize(count, false));
        reply.resize(sysex::BuildReply(kReadBackStart, data, count, false, reply.data(), reply.size()));
        Inject(reply);
        break;
    }
    case sysex::PGMCMD_ENDPROM1:
    case sysex::PGMCMD_ENDPROM2:
        // Records the bank and ends the job; no hand-over follows.
        m_nEndedBank = code == sysex::PGMCMD_ENDPROM1 ? 0 : 1;
        m_bInJob = false;
        m_bHandOverPending = false;
        break;
    case sysex::PGMCMD_ABORT:
        // Back to a device that takes a new job.
        ++m_nAborts;
        m_bInJob = false;
        m_bUnlocked = false;
        m_bPacketArmed = false;
        m_bStalled = false;
        m_bHandOverPending = false;
        m_nSelected = 0;
        break;
    default:
        break;
    }
}

// The packet index is counted before parsing, so packets refused for stalling, parsing or CRC
// still use up an index.
void SimSysExDevice::OnProgramPacket(const uint8_t* message, size_t length)
{
    if (m_bStalled)
        return;
    if (!m_bPacketArmed)
    {
        SendStatus(REG_PGMSTAT_PGMERR);
        return;
    }
    m_bPacketArmed = false;
    const int index = m_nPacketIndex++;
    if (m_Pgm.stallAfterPackets >= 0 && index >= m_Pgm.stallAfterPackets)
    {
        m_bStalled = true;
        return;
    }
    uint8_t data[kPacket];
    if (!sysex::ParseProgramPacket(message, length, data))
    {
        SendStatus(REG_PGMSTAT_TXERR);
        return;
    }
    if (Hit(m_Pgm.corruptPacketAt, index))
        data[5] ^= 0x01;
    // The family table says which devices check the packet CRC; a Cantor(k)
    // reporting another code marks itself in register 6.
    const bool withCrc = tarn::device::familyTraits(m_Registers[REG_DEVICE_ID]).crcRegister != 0 ||
                         m_Registers[REG_CANTORK_MARK] == tarn::device::code(tarn::device::Family::cantorK);
    if (withCrc && crc8Block(std::span<const uint8_t, kPacket>(data, kPacket)) != m_Registers[REG_PACKET_CRC])
    {
        ++m_nCrcFailures;
        SendStatus(REG_PGMSTAT_TXERR);
        return;
    }
    if (Hit(m_Pgm.silentPacketAt, index))
        return;
    if (Hit(m_Pgm.statusPacketAt, index))
    {
        SendStatus(m_Pgm.packetStatus);
        return;
    }
    uint8_t banks = TargetBanks();
    // Swapping the bits turns 0x01 into 0x02, and 0x03 into 0x00, which writes to no bank.
    if (m_Pgm.wrongBank)
        banks = static_cast<uint8_t>(banks ^ 0x03);
    // A packet that would run past the PROM's end is refused, leaving the write position
    // unchanged.
    if (m_nWritePos + kPacket > kPromSize)
    {
        SendStatus(REG_PGMSTAT_PGMERR);
        return;
    }
    for (int b = 0; b < 2; ++b)
        if (banks & (1 << b))
            std::memcpy(Bank(b).data() + m_nWritePos, data, kPacket);
    m_nWritePos += kPacket;
    ++m_nPacketsStored;
    m_bHandOverPending = !m_bErased;
    SendStatus(0, m_Pgm.packetMs);
}

void SimSysExDevice::OnReadRequest(uint16_t start, size_t count)
{
    // The host polls the phase registers once it has handed the job over.
    if (m_bHandOverPending && start <= REG_PGM_PHASE && start + count > REG_PGM_PHASE)
    {
        m_bHandOverPending = false;
        m_bInJob = false;
        BeginSelfUpdate(m_Pgm.finish);
    }
}

std::vector<uint8_t> SimSysExDevice::Prom(int bank, size_t length) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    const auto& p = Bank(bank);
    // A copy of at most length bytes; a longer length gives the whole bank.
    return {p.begin(), p.begin() + static_cast<std::ptrdiff_t>(std::min(length, p.size()))};
}

void SimSysExDevice::FillProm(int bank, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    std::fill(Bank(bank).begin(), Bank(bank).end(), value);
}

// Copies the field under the device's lock, for the counters read from other threads.
template <typename T>
T SimSysExDevice::Locked(const T& field) const
{
    std::lock_guard<std::recursive_mutex> g(m_Lock);
    return field;
}

size_t SimSysExDevice::packetsStored() const { return Locked(m_nPacketsStored); }
size_t SimSysExDevice::crcFailures() const { return Locked(m_nCrcFailures); }
size_t SimSysExDevice::aborts() const { return Locked(m_nAborts); }
int SimSysExDevice::endedBank() const { return Locked(m_nEndedBank); }
bool SimSysExDevice::inProgrammingJob() const { return Locked(m_bInJob); }

} // namespace tarn::sim
