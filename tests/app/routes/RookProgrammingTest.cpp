/*
 * Drives RookProgramEEPROM against a simulated Rook card behind a simulated mixer driver and
 * checks the serial-number store, the PROM choice, the packet stream and how failures end a job.
 * RookRig wires the shared SimRook into adapter 0x61 and sets up the job; run() clears the
 * recorded writes and commands, resets the reporter and starts one job. Because the card programs
 * itself after the transfer, a run that ends in PROGRAMSTATUS_BUSY is only half the story:
 * letTheCardFinish() advances the clock and reads the phase register so the card can reach phase
 * 6. Most tests end by running a good job on the same rig, so a failed run must leave the card
 * ready for the next one.
 */
#include "device/DeviceIdentity.h"
#include "app/routes/ProgrammingRook.h"
#include "device/PacketCrc.h"
#include "device/RookAdapter.h"
#include "tests/app/routes/ProgrammingRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using tarn::sim::SimRook;

namespace
{

// The row's serial-number values.
struct DeviceRow
{
    // Same values as the device constants. serialInvalid is the rig's starting row serial, and the
    // tests use it to show that nothing was written back.
    static constexpr uint32_t serialNone = tarn::device::kSerialNone;
    static constexpr uint32_t serialInvalid = tarn::device::kSerialInvalid;
};

// Every case where the serial is written uses this value, with job model 0x61. A serial starting
// with 31 is refused whether the model is 0x61 or 0x31.
const uint32_t kSerial = tarn::device::packSerialNumber("6117051234");

struct RookRig : tarn::test::DriverRig
{
    // The adapter's model 0x61 matches job.modelId, and familyId 97 is the same number in decimal.
    // The mixer must open with 0, or no register access below reaches the card.
    explicit RookRig(size_t length = 3000) : DriverRig(length)
    {
        auto& a = driver.AddAdapter(0x61);
        a.rook = rook;
        EXPECT_EQ(mixer.Open(), 0);
        job.familyId = 97;
        job.modelId = 0x61;
        job.rookAdapter = &rookAdapter;
    }
    uint8_t run()
    {
        // Clearing here means each check sees only this run's writes and commands, even when a
        // test runs twice on one rig.
        adapter().registerWrites.clear();
        rook->commands.clear();
        reporter = {};
        // The row's serial number when the job starts; one the job writes
        // comes back through the reporter.
        job.serialNumber = serial.load();
        // This must follow the reporter reset, which would otherwise drop the pointer. A serial
        // the job stores comes back through it into the rig's atomic.
        reporter.serial = &serial;
        return RookProgramEEPROM(job, reporter);
    }
    // The card programs itself after the transfer; the timer's reads let it.
    void letTheCardFinish()
    {
        // At most 200 steps of 16 ms, about 3.2 s of rig time. It stops early once block 13
        // register 56 reads phase 6 or the card reports an error.
        for (int i = 0; i < 200; ++i)
        {
            clock.advance(16);
            uint32_t phase = 0;
            mixer.ReadRegister(0, 13, 56, &phase);
            if (phase == 6 || rook->error != 0)
                return;
        }
    }
    // The block-13 registers written, in order, as (register, value).
    std::vector<std::pair<uint32_t, uint32_t>> blockWrites()
    {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        // Each key is (block, register), so key.first selects block 13 and key.second is the
        // register number.
        for (const auto& [key, value] : adapter().registerWrites)
            if (key.first == 13)
                out.emplace_back(key.second, value);
        return out;
    }
    std::vector<uint32_t> dataWords() const
    {
        std::vector<uint32_t> out;
        for (const auto& c : rook->commands)
            if (c.code == 15)
                out.push_back(0x0F000000u | c.data);
        return out;
    }
    // The commands before the first packet.
    std::vector<uint8_t> commandsBeforePackets() const
    {
        std::vector<uint8_t> out;
        const auto codes = rook->CommandCodes();
        for (size_t i = 0; i < codes.size(); ++i)
        {
            // A packet begins with 12 followed by 4. The serial store also sends 12, but followed
            // by 10, so it stays in the result.
            if (codes[i] == 12 && i + 1 < codes.size() && codes[i + 1] == 4)
                break;
            out.push_back(codes[i]);
        }
        return out;
    }
    void expectGoodRun()
    {
        // BUSY means the transfer succeeded and the card is still working. PROM index 1 is the one
        // chosen when promChoice is left alone.
        EXPECT_EQ(run(), PROGRAMSTATUS_BUSY);
        letTheCardFinish();
        EXPECT_EQ(rook->phase, 6);
        EXPECT_EQ(rook->error, 0);
        EXPECT_TRUE(rook->PromHolds(1, padded)) << "the card's PROM holds the padded image";
    }

