// The SysEx programming procedure end to end: through the driver's MIDI
// tunnel to the simulated device and its PROM banks, on the manual clock.
#include "tests/app/routes/ProgrammingTestSupport.h"
#include "base/Log.h"
#include "device/PacketCrc.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "sim/SimTransport.h"
#include "tests/common/CapturingLogger.h"

#include <chrono>
#include <algorithm>
#include <functional>

using namespace tarn::test;
using tarn::sim::SimSysExDevice;
namespace sysex = tarn::sysex;

namespace
{

// Family ids for the port-and-mode rows below; each row passes one of them as the job's familyId.
constexpr uint8_t kFamilyDuDi3 = 22;
constexpr uint8_t kFamilyRoZori = 19;
constexpr uint8_t kFamilyDiDi = 20;
constexpr uint8_t kFamilyDeVar = 2;

// One register write as the simulated device decoded it; the defaulted == compares address and
// value together, so whole vectors of writes can be checked against a row's expected list.
struct Write
{
    uint16_t address;
    uint8_t value;
    bool operator==(const Write&) const = default;
};

// Keeps the valid register-write messages in the order the device received them and drops every
// other message type and any invalid message.
std::vector<Write> RegisterWrites(const SimSysExDevice& sim)
{
    std::vector<Write> out;
    for (const auto& r : sim.received())
        if (r.valid && r.type == sysex::kTypeRegisterWrite)
            out.push_back({r.address, r.value});
    return out;
}

// Counts the command codes equal to x, such as WRITEPACKET, in a list from Commands().
size_t Count(const std::vector<uint8_t>& v, uint8_t x) { return static_cast<size_t>(std::count(v.begin(), v.end(), x)); }

// Copies the first n bytes. n must not exceed b.size(); every caller keeps n at or below the
// padded image's length.
Bytes Prefix(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }

// A Cantor 16 running from its second bank (register 9 bit 7), so it programs PROM1.
SimSysExDevice::Profile Cantor16() { return SimSysExDevice::Cantor16(0, 17); }

// Programs a 3000-byte image into a Cantor 16 whose register 9 bit 7 is set or clear, then checks
// the command order, which bank was written and that the other bank kept its fill byte.
void RunBankBitCase(bool bankBit)
{
    CapturingLogger logger;
    TunnelRig rig(Cantor16());
    // Bit 7 of the status register selects the bank: 0x80 makes the job program PROM1 (bank 0),
    // and 0x00 makes it program PROM2 (bank 1).
    rig.sim->SetRegister(REG_PGM_STATUS, bankBit ? 0x80 : 0x00);
    rig.sim->FillProm(0, 0x11);
    rig.sim->FillProm(1, 0x22);
    ASSERT_TRUE(rig.Open());
    // Drops the messages from Open(), so Commands() and the counts below see only the job's own
    // traffic.
    rig.sim->clearReceived();

    const Bytes image = PaddedImage(3000);
    RecordingReporter reporter;
    // The final status is returned for the caller to publish last.
    EXPECT_EQ(CNProgramEEPROM(rig.Job(image, 3000, FAMILY_CANTOR16), reporter), PROGRAMSTATUS_COMPLETE);
    // The reporter stores a status only when it differs from the previous one, so this is the
    // sequence of distinct statuses the job set.
    EXPECT_EQ(reporter.seen(), (std::vector<uint8_t>{0, 1, 2, 4}));

    // This maps the bank bit to a bank: set gives bank 0 with SELECTPROM1 and ENDPROM1, and clear
    // gives bank 1 with SELECTPROM2 and ENDPROM2.
    const int bank = bankBit ? 0 : 1;
    const uint8_t select = bankBit ? sysex::PGMCMD_SELECTPROM1 : sysex::PGMCMD_SELECTPROM2;
    const uint8_t end = bankBit ? sysex::PGMCMD_ENDPROM1 : sysex::PGMCMD_ENDPROM2;
    const auto commands = rig.Commands();
    // The size check guards the indexes up to commands[2] and back() below.
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(commands.front(), select);
    EXPECT_EQ(commands[1], sysex::PGMCMD_UNLOCK);
    EXPECT_EQ(commands[2], sysex::PGMCMD_ERASE);
    EXPECT_EQ(commands.back(), end);
    // The padded image is (3000 + 1023) / 1024 * 1024 = 3072 bytes. That is exactly 24 packets of
    // 128, so the last packet carries 72 image bytes and 56 bytes of 0xFF fill.
    const size_t packets = 24; // (3000 + 127) / 128
    EXPECT_EQ(Count(commands, sysex::PGMCMD_WRITEPACKET), packets);
    // There is one UNLOCK before the erase and one before each packet, so the count is 25.
    EXPECT_EQ(Count(commands, sysex::PGMCMD_UNLOCK), packets + 1);
    EXPECT_EQ(Count(commands, sysex::PGMCMD_REQUESTVERIFY), packets);
    EXPECT_EQ(Count(commands, sysex::PGMCMD_ABORT), 0u);
    EXPECT_EQ(rig.sim->endedBank(), bank);

    // The programmed bank holds the packets, the other bank is untouched.
    const Bytes prom = rig.sim->Prom(bank, SimSysExDevice::kPromSize);
    // This compares 24 * 128 = 3072 bytes, the whole padded image, including the fill bytes of the
    // last packet.
    EXPECT_EQ(Prefix(prom, packets * 128), Prefix(image, packets * 128));
    // Past the written packets, the bank must read back as erased (0xFF). This relies on kPromSize
    // being at least 3072.
    EXPECT_TRUE(std::all_of(prom.begin() + packets * 128, prom.end(), [](uint8_t v) { return v == 0xFF; }));
    const Bytes other = rig.sim->Prom(1 - bank, SimSysExDevice::kPromSize);
    // If bank 0 was programmed, bank 1 must still hold 0x22 everywhere. If bank 1 was programmed,
    // bank 0 must still hold 0x11.
    EXPECT_TRUE(std::all_of(other.begin(), other.end(), [bank](uint8_t v) { return v == (bank == 0 ? 0x22 : 0x11); }));

    EXPECT_EQ(rig.device->GetLinkState(), LINK_REFRESH);
    EXPECT_TRUE(logger.contains("Number Of Packets: 24"));
    EXPECT_TRUE(logger.contains("Verify Complete."));
    EXPECT_TRUE(logger.contains("Programming Complete!"));
    // The last progress stored is 95, which is 23 * 100 / 24 in integer division. The job's last
    // report is therefore made before the final packet, and it never reports 100 here.
    EXPECT_EQ(reporter.progress.load(), 95); // 23 * 100 / 24: the last packet's share
}

} // namespace

