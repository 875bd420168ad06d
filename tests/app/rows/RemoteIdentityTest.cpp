/*
 * Drives deriveRemoteRows and its date, kind and flag helpers with hand-built register images,
 * checking which identity rows a device yields through each MIDI interface kind. Image sets single
 * bytes of an 8192-byte register file and packs the firmware word, serial and date as the device
 * holds them. derive calls deriveRemoteRows with WEFT, index 0, no listed serials, both flags
 * false and testName. The device's own row comes first, followed by any expansion-card and module
 * rows. A listed serial suppresses all of them.
 */
#include "app/rows/RemoteIdentity.h"

#include "device/MidiInterface.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <vector>

using namespace tarn::app;
using namespace tarn::device;

namespace
{

// A register image with the given registers set; every other one reads 0.
struct Image
{
    // Value-initialised, so any register a case leaves alone reads 0.
    std::array<uint8_t, 8192> regs{};

    Image& set(uint16_t r, uint8_t v)
    {
        regs[r] = v;
        return *this;
    }
    // Firmware word: revision high, low, PCB.
    Image& firmware(uint8_t high, uint8_t low, uint8_t pcb)
    {
        // High fills bits 0 to 5, low bits 6 to 11 and PCB bits 12 to 15, stored little-endian in
        // registers 10 and 11; e.g. firmware(6, 1, 3) gives 0x3046, so r10 = 0x46 and r11 = 0x30.
        const uint16_t w = static_cast<uint16_t>((high & 0x3F) | (low & 0x3F) << 6 | (pcb & 0xF) << 12);
        return set(10, w & 0xFF).set(11, w >> 8);
    }
    Image& serial(uint8_t b, uint8_t a, uint8_t lo, uint8_t hi)
    {
        return set(12, b).set(13, a).set(14, lo).set(15, hi);
    }
    Image& date(uint16_t word) { return set(7, word & 0xFF).set(8, word >> 8); }
};

// Gives M plus the lowercase hex code, e.g. family 38 gives M26 and family 77 gives M4d. Expected
// names therefore show which code a row was named from.
juce::String testName(uint16_t code) { return "M" + juce::String::toHexString(code); }

// With both trailing flags false, every row in the tables below expects promChoice 1.
RemoteRows derive(const Image& img, uint8_t kind = INTERFACE_TYPE_WEFT, std::vector<uint32_t> listed = {},
                  uint16_t index = 0)
{
    return deriveRemoteRows(img.regs, kind, index, listed, false, false, testName);
}

} // namespace

TEST(RemoteIdentity, ReleaseDateTablesGiveTheirDateWords)
{
    // Each table returns 0 for an entry it holds no date for, e.g. Cantor 19, and for any index
    // past its end, e.g. Cantor 32, DE-VAR 4 or RO-ZORI 7.
    EXPECT_EQ(firmwareDateWord(2004, 10, 31), 0x4A1F);
    EXPECT_EQ(cantorReleaseDate(31), 0xFB10);
    EXPECT_EQ(cantorReleaseDate(14), 0x6815);
    EXPECT_EQ(cantorReleaseDate(19), 0);
    EXPECT_EQ(cantorReleaseDate(32), 0); // a full byte from the device must not read past the table
    EXPECT_EQ(cantorReleaseDate(255), 0);
    EXPECT_EQ(dumaReleaseDate(6, 1), 0xC409);
    EXPECT_EQ(dumaReleaseDate(6, 2), 0xCC09);
    EXPECT_EQ(dumaReleaseDate(6, 3), 0);
    EXPECT_EQ(dumaReleaseDate(7, 0), 0);
    EXPECT_EQ(diRuzezReleaseDate(0, 0), 0x1227);
    EXPECT_EQ(diRuzezReleaseDate(1, 4), 0);
    EXPECT_EQ(deVarReleaseDate(3), 0x9A3B);
    EXPECT_EQ(deVarReleaseDate(4), 0);
    EXPECT_EQ(deZeReleaseDate(0, 0), 0x4A1F);
    EXPECT_EQ(deZeReleaseDate(0, 1), 0);
    EXPECT_EQ(deZeReleaseDate(16, 0), 0);
    EXPECT_EQ(roZoriReleaseDate(6), firmwareDateWord(2011, 12, 29));
    EXPECT_EQ(roZoriReleaseDate(7), 0);
}