    // Shared with the adapter through a.rook, so faults set here act on the card the job talks to.
    std::shared_ptr<SimRook> rook = std::make_shared<SimRook>();
    // Adapter index 0 is the one AddAdapter created. The no-connection case changes it to 3.
    RookAdapter rookAdapter{&mixer, 0};
    std::atomic<uint32_t> serial{DeviceRow::serialInvalid};
};

} // namespace

TEST(RookProgramming, SerialNumberIsWrittenOnlyWhenItCanBeConfirmed)
{
    struct Case
    {
        const char* what;
        uint32_t option, rowSerial;
        uint8_t model;
        bool writes;
        const char* skipped = nullptr; // the log line of a serial number that is not written
    };
    const Case cases[] = {
        {"card without a serial number", kSerial, DeviceRow::serialInvalid, 0x61, true},
        {"row with no serial number of its own", kSerial, DeviceRow::serialNone, 0x61, true},
        {"no serial number given", 0, DeviceRow::serialInvalid, 0x61, false},
        {"all ones given", 0xFFFFFFFFu, DeviceRow::serialInvalid, 0x61, false},
        {"card already has one", kSerial, tarn::device::packSerialNumber("6103040005"), 0x61, false},
        {"serial number of another model", tarn::device::packSerialNumber("3117051234"), DeviceRow::serialInvalid,
         0x61, false},
        {"another model's row", tarn::device::packSerialNumber("3117051234"), DeviceRow::serialInvalid, 0x31, false},
        {"field B of 0 never reads back", tarn::device::packSerialNumber("6117001234"), DeviceRow::serialInvalid,
         0x61, false,
         "RookProgramEEPROM: Serial Number [6117001234] not written: its field B is 0, which the card cannot "
         "confirm."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The predicate and a full run must agree for each case.
        EXPECT_EQ(rookSerialWriteWanted(c.option, c.rowSerial, c.model), c.writes);

        RookRig rig;
        rig.job.optionSerialNumber = c.option;
        rig.job.modelId = c.model;
        rig.serial = c.rowSerial;
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_BUSY);
        const auto writes = rig.blockWrites();
        // Even without a serial, the job writes the length registers, so the list is never empty.
        ASSERT_FALSE(writes.empty());
        if (c.writes)
        {
            EXPECT_EQ(rig.log.count("RookProgramEEPROM: Writing Serial Number [6117051234]."), 1);
            // Register 12 gets the second digit pair of kSerial (05), register 13 the first (17),
            // and 14/15 the low and high bytes of 1234 (210 and 4).
            const std::vector<std::pair<uint32_t, uint32_t>> fields{{12, 5}, {13, 17}, {14, 1234 & 0xFF},
                                                                    {15, 1234 >> 8}};
            EXPECT_TRUE(std::equal(fields.begin(), fields.end(), writes.begin()));
            EXPECT_EQ(rig.commandsBeforePackets(), (std::vector<uint8_t>{7, 12, 10, 14, 7}));
            EXPECT_EQ(rig.serial.load(), kSerial);
            EXPECT_EQ(rig.rook->StoredSerialNumber(), kSerial);
        }
        else
        {
            // Straight to the length registers.
            EXPECT_EQ(writes[0].first, 48u);
            if (c.skipped != nullptr)
                EXPECT_EQ(rig.log.count(c.skipped), 1);
            else
                EXPECT_FALSE(rig.log.containsSubstring("Serial Number"));
            EXPECT_EQ(rig.commandsBeforePackets(), std::vector<uint8_t>{7});
            EXPECT_EQ(rig.serial.load(), c.rowSerial);
        }
    }
}