// Runs both cases in one test. SCOPED_TRACE tags each failure with the case that produced it.
TEST(ProgrammingSysEx, TrueCantorProgramsTheBankItDoesNotRunFrom)
{
    {
        SCOPED_TRACE("bank bit set: PROM1");
        RunBankBitCase(true);
    }
    {
        SCOPED_TRACE("bank bit clear: PROM2");
        RunBankBitCase(false);
    }
}

// promChoice 2 asks for both PROMs. The job hands the rest over to the device and returns BUSY
// instead of COMPLETE, and the loop at the end drives the device to its own end.
TEST(ProgrammingSysEx, DumaBothPromsHandsOverAndTheDeviceFinishes)
{
    CapturingLogger logger;
    TunnelRig rig(SimSysExDevice::Duma(), 0x3114);
    ASSERT_TRUE(rig.Open());
    rig.sim->clearReceived();
    // A stale phase from an earlier job must not be taken for this one's end.
    rig.device->m_Registers[REG_PGM_PHASE] = PGMPHASE_COMPLETE;
    rig.device->m_Registers[REG_PGM_PROGRESS] = 100;

    // 5565 bytes make (5565 + 127) / 128 = 44 packets (5632 bytes). This is within the 6144-byte
    // padded image, so packet 43 ends in 67 fill bytes.
    const uint32_t length = 5565;
    const Bytes image = PaddedImage(length, 7);
    RecordingReporter reporter;
    EXPECT_EQ(CNProgramEEPROM(rig.Job(image, length, FAMILY_DUMA, 2), reporter), PROGRAMSTATUS_BUSY);
    // The final status is the caller's to publish: the procedure reports 0 and 2 only.
    EXPECT_EQ(reporter.seen(), (std::vector<uint8_t>{0, 2}));
    EXPECT_EQ(rig.device->GetLinkState(), LINK_DEVICE_PROGRAMMING);
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_PHASE], 0);
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_ERROR], 0);
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_PROGRESS], 0);

    const size_t packets = (length + 127) / 128;
    // The message order: reg5, the length (LSB first), both selects, then per
    // packet UNLOCK, WRITEPACKET, the CRC, the packet.
    std::vector<int> order; // fixed command codes, register writes as 100 + address, packets as 99
    for (const auto& r : rig.sim->received())
    {
        if (!r.valid)
            continue;
        if (r.type == sysex::kTypeRegisterWrite)
            order.push_back(100 + r.address);
        else if (r.type == sysex::kTypeProgramPacket)
            order.push_back(99);
        else if (r.type >= 3 && r.type <= 12)
            order.push_back(r.command);
    }
    // Register writes are encoded as 100 + address. 105 is register 5, and 148-151 are the four
    // length bytes in registers 48-51. Each packet then takes UNLOCK, WRITEPACKET, its CRC in
    // register 52 (152) and the packet itself (99).
    std::vector<int> expected{105, 148, 149, 150, 151, sysex::PGMCMD_SELECTPROM1, sysex::PGMCMD_SELECTPROM2};
    for (size_t i = 0; i < packets; ++i)
        expected.insert(expected.end(), {sysex::PGMCMD_UNLOCK, sysex::PGMCMD_WRITEPACKET, 152, 99});
    EXPECT_EQ(order, expected);

    const auto writes = RegisterWrites(*rig.sim);
    ASSERT_GE(writes.size(), 5u);
    // writes[0] is the register 5 write. 5565 is 0x15BD, so register 48 gets 0xBD, register 49
    // gets 0x15, and registers 50 and 51 get 0.
    EXPECT_EQ(writes[1], (Write{48, static_cast<uint8_t>(length)}));
    EXPECT_EQ(writes[2], (Write{49, static_cast<uint8_t>(length >> 8)}));
    EXPECT_EQ(writes[3], (Write{50, 0}));
    EXPECT_EQ(writes[4], (Write{51, 0}));
    // Each CRC write must equal crc8Block over the 128 bytes of its packet in the padded image,
    // fill bytes included, so writes[5 + i] belongs to packet i.
    for (size_t i = 0; i < packets; ++i)
        EXPECT_EQ(writes[5 + i].value, crc8Block(std::span<const uint8_t, 128>(image.data() + 128 * i, 128))) << i;
    EXPECT_EQ(rig.sim->crcFailures(), 0u);
    // With both PROMs selected, each bank must hold the same 5632 bytes.
    for (int bank = 0; bank < 2; ++bank)
        EXPECT_EQ(rig.sim->Prom(bank, packets * 128), Prefix(image, packets * 128)) << bank;
    EXPECT_TRUE(logger.contains("CNProgramEEPROM: Programming BOTH PROM1 and PROM2."));

    // The device finishes on its own; the timer's servicing follows 56-58 to phase 6.
    std::vector<uint8_t> phases;
    // Each tick moves the manual clock 16 ms and lets the device service its input. The loop ends
    // at PGMPHASE_COMPLETE or after 200 ticks (3200 ms), and it records each phase once per
    // change.
    for (int tick = 0; tick < 200 && rig.device->m_Registers[REG_PGM_PHASE] != PGMPHASE_COMPLETE; ++tick)
    {
        rig.clock.advance(16);
        rig.device->ProcessInput();
        const uint8_t phase = rig.device->m_Registers[REG_PGM_PHASE];
        if (phases.empty() || phases.back() != phase)
            phases.push_back(phase);
    }
    EXPECT_EQ(phases.back(), PGMPHASE_COMPLETE);
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_ERROR], 0);
    // At least three distinct phases show that the device stepped through its own states rather
    // than jumping straight to complete.
    EXPECT_GE(phases.size(), 3u); // it went through the device's own steps
}

