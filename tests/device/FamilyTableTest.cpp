// The family table against literal rows: every trait of every row, written
// out as text, so that a changed constant, a lost row or a row in the wrong
// family fails here by name.
#include "device/DeviceIdentity.h"
#include "device/DeviceRegisters.h"
#include "device/families/FamilyTable.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{

using namespace tarn::device;

// Turns a layout into the word the expected rows use. `none` prints as "-". Any value outside the
// listed cases prints as "?", so it fails the comparison instead of matching a row by accident.
const char* text(FileLayout l)
{
    switch (l)
    {
    case FileLayout::none: return "-";
    case FileLayout::rev4Pcb8: return "rev4Pcb8";
    case FileLayout::rev5Pcb9: return "rev5Pcb9";
    case FileLayout::rev3x100Pcb6: return "rev3x100Pcb6";
    case FileLayout::twoNumbers: return "twoNumbers";
    }
    return "?";
}

// The two board-specific rules print under the short names "duma" and "m48". The expected rows
// must use those spellings.
const char* text(OfferRule r)
{
    switch (r)
    {
    case OfferRule::sameOrNewer: return "sameOrNewer";
    case OfferRule::same: return "same";
    case OfferRule::dumaBoards: return "duma";
    case OfferRule::m48Boards: return "m48";
    }
    return "?";
}

const char* text(DateSource d)
{
    switch (d)
    {
    case DateSource::none: return "none";
    case DateSource::reported: return "reported";
    case DateSource::released: return "released";
    case DateSource::releasedBelow: return "releasedBelow";
    }
    return "?";
}

// The PCI Express route prints as "pcie". A route outside the three cases prints as "?".
const char* text(Route r)
{
    switch (r)
    {
    case Route::sysEx: return "sysEx";
    case Route::pciExpress: return "pcie";
    case Route::rook: return "rook";
    }
    return "?";
}

// Renders each entry as " high.low=YYYY-MM-DD", and the entries are simply concatenated. The year
// is 2000 plus the offset held in the packed word. For example, high 1 with the any-low marker and
// a word decoding to offset 17, month 11, day 6 gives " 1.*=2017-11-06".
std::string dates(std::span<const ReleaseDate> list)
{
    std::string out;
    for (const ReleaseDate& e : list)
    {
        char one[48];
        // A low of kAnyLow means the date covers every low revision under that high one, so it
        // prints as "*" rather than a number.
        const std::string low = e.low == ReleaseDate::kAnyLow ? "*" : std::to_string(e.low);
        std::snprintf(one, sizeof one, " %u.%s=%04d-%02d-%02d", e.high, low.c_str(),
                      2000 + firmwareDateYearOffset(e.word), firmwareDateMonth(e.word), firmwareDateDay(e.word));
        out += one;
    }
    return out;
}