TEST(RemoteIdentity, SerialKindFlagsAndPromChoice)
{
    EXPECT_EQ(remoteRowKind(1), 1);
    EXPECT_EQ(remoteRowKind(3), 3);
    EXPECT_EQ(remoteRowKind(0), 5);
    EXPECT_EQ(remoteRowKind(4), 5);
    // Of these names, only the one with 3 after the prefix gives 3; a bare prefix or null falls
    // back to 2.
    EXPECT_EQ(weftModuleFlags("Selvedge-3 Mini"), 3);
    EXPECT_EQ(weftModuleFlags("Selvedge-2"), 2);
    EXPECT_EQ(weftModuleFlags("Selvedge-"), 2);
    EXPECT_EQ(weftModuleFlags(nullptr), 2);
    // A false first argument gives 1 whatever the second is; a true one gives 2 or 0 by the
    // second.
    EXPECT_EQ(devicePromChoice(false, false), 1);
    EXPECT_EQ(devicePromChoice(false, true), 1);
    EXPECT_EQ(devicePromChoice(true, false), 0);
    EXPECT_EQ(devicePromChoice(true, true), 2);
}

// One device's own row, from register-image fixtures.
TEST(RemoteIdentity, OwnRowIdentityTable)
{
    struct Case
    {
        const char* what;
        Image image;
        uint8_t family;
        uint32_t serial;
        uint8_t high, low, pcb;
        uint32_t date;
        uint8_t prom2;
        const char* name;
    };
    // All cases run on HAL at index 0, and where registers 12 to 15 stay 0 the serial is
    // 0xFFFFFFFF. Register 1 is the device id. With id 38, register 6 set to 96 turns the row into
    // family 96, named M60. In the first case r10 = 0x13 and r11 = 0x10 form 0x1013: high 19, low
    // (0x1013 >> 6) & 0x3F = 0, PCB 1.
    const Case cases[] = {
        {"Cantor 16 fw 0x1013: low forced to 0, no date for 19",
         Image().set(1, 38).set(10, 0x13).set(11, 0x10).serial(7, 0x15, 0x34, 0x02), 38, 0x26547234u, 19, 0, 1, 0,
         1, "M26"},
        {"Cantor 16 revision 14", Image().set(1, 38).firmware(14, 3, 1), 38, 0xFFFFFFFFu, 14, 0, 1, 0x6815, 1,
         "M26"},
        {"Cantor 8 revision 31", Image().set(1, 39).firmware(31, 0, 2), 39, 0xFFFFFFFFu, 31, 0, 2, 0xFB10, 1, "M27"},
        {"Duma 6.1 PCB 3 takes the table", Image().set(1, 49).firmware(6, 1, 3).date(0x1234).set(4, 0x01), 49,
         0xFFFFFFFFu, 6, 1, 3, 0xC409, 0, "M31"},
        {"Duma 6.2 PCB 3", Image().set(1, 49).firmware(6, 2, 3).set(4, 0x03), 49, 0xFFFFFFFFu, 6, 2, 3, 0xCC09, 1,
         "M31"},
        {"Duma 6.1 PCB 4 reports its own date", Image().set(1, 49).firmware(6, 1, 4).date(0x1234), 49, 0xFFFFFFFFu,
         6, 1, 4, 0x1234, 1, "M31"},
        {"Duma 7.0 PCB 3 reports its own date", Image().set(1, 49).firmware(7, 0, 3).date(0x5678), 49,
         0xFFFFFFFFu, 7, 0, 3, 0x5678, 1, "M31"},
        {"Cantor(k) behind id 38 keeps low, own date, PROM bits of r5",
         Image().set(1, 38).set(6, 96).firmware(2, 3, 1).date(0x9A3B).set(5, 0x10).serial(1, 2, 3, 4), 96,
         0x60201403u, 2, 3, 1, 0x9A3B, 0, "M60"},
        {"Cantor(k) id 96 with r5 bit 5", Image().set(1, 96).firmware(2, 1, 1).date(0x4A1F).set(5, 0x30), 96,
         0xFFFFFFFFu, 2, 1, 1, 0x4A1F, 1, "M60"},
        {"Card 23 counts as 19", Image().set(1, 49).firmware(7, 0, 4).set(16, 23), 49, 0xFFFFFFFFu, 7, 0, 4, 0, 1,
         "M3113"},
        {"Unknown id: no date", Image().set(1, 77).firmware(3, 3, 3).date(0x1234), 77, 0xFFFFFFFFu, 3, 3, 3, 0, 1,
         "M4d"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const RemoteRows out = derive(c.image, INTERFACE_TYPE_HAL);
        ASSERT_FALSE(out.rows.empty());
        const RowIdentity& r = out.rows[0];
        EXPECT_EQ(r.familyId, c.family);
        EXPECT_EQ(r.modelId, c.family);
        EXPECT_EQ(r.serialNumber, c.serial);
        EXPECT_EQ(r.revisionHigh, c.high);
        EXPECT_EQ(r.revisionLow, c.low);
        EXPECT_EQ(r.pcbRevision, c.pcb);
        EXPECT_EQ(r.firmwareDate, c.date);
        // PROM2 follows register 4 on a Duma (0x01 gives 0; 0x03 or unset gives 1) and register 5
        // on Cantor(k) (0x10 gives 0, 0x30 gives 1).
        EXPECT_EQ(r.prom2Selected, c.prom2);
        EXPECT_EQ(r.promChoice, 1);
        // Card 23 is named as 0x3113, with the family 0x31 in the high byte and 19 in the low.
        EXPECT_EQ(r.name, juce::String(c.name));
    }
}

// Which rows a device yields, in order, with the card rows' fields.
TEST(RemoteIdentity, ExpansionAndModuleRowsTable)
{
    struct Expected
    {
        uint8_t family;
        uint32_t serial;
        uint8_t high, low, pcb;
        uint32_t date;
        const char* name;
    };
    struct Case
    {
        const char* what;
        Image image;
        uint8_t kind;
        std::vector<Expected> rows; // after the device's own row
        bool weftCard;
    };
    // A DI-RUZEZ card (r16 = 21) takes high from r17 and PCB from r18; r20 of 2 gives low 2, and
    // here 9 and 255 also end as low 2. Its serial comes from r28 to r31, e.g. 0x15245122, but r28
    // of 0 or 255 gives 0xFFFFFFFF. Only WEFT gives it a row and hasWeftCard.
    const Case cases[] = {
        {"Cantor(k) with DI-RUZEZ on Weft and DE-VAR",
         Image()
             .set(1, 96).firmware(2, 1, 1).serial(1, 2, 3, 4).set(16, 21).set(17, 1).set(18, 3).set(20, 2)
             .set(28, 5).set(29, 0x12).set(30, 0x22).set(31, 0x01).set(25, 2).set(791, 3),
         INTERFACE_TYPE_WEFT,
         {{21, 0x15245122u, 1, 2, 3, 0x1231 /* 2017-02-17 */, "DI-RUZEZ in M6015"},
          {2, 0, 3, 0, 0, 0x9A3B, "DE-VAR in Module 4 of Cantor(k)"}},
         true},
        {"DI-RUZEZ with r28 = 0 still gets its row, serial invalid; Cantor low 2",
         Image().set(1, 38).firmware(20, 0, 1).set(16, 21).set(17, 1).set(18, 1).set(20, 9),
         INTERFACE_TYPE_WEFT,
         {{21, 0xFFFFFFFFu, 1, 2, 1, 0x1231, "DI-RUZEZ in M2615"}},
         true},
        {"DI-RUZEZ 0.0 on a Duma, r28 = 255, r20 = 0", Image().set(1, 49).firmware(7, 0, 4).set(16, 21).set(28, 255),
         INTERFACE_TYPE_WEFT,
         {{21, 0xFFFFFFFFu, 0, 0, 0, 0x1227, "DI-RUZEZ in M3115"}},
         true},
        {"DI-RUZEZ on a Duma with r20 = 255 takes low 2",
         Image().set(1, 49).firmware(7, 0, 4).set(16, 21).set(17, 1).set(20, 255), INTERFACE_TYPE_WEFT,
         {{21, 0xFFFFFFFFu, 1, 2, 0, 0x1231, "DI-RUZEZ in M3115"}},
         true},
        {"DI-RUZEZ through the driver MIDI tunnel: no card row",
         Image().set(1, 49).firmware(7, 0, 4).set(16, 21), INTERFACE_TYPE_HAL, {}, false},
        {"DI-RUZEZ through CoreMIDI: no card row", Image().set(1, 49).firmware(7, 0, 4).set(16, 21),
         INTERFACE_TYPE_PORT, {}, false},
        {"Card 23 gives RO-ZORI with the host's serial",
         Image().set(1, 38).firmware(14, 0, 1).serial(7, 0x15, 0x34, 0x02).set(16, 23).set(17, 6).set(18, 2),
         INTERFACE_TYPE_PORT,
         {{19, 0x26547234u, 6, 0, 2, 0xBC1D /* 2011-12-29 */, "RO-ZORI in M2613"}},
         false},
        {"DE-ZE takes the host's low", Image().set(1, 38).firmware(14, 0, 1).set(16, 24).set(17, 15).set(18, 2),
         INTERFACE_TYPE_HAL,
         {{24, 0, 15, 0, 2, 0x2227 /* 2018-02-07 */, "DE-ZE in M2618"}},
         false},
        {"DE-ZE in a device with low 1 has no table date",
         Image().set(1, 49).firmware(7, 1, 4).set(16, 24).set(17, 3), INTERFACE_TYPE_HAL,
         {{24, 0, 3, 1, 0, 0, "DE-ZE in M3118"}},
         false},
        {"Cantor(k) with r25 = 2 and no card", Image().set(1, 39).set(6, 96).firmware(2, 1, 1).set(25, 2).set(791, 40),
         INTERFACE_TYPE_PORT,
         {{2, 0, 40, 0, 0, 0, "DE-VAR in Module 4 of Cantor(k)"}},
         false},
        {"r25 = 2 on a Duma is no module", Image().set(1, 49).firmware(7, 0, 4).set(25, 2), INTERFACE_TYPE_WEFT, {},
         false},
        {"Thunderbolt host cards get no row here", Image().set(1, 49).firmware(7, 0, 4).set(16, 20),
         INTERFACE_TYPE_WEFT, {}, false},
    };
    // RO-ZORI (r16 = 23) copies the host's serial. DE-ZE (r16 = 24) takes the host's low and gets
    // a table date only when that low is 0. r25 = 2 adds a DE-VAR row, with high from r791, only
    // on Cantor(k). Card 20 adds nothing.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const RemoteRows out = derive(c.image, c.kind, {}, 4);
        // In every case the own row is first, so a case with no card rows still expects exactly
        // one row.
        ASSERT_EQ(out.rows.size(), c.rows.size() + 1);
        for (size_t i = 0; i < c.rows.size(); ++i)
        {
            const RowIdentity& r = out.rows[i + 1];
            const Expected& e = c.rows[i];
            EXPECT_EQ(r.familyId, e.family);
            EXPECT_EQ(r.modelId, e.family);
            EXPECT_EQ(r.serialNumber, e.serial);
            EXPECT_EQ(r.revisionHigh, e.high);
            EXPECT_EQ(r.revisionLow, e.low);
            EXPECT_EQ(r.pcbRevision, e.pcb);
            EXPECT_EQ(r.firmwareDate, e.date);
            EXPECT_EQ(r.prom2Selected, 1);
            EXPECT_EQ(r.promChoice, 1);
            EXPECT_EQ(r.name, juce::String(e.name));
        }
        EXPECT_EQ(out.hasWeftCard, c.weftCard);
    }
}