// The packet count is (length + 127) / 128: 0 gives 0, 1 and 128 give 1, and 129 gives 2. Each
// length is checked on both the erasing Cantor 16 path and the Duma hand-over path.
TEST(ProgrammingSysEx, PacketCounts)
{
    struct Case
    {
        uint32_t length;
        size_t packets;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{128, 1}, Case{129, 2}})
    {
        SCOPED_TRACE(c.length);
        for (const bool erasing : {false, true})
        {
            CapturingLogger logger;
            TunnelRig rig(erasing ? Cantor16() : SimSysExDevice::Duma(), erasing ? 0x2614 : 0x3114);
            ASSERT_TRUE(rig.Open());
            // Zeroing PROM2 first means the 0xFF fill of a partial packet must really have been
            // written to match the image, and cannot simply be left over from an erased bank.
            rig.sim->FillProm(1, 0x00);
            // PaddedImage(0) would be empty, so the image is built from at least one byte and is
            // 1024 bytes long even when the job's length is 0.
            const Bytes image = PaddedImage(std::max<uint32_t>(c.length, 1), 3);
            RecordingReporter reporter;
            const uint8_t status =
                CNProgramEEPROM(rig.Job(image, c.length, erasing ? FAMILY_CANTOR16 : FAMILY_DUMA), reporter);
            EXPECT_EQ(status, erasing ? PROGRAMSTATUS_COMPLETE : PROGRAMSTATUS_BUSY);
            EXPECT_EQ(rig.sim->packetsStored(), c.packets);
            EXPECT_TRUE(logger.contains(tarn::format("Number Of Packets: %zu", c.packets)));
            // Verify requests go out only on the erasing path, one per packet. The Duma path sends
            // none.
            EXPECT_EQ(Count(rig.Commands(), sysex::PGMCMD_REQUESTVERIFY), erasing ? c.packets : 0u);
            // The second packet of 129 bytes holds byte 128 and 127 fill bytes.
            // PROM2 both ways: the Cantor's bank bit is clear, the Duma's choice is 1.
            EXPECT_EQ(rig.sim->Prom(1, c.packets * 128), Prefix(image, c.packets * 128));
        }
    }
}

