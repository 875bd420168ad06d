/*
 * Checks how derivePcieRow turns one adapter's register snapshot into a row. It covers which kind
 * codes are accepted, the family and model each kind maps to, and how revision, PCB and status
 * bits are unpacked. The adapter helper fills only the fields the tests vary, and defaults PCB to
 * 1 and status and both indices to 0. The rook kind and the 0x3114 kind have extra rules, tested
 * on their own.
 */
#include "app/rows/PcieIdentity.h"

#include <gtest/gtest.h>

namespace
{

using tarn::app::derivePcieRow;
using tarn::app::PcieRegisters;

PcieRegisters adapter(uint16_t kind, uint32_t serial, uint32_t revision, uint32_t date, uint32_t pcb = 1,
                      uint32_t miStat = 0, uint16_t index = 0, uint16_t reported = 0)
{
    PcieRegisters r;
    r.kind = kind;
    r.adapterIndex = index;
    r.reportedIndex = reported;
    r.serialNumber = serial;
    r.revision = revision;
    r.date = date;
    r.pcb = pcb;
    r.miStat = miStat;
    return r;
}

TEST(PcieIdentity, AcceptedKindsGiveTheirRowsFromTheRegisters)
{
    // The status word packs progress state 2 at bit 8, progress 5 at bit 10 and the PROM2 flag at
    // bit 14. The revision 0x0504 splits into high 4 from its low byte and low 5 from its high
    // byte.
    const auto m48 = derivePcieRow(adapter(0x33, 0x33547234, 0x0504, 0x4628, 0x105, 2 << 8 | 5 << 10 | 1 << 14, 0, 4),
                                   false, false);
    ASSERT_TRUE(m48);
    // With both flags false the name counts from the reported index 4, plus one, giving 5.
    EXPECT_EQ(m48->identity.name, "5: Tarn M48"); // a card of its own: the driver's index
    EXPECT_EQ(m48->identity.familyId, 51);
    EXPECT_EQ(m48->identity.modelId, 0x33);
    EXPECT_EQ(m48->identity.serialNumber, 0x33547234u);
    EXPECT_EQ(m48->identity.revisionHigh, 4);
    EXPECT_EQ(m48->identity.revisionLow, 5);
    EXPECT_EQ(m48->identity.firmwareDate, 0x4628u);
    EXPECT_EQ(m48->identity.pcbRevision, 5); // the low byte only
    EXPECT_EQ(m48->progState, 2);
    EXPECT_EQ(m48->progProgress, 5);
    EXPECT_EQ(m48->identity.prom2Selected, 1);
    EXPECT_EQ(m48->identity.promChoice, 1);
    EXPECT_FALSE(m48->rook);

    // With both flags set the name counts from the adapter index 2, plus one, giving 3, and
    // promChoice becomes 2.
    const auto inHost = derivePcieRow(adapter(0x2614, 0, 0, 0, 1, 0, 2, 7), true, true);
    ASSERT_TRUE(inHost);
    EXPECT_EQ(inHost->identity.name, "3: Tarn DI-DI in Cantor 16"); // a card in a host: the adapter's index
    EXPECT_EQ(inHost->identity.familyId, 20);
    EXPECT_EQ(inHost->identity.promChoice, 2);

    // 0x161 is refused although its low byte is the accepted 0x61, so the whole 16-bit code must
    // match.
    for (const uint16_t kind : {0x02, 0x16, 0x61 + 0x100, 0xFFFF})
        EXPECT_FALSE(derivePcieRow(adapter(kind, 1, 1, 1), false, false)) << kind;
}

// Every kind that gets a row, with its family and model; the codes as the
// driver reports them, written out so that a wrong named constant shows.
TEST(PcieIdentity, AcceptedKindTable)
{
    struct Case
    {
        uint16_t kind;
        uint8_t family, model;
    };
    // The 0x..14 and 0x..16 codes all take their family from the low byte, e.g. 0x2614 gives 20.
    // 0x29 and 0x30 share family 40 with 0x28 but keep their own model.
    const Case cases[] = {
        {0x14, 20, 20},   {0x28, 40, 0x28}, {0x29, 40, 0x29}, {0x30, 40, 0x30}, {0x33, 51, 0x33},
        {0x34, 51, 0x34}, {0x61, 97, 97},   {0x2614, 20, 20}, {0x2714, 20, 20}, {0x3114, 20, 20},
        {0x6014, 20, 20}, {0x3116, 22, 22}, {0x6016, 22, 22},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.kind);
        const auto row = derivePcieRow(adapter(c.kind, 1, 0x0102, 0x4A1F), false, false);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->identity.familyId, c.family);
        EXPECT_EQ(row->identity.modelId, c.model);
        EXPECT_EQ(row->rook, c.kind == 0x61);
    }
    for (const uint16_t kind : {0x13, 0x15, 0x26, 0x27, 0x31, 0x60, 0x2616, 0x3115, 0x6114})
        EXPECT_FALSE(derivePcieRow(adapter(kind, 1, 1, 1), false, false)) << kind;
}

TEST(PcieIdentity, RookAndDumaTbRules)
{
    // Revision 1 | 5 << 6 holds high in bits 0 to 5 and low in bits 6 to 11. A rook row takes its
    // date as rookDateHigh << 8 | rookDateLow, here 0x4A1F, and its serial from rookSerialNumber,
    // ignoring serialNumber and date.
    PcieRegisters rook = adapter(0x61, 0x00ABCDEF, 1 | 5 << 6, 0);
    rook.rookDateHigh = 0x4A;
    rook.rookDateLow = 0x1F;
    rook.rookSerialNumber = 0x61547234;
    rook.rookPromSwitchRead = true;
    rook.rookPromSwitch = 0x20;
    auto row = derivePcieRow(rook, false, false);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->rook);
    EXPECT_EQ(row->identity.familyId, 97);
    EXPECT_EQ(row->identity.revisionHigh, 1);
    EXPECT_EQ(row->identity.revisionLow, 5);
    EXPECT_EQ(row->identity.firmwareDate, 0x4A1Fu);
    EXPECT_EQ(row->identity.serialNumber, 0x61547234u);
    EXPECT_EQ(row->identity.prom2Selected, 1);
    rook.rookPromSwitch = 0x30; // PROM1 forced
    EXPECT_EQ(derivePcieRow(rook, false, false)->identity.prom2Selected, 0);
    rook.rookPromSwitch = 0x20;
    rook.rookPromSwitchRead = false; // an unread switch selects nothing
    EXPECT_EQ(derivePcieRow(rook, false, false)->identity.prom2Selected, 0);

    struct Case
    {
        uint32_t revision;
        bool old;
    };
    // Read as high.low from the low and high bytes, these revisions are 6.4, 6.5, 7.0 and 5.9;
    // only 6.4 and 5.9, the two below 6.5, count as old.
    for (const Case c : {Case{0x0406, true}, Case{0x0506, false}, Case{0x0007, false}, Case{0x0905, true}})
    {
        SCOPED_TRACE(c.revision);
        const auto duma = derivePcieRow(adapter(0x3114, 1, c.revision, 0), false, false);
        ASSERT_TRUE(duma);
        EXPECT_EQ(duma->oldDumaTbFirmware, c.old);
    }
}

} // namespace