TEST(RookProgramming, SerialNumberFailuresEndTheJobAndTheNextRunSucceeds)
{
    struct Case
    {
        const char* what;
        std::function<void(SimRook&)> fault;
        std::function<void(SimRook&)> clear;
        std::vector<uint8_t> commands;
        uint32_t atLeastMs, atMostMs;
        const char* logLine;
    };
    // Timings run on the rig's clock. Readback gives up after about 500 ms, the store wait after
    // about 1000 ms, and command failures end almost at once. Command 14 shows up only after
    // command 12 or 10 fails.
    const Case cases[] = {
        {"never read back", [](SimRook& r) { r.ignoreSerialWrites = true; },
         [](SimRook& r) { r.ignoreSerialWrites = false; }, {}, 501, 520,
         "RookProgramEEPROM: Serial Number not read back."},
        {"no phase 6 within 1000 ms", [](SimRook& r) { r.serialStoreNeverEnds = true; },
         [](SimRook& r) { r.serialStoreNeverEnds = false; }, {7, 12, 10}, 1001, 1020,
         "RookProgramEEPROM: Serial Number store timed out."},
        {"store error", [](SimRook& r) { r.serialStoreError = 3; }, [](SimRook& r) { r.serialStoreError = 0; },
         {7, 12, 10}, 0, 20, "RookProgramEEPROM: Serial Number store error 3."},
        {"command 12 fails", [](SimRook& r) { r.FailCommand(12); }, [](SimRook&) {}, {7, 12, 14}, 0, 20,
         "RookProgramEEPROM: Serial Number store command failed."},
        {"command 10 fails", [](SimRook& r) { r.FailCommand(10); }, [](SimRook&) {}, {7, 12, 10, 14}, 0, 20,
         "RookProgramEEPROM: Serial Number store command failed."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RookRig rig;
        rig.job.optionSerialNumber = kSerial;
        c.fault(*rig.rook);
        const uint32_t start = rig.clock.peek();
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_ERROR_FAILURE);
        const uint32_t took = rig.clock.peek() - start;
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, c.atMostMs);
        EXPECT_EQ(rig.rook->CommandCodes(), c.commands);
        EXPECT_EQ(rig.log.count(c.logLine), 1);
        EXPECT_EQ(rig.serial.load(), DeviceRow::serialInvalid) << "the row keeps its serial number";
        EXPECT_EQ(rig.rook->StoredSerialNumber(), DeviceRow::serialInvalid);
        // The job leaves the card's abort to its caller for serial failures. Packet failures below
        // send it themselves.
        EXPECT_FALSE(rig.reporter.aborted) << "the timer sends the abort for these";
        // The job ended before the transfer, so no register at 48 or above was written.
        for (const auto& [reg, value] : rig.blockWrites())
            EXPECT_LT(reg, 48u) << "no length written";

        // The good run on the same rig proves the failure left the card reusable and that the
        // serial is then written.
        c.clear(*rig.rook);
        rig.expectGoodRun();
        EXPECT_EQ(rig.serial.load(), kSerial);
        EXPECT_EQ(rig.rook->StoredSerialNumber(), kSerial);
    }
}