// None of these family ids has a procedure: the job must return IDLE, send nothing and leave the
// link state as it was.
TEST(ProgrammingSysEx, FamiliesWithoutAProcedureEndAtOnce)
{
    for (const uint8_t family : {uint8_t{23}, uint8_t{25}, uint8_t{50}})
    {
        TunnelRig rig(SimSysExDevice::Duma(), 0x3114);
        ASSERT_TRUE(rig.Open());
        rig.sim->clearReceived();
        const uint8_t link = rig.device->GetLinkState();
        const Bytes image = PaddedImage(500);
        RecordingReporter reporter;
        EXPECT_EQ(CNProgramEEPROM(rig.Job(image, 500, family), reporter), PROGRAMSTATUS_IDLE) << int(family);
        EXPECT_TRUE(rig.sim->received().empty()) << int(family);
        EXPECT_EQ(rig.device->GetLinkState(), link) << int(family);
    }
}

namespace
{

// A transport that records the alternate-port choice (only the Weft transport has one).
class PortTransport final : public tarn::sim::SimTransport
{
public:
    // Records each call and reports success, so the job goes on as if the port had been switched.
    bool SelectAlternatePort(uint16_t index, bool alternate) override
    {
        selections.emplace_back(index, alternate);
        return true;
    }
    std::vector<std::pair<uint16_t, bool>> selections;
};

} // namespace

// Checks which mode and port register writes come before the length registers for each family and
// host card, and whether the alternate port is selected.
TEST(ProgrammingSysEx, PortAndModeRegistersByFamily)
{
    struct Case
    {
        const char* name;
        uint8_t family;
        uint8_t hostCard;
        std::vector<Write> firstWrites;
        bool alternatePort;
    };
    const Case cases[] = {
        {"RO-ZORI on a DI-RUZEZ host: the alternate port", kFamilyRoZori, 21, {}, true},
        {"RO-ZORI elsewhere: register 5 bit 4 set", kFamilyRoZori, 0, {{5, 0x13}}, false},
        {"DU-DI3: bit 4 set", kFamilyDuDi3, 0, {{5, 0x13}}, false},
        {"DE-VAR: mode 5, then bit 4 cleared", kFamilyDeVar, 0, {{53, 5}, {5, 0x03}}, false},
        {"DI-DI: bit 4 cleared", kFamilyDiDi, 0, {{5, 0x03}}, false},
    };
    for (const auto& c : cases)
    {
        tarn::ManualClock clock{1000, 1};
        SimSysExDevice sim(SimSysExDevice::Duma(c.hostCard, 5, 3));
        sim.SetClock(clock);
        // Register 5 starts at 0x13. Setting bit 4 (0x10) leaves 0x13 and clearing it gives 0x03,
        // which are the two values the rows expect.
        sim.SetRegister(5, 0x13);
        PortTransport transport;
        transport.AddConnection(&sim);
        CMidiDevice device(clock);
        ASSERT_TRUE(device.Open(&transport, 0)) << c.name;
        sim.clearReceived();

        const Bytes image = PaddedImage(300);
        ProgrammingJob job;
        job.paddedImage = image;
        job.imageLength = 300;
        job.kind = 2;
        job.familyId = c.family;
        job.device = &device;
        job.clock = &clock;
        RecordingReporter reporter;
        const uint8_t status = CNProgramEEPROM(job, reporter);
        // Only the RO-ZORI and DU-DI3 families take the erasing path that ends COMPLETE. The
        // others hand over and return BUSY.
        const bool erasing = c.family == kFamilyRoZori || c.family == kFamilyDuDi3;
        EXPECT_EQ(status, erasing ? PROGRAMSTATUS_COMPLETE : PROGRAMSTATUS_BUSY) << c.name;

        auto writes = RegisterWrites(sim);
        // Only the writes before the length registers and the packets' CRCs.
        writes.erase(std::find_if(writes.begin(), writes.end(), [](const Write& w) { return w.address >= 48 && w.address <= 52; }),
                     writes.end());
        EXPECT_EQ(writes, c.firstWrites) << c.name;
        // Only the row with host card 21 expects a port selection, and it expects exactly one, for
        // connection 0 with alternate set.
        EXPECT_EQ(transport.selections.size(), c.alternatePort ? 1u : 0u) << c.name;
        if (c.alternatePort)
            EXPECT_EQ(transport.selections[0], (std::pair<uint16_t, bool>{0, true})) << c.name;
        // Erasing without a bank choice writes PROM1; the others take the row's choice, PROM2.
        EXPECT_EQ(sim.Prom(erasing ? 0 : 1, 384), Prefix(image, 384)) << c.name;
    }
}