// One row as a line of text: the traits that are set.
std::string describe(const FamilyTraits& f)
{
    // Starts with the family number and the quoted name. A row with an empty name still prints the
    // quotes, as row 23 does with "23 ''".
    std::string s = std::to_string(f.family) + " '" + f.name + "'";
    // A row without a file prefix prints no file part at all. Rows 23 and 25 are like this.
    if (f.filePrefix != nullptr)
        s += std::string(" file=") + f.filePrefix + "/" + text(f.fileLayout);
    s += std::string(" pcb=") + text(f.libraryPcb) + " offer=" + text(f.offer) + " date=" + text(f.date);
    // The two bounds matter only for the releasedBelow rule, so they appear only then. The Duma
    // row shows "(pcb<4,high<7)".
    if (f.date == DateSource::releasedBelow)
        s += "(pcb<" + std::to_string(f.reportedFromPcb) + ",high<" + std::to_string(f.reportedFromHigh) + ")";
    // Flags print only when they differ from the common case. This way an expected row names just
    // what sets it apart, and a flag that silently flips adds or drops a word.
    if (! f.showsRevisionLow)
        s += " noLow";
    if (f.current.applies)
        s += " current=" + std::to_string(f.current.high) + "." + std::to_string(f.current.low) + "/"
             + std::to_string(f.current.offerHigh) + "." + std::to_string(f.current.offerLow);
    // The card is present only when it has a name. Its serial and low revision are cast to int so
    // they print as numbers.
    if (f.card.name != nullptr)
        s += std::string(" card='") + f.card.name + "'" + (f.card.weftOnly ? " weft" : "") + " serial="
             + std::to_string(static_cast<int>(f.card.serial)) + " low="
             + std::to_string(static_cast<int>(f.card.revisionLow));
    // Prints the underlying integer, for example 1 for both Cantor rows and 2 for Duma and
    // Cantor(k).
    if (f.hostCardLow != HostCardLow::zero)
        s += " hostCardLow=" + std::to_string(static_cast<int>(f.hostCardLow));
    // Prints register:value->family@revisionRegister 'name'. The Cantor(k) row gives
    // "module=25:2->2@791".
    if (f.module.reg != 0)
        s += " module=" + std::to_string(f.module.reg) + ":" + std::to_string(f.module.value) + "->"
             + std::to_string(f.module.family) + "@" + std::to_string(f.module.revisionRegister) + " '"
             + f.module.name + "'";
    s += std::string(" route=") + text(f.route);
    if (! f.hasProcedure)
        s += " noProcedure";
    if (f.erases)
        s += " erases";
    if (f.selectsBank)
        s += " bank";
    if (f.lengthRegister != 0)
        s += " length@" + std::to_string(f.lengthRegister);
    if (f.crcRegister != 0)
        s += " crc@" + std::to_string(f.crcRegister);
    if (f.alternatePort)
        s += " altPort";
    if (f.portOnTransport)
        s += " portOnTransport";
    if (f.modeRegister != 0)
        s += " mode@" + std::to_string(f.modeRegister) + "=" + std::to_string(f.modeValue);
    if (f.driverMidiFloor != 0)
        s += " driverMidiFloor=" + std::to_string(f.driverMidiFloor);
    // Prints one entry per window, in the table's order, and a single-version window repeats its
    // bound. Cantor(k) shows "microSd=270-274 microSd=283-283".
    for (const VersionWindow& w : f.microSdOnly)
        s += " microSd=" + std::to_string(w.first) + "-" + std::to_string(w.last);
    if (f.promSwitch.reg != 0)
        s += " prom@" + std::to_string(f.promSwitch.reg) + "(set " + std::to_string(f.promSwitch.setBit) + ",clear "
             + std::to_string(f.promSwitch.clearBit) + ")";
    if (f.startClearsRegister != 0)
        s += " startClears@" + std::to_string(f.startClearsRegister);
    return s;
}