TEST(RookProgramming, PromChoiceSelectsBeforeThePackets)
{
    struct Case
    {
        uint8_t choice;
        std::vector<uint8_t> commands;
        const char* logLine;
        std::vector<size_t> proms;
    };
    const Case cases[] = {
        {0, {6}, "RookProgramEEPROM: Programming PROM1.", {0}},
        {1, {7}, "RookProgramEEPROM: Programming PROM2.", {1}},
        {2, {6, 7}, "RookProgramEEPROM: Programming BOTH PROM1 and PROM2.", {0, 1}},
        {3, {}, "RookProgramEEPROM: Programming PROM4.", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(int(c.choice));
        RookRig rig;
        rig.job.promChoice = c.choice;
        EXPECT_EQ(rig.run(), PROGRAMSTATUS_BUSY);
        EXPECT_EQ(rig.commandsBeforePackets(), c.commands);
        EXPECT_EQ(rig.log.count(c.logLine), 1);
        rig.letTheCardFinish();
        for (size_t p = 0; p < 2; ++p)
            EXPECT_EQ(rig.rook->PromHolds(p, rig.padded),
                      std::find(c.proms.begin(), c.proms.end(), p) != c.proms.end());
    }
}

TEST(RookProgramming, ImageGoesInPacketsOf64WordsWithTheirCrc)
{
    RookRig rig(200);
    auto bytes = tarn::test::PaddedImage(200);
    bytes[0] = 0xA5;
    bytes[1] = 0x01;
    rig.setImage(bytes, 200);

    EXPECT_EQ(rig.run(), PROGRAMSTATUS_BUSY);
    // 200 bytes at 128 bytes per 64-word packet gives ceil(200/128) = 2 packets. Progress is
    // packet index × 100 / 2, so 0 then 50.
    EXPECT_EQ(rig.log.count("Number Of Packets: 2"), 1);
    EXPECT_EQ(rig.log.count("Downloading Firmware..."), 1);
    EXPECT_EQ(rig.log.count("Download took: 00:00:00.000"), 1);
    EXPECT_EQ(rig.reporter.statuses, (std::vector<uint8_t>{PROGRAMSTATUS_IDLE, PROGRAMSTATUS_DOWNLOADING}));
    EXPECT_EQ(rig.reporter.progress, (std::vector<uint8_t>{0, 50}));

    const auto writes = rig.blockWrites();
    // The length 200 goes out as four bytes, low byte first, in registers 48-51.
    const std::vector<std::pair<uint32_t, uint32_t>> length{{48, 200}, {49, 0}, {50, 0}, {51, 0}};
    ASSERT_GE(writes.size(), 4u);
    EXPECT_TRUE(std::equal(length.begin(), length.end(), writes.begin()));
    // Per packet: 12, 4, the CRC, 64 words.
    const auto codes = rig.rook->CommandCodes();
    // One select command, then 66 commands per packet: 12, 4 and 64 data commands with code 15.
    ASSERT_EQ(codes.size(), 1u + 2 * 66);
    for (size_t p = 0; p < 2; ++p)
    {
        const size_t at = 1 + p * 66;
        EXPECT_EQ(codes[at], 12);
        EXPECT_EQ(codes[at + 1], 4);
        EXPECT_EQ(std::count(codes.begin() + at + 2, codes.begin() + at + 66, 15), 64);
        // The card's recorded CRC for each packet must match crc8Block over that 128-byte slice of
        // the padded image.
        const std::span<const uint8_t, 128> packet(rig.padded.data() + p * 128, 128);
        EXPECT_EQ(rig.rook->packetCrcs.at(p), crc8Block(packet));
    }
    const auto words = rig.dataWords();
    ASSERT_EQ(words.size(), 128u);
    EXPECT_EQ(words[0], 0x0F00A501u);
    // The second packet: bytes 128-199, then the fill.
    EXPECT_EQ(words[64], 0x0F000000u | (bytes[128] << 8) | bytes[129]);
    EXPECT_EQ(words[127], 0x0F00FFFFu);
    // Byte 198 is word 64 + (198 − 128) / 2 = 99. Word 100 holds bytes 200-201, the first fill
    // word 0xFFFF.
    EXPECT_EQ(rig.dataWords()[99], 0x0F000000u | (bytes[198] << 8) | bytes[199]);
    EXPECT_EQ(rig.dataWords()[100], 0x0F00FFFFu);

    EXPECT_TRUE(rig.rook->badPackets.empty());
    rig.letTheCardFinish();
    EXPECT_EQ(rig.rook->phase, 6);
    EXPECT_TRUE(rig.rook->PromHolds(1, rig.padded));
}

TEST(RookProgramming, TheCardChecksEveryPacketsCrc)
{
    RookRig rig;
    // Word 323 sits in packet 323 / 64 = 5, at word 3 within it.
    rig.rook->corruptWord = 64 * 5 + 3; // in the sixth packet
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_BUSY) << "the job cannot see it; the card reports it";
    EXPECT_EQ(rig.rook->badPackets, std::vector<size_t>{5});
    rig.letTheCardFinish();
    EXPECT_NE(rig.rook->error, 0);
    EXPECT_NE(rig.rook->phase, 6);
    EXPECT_FALSE(rig.rook->PromHolds(1, rig.padded));

    // The same rig must then program cleanly once the corruption stops.
    rig.rook->corruptWord.reset();
    rig.expectGoodRun();
}