namespace
{

// One fault case. inject arms a fault on the simulated device or on the reporter before the job
// runs, and status is the value the job must return.
struct Fault
{
    const char* name;
    bool erasing; // a Cantor 16, else a Duma
    std::function<void(SimSysExDevice::ProgrammingFaults&, RecordingReporter&)> inject;
    uint8_t status;
    std::vector<const char*> lines; // in this order among the log's lines
    bool aborted;
};

} // namespace

// Each fault must end the job with its status and its log lines, and must leave the device abort
// count as the row expects. A fault-free second job on the same rig must then program the device
// fully.
TEST(ProgrammingSysEx, FaultsEndCleanlyAndASecondRunSucceeds)
{
    using PF = SimSysExDevice::ProgrammingFaults;
    const Fault faults[] = {
        {"packet refused with register 9 = 2", true, [](PF& f, RecordingReporter&) { f.statusPacketAt = 1; }, 8,
         {"CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet 1 Status REG_PGMSTAT_PGMERR 2"}, true},
        {"a device flag in bit 5 is no time-out", true,
         [](PF& f, RecordingReporter&) {
             f.statusPacketAt = 0;
             f.packetStatus = 0x22;
         },
         8, {"CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet 0 Status REG_PGMSTAT_PGMERR 34"}, true},
        {"silent packet", false, [](PF& f, RecordingReporter&) { f.silentPacketAt = 2; }, 8,
         {"CNWaitForCompletion: DEVICE_TIMEOUT",
          "CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet 2 Status DEVICE_TIMEOUT 32"},
         true},
        {"device stalls after three packets", true, [](PF& f, RecordingReporter&) { f.stallAfterPackets = 3; }, 8,
         {"CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet 3 Status DEVICE_TIMEOUT 32"}, true},
        {"CRC failure", false, [](PF& f, RecordingReporter&) { f.corruptPacketAt = 1; }, 8,
         {"CNWaitForCompletion: PROGRAMSTATUS_ERROR_FAILURE Packet 1 Status REG_PGMSTAT_TXERR 4"}, true},
        {"erase never answered", true, [](PF& f, RecordingReporter&) { f.silentErases = 1; }, 8,
         {"Start Erase", "CNWaitForCompletion: DEVICE_TIMEOUT", "Wait for Erase EEPROM Failed!"}, false},
        {"verify mismatch", true, [](PF& f, RecordingReporter&) { f.verifyMismatchAt = 1; }, 8,
         {"CNVerifyPacket Failed! Packet 1 of 20."}, false},
        {"verify mismatch in a packet's last byte only", true,
         [](PF& f, RecordingReporter&) {
             f.verifyMismatchAt = 2;
             f.verifyMismatchByte = 127;
         },
         8, {"CNVerifyPacket Failed! Packet 2 of 20."}, false},
        {"verify mismatch in a packet's first byte only", true,
         [](PF& f, RecordingReporter&) {
             f.verifyMismatchAt = 19;
             f.verifyMismatchByte = 0;
         },
         8, {"CNVerifyPacket Failed! Packet 19 of 20."}, false},
        {"wrong bank", true, [](PF& f, RecordingReporter&) { f.wrongBank = true; }, 8,
         {"CNVerifyPacket Failed! Packet 0 of 20."}, false},
        {"verify answered with an error bit", true, [](PF& f, RecordingReporter&) { f.verifyErrorAt = 2; }, 7,
         {"Wait for Verify Packet Failed!"}, false},
        {"half a read-back packet is no data", true, [](PF& f, RecordingReporter&) { f.shortReadBackAt = 0; }, 7,
         {"CNWaitForCompletion: DEVICE_TIMEOUT", "Wait for Verify Packet Failed!"}, false},
        {"verify never answered", true, [](PF& f, RecordingReporter&) { f.silentVerifyAt = 0; }, 7,
         {"CNWaitForCompletion: DEVICE_TIMEOUT", "Wait for Verify Packet Failed!"}, false},
        {"cancel while writing", true, [](PF&, RecordingReporter& r) { r.exitAfterChecks = 3; }, 8,
         {"CNProgramEEPROM: cancelled, programming aborted."}, true},
        {"cancel while verifying", true, [](PF&, RecordingReporter& r) { r.exitAfterChecks = 25; }, 8,
         {"CNProgramEEPROM: cancelled, programming aborted."}, true},
    };
    // (2500 + 127) / 128 = 20 packets, numbered 0 to 19 in the expected lines. This is why the
    // first-byte mismatch case uses packet 19.
    const uint32_t length = 2500; // 20 packets
    for (const auto& f : faults)
    {
        SCOPED_TRACE(f.name);
        CapturingLogger logger;
        TunnelRig rig(f.erasing ? Cantor16() : SimSysExDevice::Duma(), f.erasing ? 0x2614 : 0x3114);
        rig.sim->SetRegister(REG_PGM_STATUS, 0x80); // a Cantor then programs PROM1
        ASSERT_TRUE(rig.Open());
        const uint8_t family = f.erasing ? FAMILY_CANTOR16 : FAMILY_DUMA;
        const uint8_t goodStatus = f.erasing ? PROGRAMSTATUS_COMPLETE : PROGRAMSTATUS_BUSY;
        const int bank = f.erasing ? 0 : 1;
        const Bytes first = PaddedImage(length, 11);
        const Bytes second = PaddedImage(length, 12);

        RecordingReporter reporter;
        f.inject(rig.sim->programmingFaults(), reporter);
        // took is the time that passed on the manual clock during the faulted job, checked against
        // the erase limit below.
        const uint32_t began = rig.clock.peek();
        EXPECT_EQ(CNProgramEEPROM(rig.Job(first, length, family), reporter), f.status);
        const uint32_t took = rig.clock.peek() - began;

        // The failure's lines, in order.
        const auto lines = logger.lines();
        int at = 0;
        for (const char* line : f.lines)
        {
            // Each line is searched for from just past the previous match, so the lines must
            // appear in the row's order.
            const int found = lines.indexOf(line, false, at);
            EXPECT_GE(found, 0) << line;
            at = found + 1;
        }
        EXPECT_EQ(rig.sim->aborts(), f.aborted ? 1u : 0u);
        if (f.aborted)
            EXPECT_EQ(rig.device->GetLinkState(), LINK_ABORTED);
        if (std::string(f.name) == "erase never answered")
        {
            // The erase's time limit passes on the manual clock, and the
            // progress climbs with it.
            EXPECT_GE(took, 12000u);
            EXPECT_LT(took, 13000u);
            EXPECT_EQ(reporter.maxProgress.load(), 100);
        }
        // The 25th check comes during verification, so the last distinct status before the cancel
        // is VERIFYING.
        if (std::string(f.name) == "cancel while verifying")
            EXPECT_EQ(reporter.seen().back(), PROGRAMSTATUS_VERIFYING);

        // A clear device: after the rescan that follows every job, the next
        // job, with no fault, programs it.
        rig.sim->programmingFaults() = SimSysExDevice::ProgrammingFaults{};
        rig.clock.advance(5000);
        ASSERT_TRUE(rig.Open());
        logger.clear();
        RecordingReporter again;
        EXPECT_EQ(CNProgramEEPROM(rig.Job(second, length, family), again), goodStatus);
        // whole is 20 * 128 = 2560 bytes.
        const size_t whole = ((length + 127) / 128) * 128;
        EXPECT_EQ(rig.sim->Prom(bank, whole), Prefix(second, whole));
    }
}