// Keys every row by family number in a map and compares the whole map at once. A missing row, an
// extra row and a changed trait each show up under the family concerned.
TEST(FamilyTable, EveryRowHoldsItsTraits)
{
    const std::map<uint8_t, std::string> expected = {
        {2, "2 'DE-VAR' file=QMDI/rev5Pcb9 pcb=sameOrNewer offer=sameOrNewer date=none route=sysEx mode@53=5"},
        {19, "19 'RO-ZORI' file=QCMA/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none card='RO-ZORI' serial=1 "
             "low=0 route=sysEx erases altPort"},
        {20, "20 'DI-DI' file=QCTB/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none route=pcie"},
        {21, "21 'DI-RUZEZ' file=QCDN/rev5Pcb9 pcb=sameOrNewer offer=sameOrNewer date=none card='DI-RUZEZ' weft "
             "serial=2 low=2 route=sysEx portOnTransport"},
        {22, "22 'DU-DI3' file=QCB3/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none current=1.8/1.7 route=pcie "
             "erases altPort"},
        {23, "23 '' pcb=sameOrNewer offer=sameOrNewer date=none route=sysEx noProcedure"},
        {24, "24 'DE-ZE' file=QCHD/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none card='DE-ZE' serial=0 low=1 "
             "route=sysEx erases altPort"},
        {25, "25 'VO-DO' pcb=sameOrNewer offer=sameOrNewer date=none route=sysEx noProcedure"},
        {38, "38 'Cantor-16' file=CAF0/rev3x100Pcb6 pcb=same offer=same date=released noLow hostCardLow=1 "
             "route=sysEx erases bank driverMidiFloor=27"},
        {39, "39 'Cantor-8' file=CA80/rev3x100Pcb6 pcb=same offer=same date=released noLow hostCardLow=1 "
             "route=sysEx erases bank driverMidiFloor=27"},
        {40, "40 'DGX40e' file=D40E/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none route=pcie"},
        {49, "49 'Duma' file=DUMA/rev4Pcb8 pcb=sameOrNewer offer=duma date=releasedBelow(pcb<4,high<7) "
             "hostCardLow=2 route=sysEx length@48 crc@52 prom@4(set 2,clear 1) startClears@34"},
        {50, "50 'VE-DER' file=QCUS/twoNumbers pcb=sameOrNewer offer=sameOrNewer date=none route=sysEx noProcedure"},
        {51, "51 'M48' file=MXX0/rev4Pcb8 pcb=sameOrNewer offer=m48 date=none route=pcie"},
        {96, "96 'Cantor(k)' file=KBT0/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=reported hostCardLow=2 "
             "module=25:2->2@791 'DE-VAR in Module 4 of Cantor(k)' route=sysEx length@48 crc@52 microSd=270-274 "
             "microSd=283-283 prom@5(set 32,clear 16) startClears@34"},
        {97, "97 'Rook' file=ROOK/rev4Pcb8 pcb=sameOrNewer offer=sameOrNewer date=none route=rook"},
    };
    std::map<uint8_t, std::string> actual;
    for (const FamilyTraits& row : familyTable())
        EXPECT_TRUE(actual.emplace(row.family, describe(row)).second) << "family " << int(row.family) << " twice";
    EXPECT_EQ(actual, expected);
}

// Only rows with a non-empty release-date list take part. A row that gains or loses its list
// changes the map's keys.
TEST(FamilyTable, ReleaseDatesAreTheListedOnes)
{
    const std::map<uint8_t, std::string> expected = {
        {2, " 0.*=2017-10-17 1.*=2017-11-06 2.*=2020-02-05 3.*=2025-10-27"},
        {19, " 0.*=2009-01-01 1.*=2009-06-09 2.*=2009-07-24 3.*=2009-08-05 4.*=2009-08-06 5.*=2011-12-28"
             " 6.*=2011-12-29"},
        {21, " 0.0=2017-02-07 1.0=2016-12-31 1.1=2017-02-14 1.2=2017-02-17 1.3=2025-09-19"},
        {24, " 0.0=2004-10-31 1.0=2006-08-21 2.0=2006-08-22 3.0=2006-09-07 4.0=2006-09-11 5.0=2006-09-15"
             " 6.0=2008-10-14 7.0=2008-12-08 8.0=2010-03-09 9.0=2011-12-22 10.0=2012-07-03 11.0=2013-04-17"
             " 12.0=2017-11-29 13.0=2017-12-20 14.0=2018-01-17 15.0=2018-02-07"},
        {38, " 0.*=2004-10-31 1.*=2005-02-25 2.*=2005-02-25 3.*=2005-03-20 4.*=2005-04-07 5.*=2005-04-18"
             " 6.*=2005-04-22 7.*=2005-04-25 8.*=2005-04-26 9.*=2005-07-13 10.*=2005-07-19 11.*=2005-09-26"
             " 12.*=2005-10-04 13.*=2005-12-12 14.*=2006-08-21 15.*=2006-09-07 16.*=2006-09-19 17.*=2007-04-20"
             " 18.*=2007-06-11 21.*=2008-04-08 22.*=2008-10-22 23.*=2008-12-08 24.*=2009-09-03 25.*=2011-06-06"
             " 26.*=2012-02-01 27.*=2012-04-13 28.*=2013-04-17 31.*=2015-11-16"},
        {49, " 0.*=2012-01-01 1.*=2012-02-01 2.*=2012-02-15 3.*=2012-02-27 4.*=2012-04-03 5.*=2012-11-14"
             " 6.0=2012-03-26 6.1=2012-04-09 6.2=2012-12-09"},
    };
    std::map<uint8_t, std::string> actual;
    for (const FamilyTraits& row : familyTable())
        if (! row.releaseDates.empty())
            actual[row.family] = dates(row.releaseDates);
    // The erase returns 1 only if row 39 had a list of its own. The next line then checks that
    // list against the text expected for 38, so the shared list is written out only once.
    EXPECT_EQ(actual.erase(39), 1u); // the Cantor 8 shares the Cantor 16's list
    EXPECT_EQ(dates(familyTraits(Family::cantor8).releaseDates), expected.at(38));
    EXPECT_EQ(actual, expected);

    // The DU-DI3 row keeps these as shownDates, a separate list from releaseDates. Two of its
    // entries, 1.4 and 1.5, carry the same date.
    EXPECT_EQ(dates(familyTraits(Family::duDi3).shownDates),
              " 1.0=2019-05-30 1.1=2019-06-01 1.2=2019-06-04 1.3=2019-07-31 1.4=2019-08-08 1.5=2019-08-08"
              " 1.6=2019-10-10 1.7=2020-06-08");
}