TEST(RookProgramming, FailedPacketCommandAbortsTheCardThenEnds)
{
    struct Case
    {
        const char* what;
        std::function<void(RookRig&)> fault;
        const char* logLine;
    };
    const Case cases[] = {
        {"command 12 fails", [](RookRig& r) { r.rook->FailCommand(12); }, "WritePacket: PROGRAMSTATUS_ERROR_FAILURE"},
        {"command 4 fails", [](RookRig& r) { r.rook->FailCommand(4); }, "WritePacket: PROGRAMSTATUS_ERROR_FAILURE"},
        {"adapter without connection", [](RookRig& r) { r.rookAdapter.adapterIndex = 3; },
         "WritePacket: PROGRAMSTATUS_ERROR_FAILURE"},
        {"asked to stop between packets", [](RookRig& r) { r.reporter.exitAfter = 4; }, "RookProgramEEPROM: stopped."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RookRig rig;
        rig.adapter().registerWrites.clear();
        rig.rook->commands.clear();
        c.fault(rig);
        // Called directly instead of through run(), because run() resets the reporter and would
        // lose exitAfter. That is why the records are cleared by hand above.
        EXPECT_EQ(RookProgramEEPROM(rig.job, rig.reporter), PROGRAMSTATUS_ERROR_FAILURE);
        EXPECT_EQ(rig.log.count(c.logLine), 1);
        EXPECT_TRUE(rig.reporter.aborted);
        // On these failures the last published status stays DOWNLOADING.
        EXPECT_EQ(rig.reporter.statuses.back(), PROGRAMSTATUS_DOWNLOADING) << "8 is the caller's to publish";
        // Only a connected adapter can deliver the abort command 11 to the card.
        if (rig.rookAdapter.adapterIndex == 0)
        {
            ASSERT_FALSE(rig.rook->commands.empty());
            EXPECT_EQ(rig.rook->commands.back().code, 11);
            EXPECT_EQ(rig.rook->aborts, 1);
        }
        rig.letTheCardFinish();
        EXPECT_NE(rig.rook->phase, 6);

        rig.rookAdapter.adapterIndex = 0;
        rig.expectGoodRun();
    }
}

TEST(RookProgramming, GoodRunIntoBothPromsAndThePaddedImageIsWhatArrives)
{
    RookRig rig(5000);
    rig.job.promChoice = 2;
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_BUSY);
    // 5000 bytes need 40 packets (39 × 128 = 4992). The last progress is 39 × 100 / 40 = 97.
    EXPECT_EQ(rig.log.count("Number Of Packets: 40"), 1);
    EXPECT_EQ(rig.rook->packetsReceived, 40u);
    EXPECT_EQ(rig.rook->protocolErrors, 0);
    ASSERT_EQ(rig.reporter.progress.size(), 40u);
    EXPECT_TRUE(std::is_sorted(rig.reporter.progress.begin(), rig.reporter.progress.end()));
    EXPECT_EQ(rig.reporter.progress.back(), 39 * 100 / 40);
    rig.letTheCardFinish();
    EXPECT_TRUE(rig.rook->PromHolds(0, rig.padded));
    EXPECT_TRUE(rig.rook->PromHolds(1, rig.padded));
}

TEST(RookProgramming, SerialStoreWhoseStatusCannotBeReadIsWaitedForUntilItsTime)
{
    // All three status reads fail: no error is taken from the 0xFF they
    // give; the store is read again until its 1000 ms have passed.
    RookRig rig;
    rig.job.optionSerialNumber = kSerial;
    rig.rook->serialStoreNeverEnds = true;
    // Registers 56-58 of block 13 hold the status the store is polled through.
    for (uint32_t b : {56u, 57u, 58u})
        rig.adapter().failingReads.insert({13, b});
    const uint32_t start = rig.clock.peek();
    EXPECT_EQ(rig.run(), PROGRAMSTATUS_ERROR_FAILURE);
    const uint32_t took = rig.clock.peek() - start;
    EXPECT_GE(took, 1001u);
    EXPECT_LE(took, 1020u);
    // Same commands and timeout as the store that never ends, so an unreadable status is treated
    // as still waiting, not as an error.
    EXPECT_EQ(rig.rook->CommandCodes(), (std::vector<uint8_t>{7, 12, 10}));
    EXPECT_EQ(rig.log.count("RookProgramEEPROM: Serial Number store timed out."), 1);
    EXPECT_FALSE(rig.log.containsSubstring("store error"));
    EXPECT_EQ(rig.serial.load(), DeviceRow::serialInvalid);
}
