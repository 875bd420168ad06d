/*
 * Simulates a card's firmware controller that the driver drives through Write and Read, each
 * stamped with a millisecond time. Write splits a command-register write into a code and a data
 * word, logs it in commands, then either fails it from the failure counts or passes it to Execute.
 * Other writes fill the serial, length and CRC parameter registers. Execute runs a small mode
 * machine: 12 unlocks the next 4 or 10, 4 opens a packet that DataWord fills from 15 data words,
 * and the last packet or command 10 starts a timeline. Advance plays that timeline on every Write
 * and Read; the end of the programming timeline copies the transfer into the selected PROMs.
 */
#include "sim/SimRook.h"

#include "device/AdapterRegisters.h"
#include "device/DeviceIdentity.h"

#include "device/PacketCrc.h"
#include "sim/SimProm.h"

#include <algorithm>

namespace tarn::sim
{

namespace
{

// Commands arrive at (kCommandRegister, 0); all parameter and status registers live at (kBlock,
// b).
constexpr uint32_t kCommandRegister = tarn::device::rook::kCommand.a;
constexpr uint32_t kBlock = tarn::device::rook::kBlock;
// Error values shown in register 57 when the last packet arrives: bad CRC takes precedence over no
// PROM selected.
constexpr uint8_t kErrorBadPacket = 2;
constexpr uint8_t kErrorNoProm = 4;

} // namespace

// Each Step is {time since the mode began, phase, progress}. Serial store reaches phase 6 after
// 100 ms, and programming reaches it after 800 ms.
SimRook::SimRook()
    : serialTimeline{{0, 4, 0}, {100, 6, 100}},
      programTimeline{{0, 4, 0}, {200, 4, 50}, {400, 5, 0}, {600, 5, 100}, {800, 6, 100}}
{
    // Both PROMs start erased, so PromHolds accepts an empty image on a PROM that was never
    // programmed.
    for (auto& p : prom)
        p.assign(kPromBytes, 0xFF);
}

void SimRook::SetSerialNumber(uint32_t word)
{
    // The raw word is kept even when it is 0, so StoredSerialNumber then reports 0 while the
    // registers read all zero.
    storedSerial = word;
    if (word == 0xFFFFFFFFu || word == 0)
    {
        serialRegs = {0, 0, 0, 0};
        return;
    }
    // Register layout: 12 holds field B, 13 holds field A, and 14 and 15 hold the low and high
    // bytes of the number.
    const uint32_t number = tarn::device::serialNumberField(word);
    serialRegs[0] = static_cast<uint8_t>(tarn::device::serialFieldB(word));
    serialRegs[1] = static_cast<uint8_t>(tarn::device::serialFieldA(word));
    serialRegs[2] = static_cast<uint8_t>(number & 0xFF);
    serialRegs[3] = static_cast<uint8_t>(number >> 8);
}

// A negative count fails the command every time, a positive one fails it that many times, and 0
// turns the fault off.
void SimRook::FailCommand(uint8_t code, int times) { failures[code] = times; }

std::vector<uint8_t> SimRook::CommandCodes() const
{
    std::vector<uint8_t> codes;
    for (const auto& c : commands)
        codes.push_back(c.code);
    return codes;
}

bool SimRook::PromHolds(size_t which, std::span<const uint8_t> image) const { return promHolds(prom.at(which), image); }

bool SimRook::Write(uint32_t a, uint32_t b, uint32_t value, uint32_t now)
{
    // Catch up on the timeline first, so the write acts on the state as it stands at now.
    Advance(now);
    if (a == kCommandRegister && b == 0)
    {
        // The top byte is the code and the low 16 bits are the data; bits 16-23 are ignored. For
        // example, 0x0F001234 gives code 15 with data 0x1234.
        const auto code = static_cast<uint8_t>(value >> 24);
        const auto data = static_cast<uint16_t>(value & 0xFFFF);
        auto f = failures.find(code);
        if (f != failures.end() && f->second != 0)
        {
            if (f->second > 0)
                --f->second;
            // A failed command is still logged (ok false) but not executed; command 10 relies on
            // that flag when it looks back at command 7.
            commands.push_back({code, data, false});
            return false;
        }
        commands.push_back({code, data, true});
        Execute(code, data, now);
        return true;
    }
    // Writes outside the block are accepted and have no effect.
    if (a != kBlock)
        return true;
    const auto byte = static_cast<uint8_t>(value & 0xFF);
    if (b >= 12 && b <= 15)
    {
        if (!ignoreSerialWrites)
            serialRegs[b - 12] = byte;
    }
    else if (b >= 48 && b <= 51)
    {
        // Only a write to byte 48 resets the session, so the host must write the length starting
        // from its first byte. Later bytes only recompute the packet count.
        if (b == 48)
        {
            // The length's first byte opens a new programming session.
            mode = Mode::Idle;
            promMask = 0;
            packetsReceived = 0;
            packetCrcs.clear();
            badPackets.clear();
            inPacket = false;
        }
        lengthRegs[b - 48] = byte;
        const uint32_t length = lengthRegs[0] | (lengthRegs[1] << 8) | (lengthRegs[2] << 16)
                                | (static_cast<uint32_t>(lengthRegs[3]) << 24);
        // Rounds up to whole packets; a length of 0 gives 0 packets, so every command 4 is then
        // refused.
        expectedPackets = (static_cast<size_t>(length) + kProgrammingPacketBytes - 1) / kProgrammingPacketBytes;
    }
    else if (b == 52)
        crcReg = byte;
    return true;
}

bool SimRook::Read(uint32_t a, uint32_t b, uint32_t now, uint32_t& value)
{
    // Reads outside the block fail without advancing the timeline.
    if (a != kBlock)
        return false;
    Advance(now);
    if (b >= 12 && b <= 15)
        value = serialRegs[b - 12];
    else if (b == 56)
        value = phase;
    else if (b == 57)
        value = error;
    else if (b == 58)
        value = progress;
    else
        return false;
    return true;
}

void SimRook::Execute(uint8_t code, uint16_t data, uint32_t now)
{
    switch (code)
    {
    case 4:
        // A packet needs a preceding 12 and must still be due. A refused 4 only counts a protocol
        // error; it is still logged as ok.
        if (!unlocked || packetsReceived >= expectedPackets)
        {
            ++protocolErrors;
            break;
        }
        // The first packet of a session sizes the transfer to whole packets filled with 0xFF; a
        // slot whose packet fails its CRC stays 0xFF.
        if (mode != Mode::Downloading)
        {
            mode = Mode::Downloading;
            transfer.assign(expectedPackets * kProgrammingPacketBytes, 0xFF);
            phase = 1;
            error = 0;
            progress = 0;
        }
        unlocked = false;
        inPacket = true;
        packet.clear();
        break;
    case 6: promMask |= 1; break;
    case 7: promMask |= 2; break;
    case 10:
    {
        // Stores the serial fields only right after 7 and 12.
        const size_t n = commands.size();
        // The current 10 is already at commands[n-1], and the unlock implies a 12 before it, so
        // n-3 must be a successful 7, as in 7, 12, 10. The immediate Advance applies the step at
        // time 0.
        if (!unlocked || n < 3 || commands[n - 3].code != 7 || !commands[n - 3].ok)
        {
            ++protocolErrors;
            break;
        }
        unlocked = false;
        mode = Mode::SerialStore;
        modeStart = now;
        step = 0;
        phase = 0;
        progress = 0;
        error = 0;
        Advance(now);
        break;
    }
    case 11:
        // Abort leaves packetsReceived and promMask as they are.
        ++aborts;
        mode = Mode::Idle;
        inPacket = false;
        unlocked = false;
        phase = 0;
        error = 0;
        progress = 0;
        break;
    case 12: unlocked = true; break;
    case 14:
        if (mode == Mode::SerialStore)
        {
            // Only a finished, error-free store packs the registers into a word; a zero field B
            // means no serial. Example: regs {5, 0x12, 0x34, 7} pack to 0x61245734.
            if (phase == 6 && error == 0)
                SetSerialNumber(serialRegs[0] == 0 ? 0xFFFFFFFFu
                                                   : 0x61000000u | ((serialRegs[1] & 0xFu) << 20)
                                                         | ((serialRegs[1] & 0x30u) << 14)
                                                         | ((serialRegs[0] & 0x3Fu) << 12)
                                                         | ((serialRegs[3] & 0xFu) << 8) | serialRegs[2]);
            mode = Mode::Idle;
            phase = 0;
            progress = 0;
        }
        // 14 clears the PROM selection in every mode.
        promMask = 0;
        break;
    case 15: DataWord(data, now); break;
    default: ++protocolErrors; break;
    }
}

void SimRook::DataWord(uint16_t word, uint32_t now)
{
    if (!inPacket)
    {
        ++protocolErrors;
        return;
    }
    // wordsReceived is never reset, so corruptWord counts words over the whole run; the XOR flips
    // the low bit of the word's first byte.
    if (corruptWord && *corruptWord == wordsReceived)
        word ^= 0x0100;
    ++wordsReceived;
    packet.push_back(static_cast<uint8_t>(word >> 8));
    packet.push_back(static_cast<uint8_t>(word & 0xFF));
    if (packet.size() < kProgrammingPacketBytes)
        return;

    inPacket = false;
    const std::span<const uint8_t, kProgrammingPacketBytes> whole(packet.data(), kProgrammingPacketBytes);
    // A CRC is recorded for every packet, matching or not.
    packetCrcs.push_back(crcReg);
    if (crc8Block(whole) != crcReg)
        badPackets.push_back(packetsReceived);
    else
        std::copy(packet.begin(), packet.end(),
                  transfer.begin() + static_cast<std::ptrdiff_t>(packetsReceived * kProgrammingPacketBytes));
    ++packetsReceived;
    // Progress is a percentage; for example, 3 of 4 packets gives 75.
    progress = static_cast<uint8_t>(packetsReceived * 100 / expectedPackets);
    if (packetsReceived == expectedPackets)
    {
        mode = Mode::Programming;
        modeStart = now;
        step = 0;
        // The refusal leaves the mode Idle, so no timeline plays and the PROMs stay as they were.
        if (!badPackets.empty() || promMask == 0)
        {
            // The card refuses a transfer it cannot vouch for.
            phase = 4;
            progress = 0;
            error = badPackets.empty() ? kErrorNoProm : kErrorBadPacket;
            mode = Mode::Idle;
        }
        else
            Advance(now);
    }
}

void SimRook::Advance(uint32_t now)
{
    if (mode != Mode::SerialStore && mode != Mode::Programming)
        return;
    const auto& timeline = mode == Mode::SerialStore ? serialTimeline : programTimeline;
    // Plays every step already due, so one late call can apply several steps at once. The unsigned
    // subtraction stays correct if the clock wraps.
    while (step < timeline.size() && timeline[step].atMs <= now - modeStart)
    {
        const Step& s = timeline[step++];
        // The skipped phase-6 step is consumed, so the store never finishes and stays in phase 4
        // as the timeline reached it.
        if (mode == Mode::SerialStore && s.phase == 6 && serialStoreNeverEnds)
            continue;
        phase = s.phase;
        progress = s.progress;
        error = mode == Mode::SerialStore && serialStoreError != 0 ? serialStoreError : s.error;
        // A phase-6 step with a non-zero error leaves the mode in Programming with the PROMs
        // untouched.
        if (mode == Mode::Programming && phase == 6 && error == 0)
        {
            FinishProgramming();
            return;
        }
    }
}

void SimRook::FinishProgramming()
{
    for (size_t p = 0; p < prom.size(); ++p)
    {
        // Bit 0 selects prom[0] and bit 1 selects prom[1]. Each selected PROM is erased first, so
        // bytes beyond the transfer stay 0xFF, as PromHolds expects.
        if ((promMask & (1u << p)) == 0)
            continue;
        std::fill(prom[p].begin(), prom[p].end(), 0xFF);
        std::copy_n(transfer.begin(), std::min(transfer.size(), kPromBytes), prom[p].begin());
    }
    mode = Mode::Idle;
}

} // namespace tarn::sim