TEST(FamilyTable, LookupByKindAndFamily)
{
    struct Case
    {
        RowKind kind;
        uint8_t family;
        Route route;
        uint8_t traitsOf; // 0: the row of no family
    };
    // Family 200 has no row, so lookups fall back to the row numbered 0. The route follows the
    // kind, except that a PCI Express kind for family 97 gives rook. The driver MIDI kind gives
    // sysEx even for family 97.
    const Case cases[] = {
        {RowKind::pciExpress, 97, Route::rook, 97},      {RowKind::pciExpress, 51, Route::pciExpress, 51},
        {RowKind::pciExpress, 38, Route::pciExpress, 38}, {RowKind::pciExpress, 200, Route::pciExpress, 0},
        {RowKind::driverMidi, 97, Route::sysEx, 97},     {RowKind::weft, 21, Route::sysEx, 21},
        {RowKind::midiPort, 200, Route::sysEx, 0},       {RowKind::other, 38, Route::sysEx, 38},
    };
    for (const Case& c : cases)
    {
        // The kind goes through code() first, because rowTraits takes the numeric code, not the
        // enum.
        const RowTraits t = rowTraits(code(c.kind), c.family);
        EXPECT_EQ(t.route, c.route) << int(c.family);
        EXPECT_EQ(t.family.family, c.traitsOf) << int(c.family);
    }
    // The fallback row for an unknown family has a procedure and no file prefix. This differs from
    // rows 23 and 25, which print noProcedure.
    EXPECT_TRUE(familyTraits(200).hasProcedure);
    EXPECT_EQ(familyTraits(200).filePrefix, nullptr);
}

TEST(FamilyTable, IdentityDecodingAndAdapterRows)
{
    // A reported 96 replaces family 38 or 39, while 0 keeps the first argument. Family 49 stays 49
    // even with 96 reported.
    EXPECT_EQ(effectiveFamily(38, 96), 96);
    EXPECT_EQ(effectiveFamily(39, 96), 96);
    EXPECT_EQ(effectiveFamily(38, 0), 38);
    EXPECT_EQ(effectiveFamily(49, 96), 49);
    EXPECT_EQ(hostCardFamily(23), 19);
    EXPECT_EQ(hostCardFamily(24), 24);
    EXPECT_EQ(weftCardFamily(), 21);

    std::string rows;
    // Probes a mix of codes, some of which have no adapter row: 0x20, 0x26, 0x31 and 0x60 print
    // nothing. The others print in decimal, so 0x3116 appears as "12566:22/22".
    for (uint16_t kind : {0x14, 0x20, 0x26, 0x28, 0x29, 0x30, 0x31, 0x33, 0x34, 0x60, 0x61, 0x2614, 0x2714, 0x3114,
                          0x3116, 0x6014, 0x6016})
        if (const AdapterRow* r = adapterRow(kind))
            rows += " " + std::to_string(kind) + ":" + std::to_string(r->family) + "/" + std::to_string(r->model);
    EXPECT_EQ(rows, " 20:20/20 40:40/40 41:40/41 48:40/48 51:51/51 52:51/52 97:97/97 9748:20/20 10004:20/20"
                    " 12564:20/20 12566:22/22 24596:20/20 24598:22/22");
}