// The erase time-out is over 12000 ms of manual time, but it must take under 3 s of wall time. A
// silent erase also stores no packet.
TEST(ProgrammingSysEx, EraseSilenceWaitsOnTheClockNotOnTheWall)
{
    CapturingLogger logger;
    TunnelRig rig(Cantor16());
    ASSERT_TRUE(rig.Open());
    rig.sim->programmingFaults().silentErases = 1;
    const Bytes image = PaddedImage(1000);
    RecordingReporter reporter;
    const auto wall0 = std::chrono::steady_clock::now();
    EXPECT_EQ(CNProgramEEPROM(rig.Job(image, 1000, FAMILY_CANTOR16), reporter), PROGRAMSTATUS_ERROR_FAILURE);
    const auto wall = std::chrono::steady_clock::now() - wall0;
    EXPECT_LT(wall, std::chrono::seconds(3));
    EXPECT_TRUE(logger.contains("Wait for Erase EEPROM Failed!"));
    EXPECT_EQ(rig.sim->packetsStored(), 0u);
}

// A job keeps time on the clock it was given, never on the process's: with
// the process's slot left on the system clock, each route's time-out is
// reached on the job's manual clock alone, which moves by the limit.
TEST(Routes, AJobsTimeOutsPassOnItsOwnClockNotTheProcesss)
{
    // This test only means something if the process clock is the system clock, so that the job's
    // own clock is the only one that could reach the limits.
    ASSERT_NE(dynamic_cast<tarn::SystemClock*>(&tarn::clock()), nullptr) << "the process's clock is the system's";
    struct Case
    {
        const char* route;
        // The job's end and the time that passed on its clock.
        std::function<std::pair<uint8_t, uint32_t>()> run;
        uint8_t status;
        const char* line;
        uint32_t limitMs;
    };
    const Case cases[] = {
        {"SysEx: a packet never answered",
         [] {
             TunnelRig rig(SimSysExDevice::Duma(), 0x3114);
             // A step of 0 stops clock readings from advancing the clock, so the elapsed time
             // comes only from the job's waits.
             rig.clock.setStepPerReading(0); // only the job's sleeps move it
             EXPECT_TRUE(rig.Open());
             rig.sim->programmingFaults().silentPacketAt = 0;
             const Bytes image = PaddedImage(300);
             RecordingReporter reporter;
             const uint32_t began = rig.clock.peek();
             const uint8_t status = CNProgramEEPROM(rig.Job(image, 300, FAMILY_DUMA), reporter);
             return std::pair{status, rig.clock.peek() - began};
         },
         PROGRAMSTATUS_ERROR_FAILURE, "CNWaitForCompletion: DEVICE_TIMEOUT", 1000},
        {"PCI Express: a card that stalls",
         [] {
             tarn::ManualClock clock{1000};
             tarn::sim::SimDriver driver{clock};
             auto card = std::make_shared<tarn::sim::SimPcieCard>();
             // The card's timeline drives the stall; the row expects at least 5001 + 300 = 5301 ms
             // to pass on the job's clock.
             card->timeline = {{0, 1, 0}, {300, 2, 3}};
             driver.AddAdapter(0x28).card = card;
             CMixerAPI mixer{driver};
             EXPECT_EQ(mixer.Open(), 0);
             const Bytes image = PaddedImage(3000);
             ProgrammingJob job;
             job.paddedImage = image;
             job.imageLength = 3000;
             job.familyId = 40;
             job.mixer = &mixer;
             job.clock = &clock;
             RecordingReporter reporter;
             const uint32_t began = clock.peek();
             const uint8_t status = PCIeProgramEEPROM(job, reporter);
             return std::pair{status, clock.peek() - began};
         },
         PROGRAMSTATUS_ERROR_TIMEOUT, "PCIeWaitForCompletion Timeout!", 5001 + 300},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.route);
        CapturingLogger logger;
        // Each route builds its own rig and returns the job's status together with the
        // milliseconds that passed on the job's clock.
        const auto [status, passedMs] = c.run();
        EXPECT_EQ(status, c.status);
        EXPECT_TRUE(logger.contains(c.line));
        EXPECT_GE(passedMs, c.limitMs) << "the time-out passed on the job's clock";
    }
}