TEST(RemoteIdentity, WeftCardNoteCarriesTheCardFields)
{
    // Index 7 is passed through to the note, and r17, r18 and r20 become the FPGA high, the card
    // PCB and the FPGA low.
    const Image img = Image().set(1, 96).firmware(2, 1, 1).set(16, 21).set(17, 1).set(18, 3).set(20, 2);
    const RemoteRows out = derive(img, INTERFACE_TYPE_WEFT, {}, 7);
    ASSERT_TRUE(out.hasWeftCard);
    EXPECT_EQ(out.weftCard.index, 7);
    EXPECT_EQ(out.weftCard.cardPcbRevision, 3);
    EXPECT_EQ(out.weftCard.fpgaHigh, 1);
    EXPECT_EQ(out.weftCard.fpgaLow, 2);
}

TEST(RemoteIdentity, ListedSerialGivesNoRowsAtAll)
{
    // Two devices without a serial: the second finds 0xFFFFFFFF listed.
    const Image noSerial = Image().set(1, 49).firmware(7, 0, 4).set(12, 0).set(16, 19);
    const RemoteRows first = derive(noSerial, INTERFACE_TYPE_HAL, {});
    ASSERT_EQ(first.rows.size(), 2u);
    // Setting r12 to 255 still leaves the serial at 0xFFFFFFFF. Listing both of the first run's
    // serials removes the second device's own row and its card-19 row.
    const RemoteRows second = derive(Image(noSerial).set(12, 255), INTERFACE_TYPE_HAL, {first.rows[0].serialNumber,
                                                                                        first.rows[1].serialNumber});
    EXPECT_TRUE(second.rows.empty());

    // A serial equal to a PCI Express row's: neither the device's row nor its card's and module's.
    const Image withCard =
        Image().set(1, 96).firmware(2, 1, 1).serial(1, 2, 3, 4).set(16, 21).set(25, 2);
    // 0x60201403 is the serial Cantor(k) builds from serial(1, 2, 3, 4), as in the own-row table;
    // this one match also drops the card note.
    const RemoteRows dup = derive(withCard, INTERFACE_TYPE_WEFT, {0x12345678u, 0x60201403u});
    EXPECT_TRUE(dup.rows.empty());
    EXPECT_FALSE(dup.hasWeftCard);

    // Expansion rows are not de-duplicated: a DE-ZE serial 0 already listed does not matter.
    const Image deZe = Image().set(1, 38).firmware(14, 0, 1).serial(7, 1, 1, 1).set(16, 24);
    // The own row plus the DE-ZE row make two, even though the DE-ZE serial 0 is listed.
    EXPECT_EQ(derive(deZe, INTERFACE_TYPE_HAL, {0u}).rows.size(), 2u);
}

TEST(RemoteIdentity, ShortImageReadsZero)
{
    // Only registers 0 and 1 exist and every read past them gives 0. This makes a Duma (49) with
    // an all-zero firmware word and an invalid serial, and both flags set give promChoice 2.
    const std::array<uint8_t, 2> tiny{0, 49};
    const RemoteRows out = deriveRemoteRows(tiny, INTERFACE_TYPE_WEFT, 0, {}, true, true, testName);
    ASSERT_EQ(out.rows.size(), 1u);
    EXPECT_EQ(out.rows[0].familyId, 49);
    EXPECT_EQ(out.rows[0].serialNumber, 0xFFFFFFFFu);
    EXPECT_EQ(out.rows[0].promChoice, 2);
    EXPECT_EQ(out.rows[0].firmwareDate, 0xC101); // Duma 0.0 from the table: 2012-01-01
}