TEST(FamilyTable, RulesTheRowsName)
{
    // The M48 boards' pairing, by board PCB revision 0-5, offers 0-5.
    std::string m48;
    // Each group is one board PCB revision r, and each digit is one offered revision e. The call
    // takes the offer first, then the board. For example, revision 1 accepts offers 0 to 2
    // ("111000"), and revision 0 accepts none.
    for (uint8_t r = 0; r <= 5; ++r)
    {
        m48 += " ";
        for (uint8_t e = 0; e <= 5; ++e)
            m48 += offerSuitsBoard(OfferRule::m48Boards, e, r) ? '1' : '0';
    }
    EXPECT_EQ(m48, " 000000 111000 001000 000110 000110 000111");
    // For Duma boards, board 0 takes offer 3 and board 4 takes offer 9. Board 3 refuses offer 4,
    // and board 4 refuses offer 3.
    EXPECT_TRUE(offerSuitsBoard(OfferRule::dumaBoards, 3, 0));
    EXPECT_FALSE(offerSuitsBoard(OfferRule::dumaBoards, 4, 3));
    EXPECT_TRUE(offerSuitsBoard(OfferRule::dumaBoards, 9, 4));
    EXPECT_FALSE(offerSuitsBoard(OfferRule::dumaBoards, 3, 4));
    // "same" accepts only an equal offer. "sameOrNewer" accepts an offer at or above the board's
    // revision, so 3 suits 2 but 1 does not.
    EXPECT_TRUE(offerSuitsBoard(OfferRule::same, 2, 2));
    EXPECT_FALSE(offerSuitsBoard(OfferRule::same, 3, 2));
    EXPECT_TRUE(offerSuitsBoard(OfferRule::sameOrNewer, 3, 2));
    EXPECT_FALSE(offerSuitsBoard(OfferRule::sameOrNewer, 1, 2));

    // The PROM select switches agree with the device layer's own decoding.
    for (int select = 0; select < 256; ++select)
    {
        const auto v = static_cast<uint8_t>(select);
        // Every one of the 256 select bytes is tried. The table's register, set bit and clear bit
        // must therefore reproduce the device layer's decision for every value, not just the
        // common ones.
        EXPECT_EQ(selectsProm2(familyTraits(Family::duma).promSwitch, v), dumaSelectsProm2(v)) << select;
        EXPECT_EQ(selectsProm2(familyTraits(Family::cantorK).promSwitch, v), cantorKSelectsProm2(v)) << select;
    }
    const auto& microSd = familyTraits(Family::cantorK).microSdOnly;
    // Both window bounds are inclusive. 0x10D (269) sits just below 270-274 and 0x113 (275) just
    // above it, while 0x11B (283) is the one-version window and 0x11C (284) is outside.
    EXPECT_FALSE(inWindow(microSd, 0x10D));
    EXPECT_TRUE(inWindow(microSd, 0x10E));
    EXPECT_TRUE(inWindow(microSd, 0x112));
    EXPECT_FALSE(inWindow(microSd, 0x113));
    EXPECT_TRUE(inWindow(microSd, 0x11B));
    EXPECT_FALSE(inWindow(microSd, 0x11C));
}

} // namespace