TEST(ProgrammingSysEx, WaitKeepsTheTimeOutApartFromTheFlags)
{
    TunnelRig rig(SimSysExDevice::Duma(), 0x3114);
    ASSERT_TRUE(rig.Open());
    RecordingReporter reporter;
    CMidiDevice& d = *rig.device;
    d.SetLinkState(LINK_TRANSFER);

    // Busy and nothing arrives: a time-out, whatever register 9 holds.
    d.m_Registers[REG_PGM_STATUS] = REG_PGMSTAT_BUSY | 0x20;
    // With the busy bit set and nothing arriving, the wait ends as a time-out after 100 ms of
    // manual time, even though bit 5 is also set.
    const ProgrammingWait timedOut = CNWaitForCompletion(d, rig.clock, 100, false, false, reporter);
    EXPECT_TRUE(timedOut.timedOut);
    EXPECT_EQ(timedOut.code(), DEVICE_TIMEOUT);
    EXPECT_FALSE(timedOut.ok());

    // A device value of 32 (bit 5 alone) with an error bit is a device answer.
    d.m_Registers[REG_PGM_STATUS] = 0x80 | 0x20 | REG_PGMSTAT_TXERR;
    // The status is 0x80 | 0x20 | TXERR = 0xA4. The wait returns the flags 0x24, dropping bit 7
    // and keeping bit 5 and the error bit, and it does not report a time-out.
    const ProgrammingWait flagged = CNWaitForCompletion(d, rig.clock, 100, false, false, reporter);
    EXPECT_FALSE(flagged.timedOut);
    EXPECT_EQ(flagged.flags, 0x24);

    // Waiting for data: bit 3 ends it; all clear does not.
    d.m_Registers[REG_PGM_STATUS] = REG_PGMSTAT_VERIFYREADY | 0x80;
    // When waiting for data, only VERIFYREADY ends the wait, and bit 7 is again dropped from the
    // flags. With all bits clear, waiting for data times out, while a plain wait returns ok.
    EXPECT_EQ(CNWaitForCompletion(d, rig.clock, 100, true, false, reporter).flags, REG_PGMSTAT_VERIFYREADY);
    d.m_Registers[REG_PGM_STATUS] = 0;
    EXPECT_TRUE(CNWaitForCompletion(d, rig.clock, 100, true, false, reporter).timedOut);
    EXPECT_TRUE(CNWaitForCompletion(d, rig.clock, 100, false, false, reporter).ok());
}

namespace
{

// A transport that fails one write of the job, or closes its connection
// there: the first fixed command with the given code, or the first data
// packet (code 15).
class FailingTransport final : public tarn::sim::SimTransport
{
public:
    // A write counts as a data packet by its length alone. It counts as a command when it is 8
    // bytes long and bits 3-6 of byte 4 equal failCode. Because code 15 selects packets, a command
    // with code 15 can never be matched.
    bool Write(uint16_t index, const uint8_t* bytes, uint32_t length) override
    {
        const bool packet = length == sysex::kProgramPacketSize;
        const bool command = length == 8 && ((bytes[4] >> 3) & 0x0F) == failCode;
        if (armed && (failCode == 15 ? packet : command))
        {
            // Disarming makes the failure happen once; every later write passes through to the
            // base transport.
            armed = false;
            // When closes is set, the connection is also marked closed, so later writes on it meet
            // a closed connection instead of one failed write.
            if (closes)
                connection(index).open = false;
            return false;
        }
        return SimTransport::Write(index, bytes, length);
    }

    uint8_t failCode = 0;
    bool closes = false; // the connection closes instead of one write failing
    bool armed = true;
};

} // namespace

// One injected write failure or closed connection must end the job with ERROR_FAILURE and log its
// line exactly once. Only a failed data packet leads to an abort and LINK_ABORTED.
TEST(ProgrammingSysEx, TransportFailuresEndTheJobWithTheirLine)
{
    struct Case
    {
        const char* what;
        uint8_t failCode;
        bool closes;
        const char* line;
        bool aborted;
    };
    const Case cases[] = {
        {"the bank selection's write fails", sysex::PGMCMD_SELECTPROM1, false,
         "CNProgramEEPROM: SelectAlternateBank Failed!", false},
        {"the connection closes at the bank selection", sysex::PGMCMD_SELECTPROM1, true,
         "CNProgramEEPROM: SelectAlternateBank Failed!", false},
        {"a data packet's write fails", 15, false, "WritePacket: PROGRAMSTATUS_ERROR_FAILURE", true},
        {"a verify request's write fails", sysex::PGMCMD_REQUESTVERIFY, false, "RequestVerifyPacket Failed!", false},
        {"the connection closes at a verify request", sysex::PGMCMD_REQUESTVERIFY, true,
         "RequestVerifyPacket Failed!", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        tarn::ManualClock clock{1000, 1};
        CapturingLogger logger;
        SimSysExDevice sim(Cantor16());
        sim.SetClock(clock);
        sim.SetRegister(REG_PGM_STATUS, 0x80); // runs from its second bank: PROM1 is selected
        FailingTransport transport;
        transport.AddConnection(&sim);
        transport.failCode = c.failCode;
        transport.closes = c.closes;
        CMidiDevice device(clock);
        ASSERT_TRUE(device.Open(&transport, 0));

        const Bytes image = PaddedImage(1000);
        ProgrammingJob job;
        job.paddedImage = image;
        job.imageLength = 1000;
        job.kind = 2;
        job.familyId = FAMILY_CANTOR16;
        job.device = &device;
        job.clock = &clock;
        RecordingReporter reporter;
        EXPECT_EQ(CNProgramEEPROM(job, reporter), PROGRAMSTATUS_ERROR_FAILURE);
        // armed is false only after the matching write was attempted, which proves the job got as
        // far as the fault.
        EXPECT_FALSE(transport.armed) << "the fault was reached";
        EXPECT_EQ(logger.count(c.line), 1);
        EXPECT_FALSE(logger.contains("Programming Complete!"));
        EXPECT_EQ(sim.commandCount(sysex::PGMCMD_ABORT), c.aborted ? 1u : 0u);
        if (c.aborted)
            EXPECT_EQ(device.GetLinkState(), LINK_ABORTED);
    }
}
