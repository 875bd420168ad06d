/*
 * Holds the built-in family traits, firmware release-date lists and adapter rows, and the lookups
 * the device layer runs over them. The family rows live in a function-local static Table that
 * starts as a copy of kFamilies. FamilyRegistration appends further rows, which must happen before
 * the first familyTable call marks the table as looked up. familyTraits, rowTraits and
 * weftCardFamily scan those rows in order and take the first match, while adapterRow scans the
 * fixed kAdapterRows. The remaining functions are small rules on board revisions, release dates,
 * PROM select bits, version windows and family codes.
 */
#include "device/families/FamilyTable.h"

#include "device/families/DeviceCodes.h"

#include <atomic>
#include <cassert>
#include <vector>

namespace tarn::device
{

namespace
{

// Used as an entry's low part, this makes releaseDate match any low revision of that high number.
constexpr uint8_t kAny = ReleaseDate::kAnyLow;

// Packs the date with firmwareDateWord, so these tables hold packed words in the same form as the
// raw entries of kDuDi3ShownDates.
constexpr ReleaseDate d(uint8_t high, uint8_t low, int year, int month, int day)
{
    return {high, low, firmwareDateWord(year, month, day)};
}

// Cantor 16 and 8 firmware 0 to 31; 19, 20, 29 and 30 were never released
// with a date.
constexpr ReleaseDate kCantorDates[] = {
    d(0, kAny, 2004, 10, 31),  d(1, kAny, 2005, 2, 25),   d(2, kAny, 2005, 2, 25),  d(3, kAny, 2005, 3, 20),
    d(4, kAny, 2005, 4, 7),    d(5, kAny, 2005, 4, 18),   d(6, kAny, 2005, 4, 22),  d(7, kAny, 2005, 4, 25),
    d(8, kAny, 2005, 4, 26),   d(9, kAny, 2005, 7, 13),   d(10, kAny, 2005, 7, 19), d(11, kAny, 2005, 9, 26),
    d(12, kAny, 2005, 10, 4),  d(13, kAny, 2005, 12, 12), d(14, kAny, 2006, 8, 21), d(15, kAny, 2006, 9, 7),
    d(16, kAny, 2006, 9, 19),  d(17, kAny, 2007, 4, 20),  d(18, kAny, 2007, 6, 11), d(21, kAny, 2008, 4, 8),
    d(22, kAny, 2008, 10, 22), d(23, kAny, 2008, 12, 8),  d(24, kAny, 2009, 9, 3),  d(25, kAny, 2011, 6, 6),
    d(26, kAny, 2012, 2, 1),   d(27, kAny, 2012, 4, 13),  d(28, kAny, 2013, 4, 17), d(31, kAny, 2015, 11, 16),
};

// Duma firmware 0 to 5, and 6 by its revision low.
constexpr ReleaseDate kDumaDates[] = {
    d(0, kAny, 2012, 1, 1), d(1, kAny, 2012, 2, 1),  d(2, kAny, 2012, 2, 15), d(3, kAny, 2012, 2, 27),
    d(4, kAny, 2012, 4, 3), d(5, kAny, 2012, 11, 14), d(6, 0, 2012, 3, 26),   d(6, 1, 2012, 4, 9),
    d(6, 2, 2012, 12, 9),
};

// DE-ZE firmware high.0 only.
constexpr ReleaseDate kDeZeDates[] = {
    d(0, 0, 2004, 10, 31), d(1, 0, 2006, 8, 21),   d(2, 0, 2006, 8, 22),  d(3, 0, 2006, 9, 7),
    d(4, 0, 2006, 9, 11),  d(5, 0, 2006, 9, 15),   d(6, 0, 2008, 10, 14), d(7, 0, 2008, 12, 8),
    d(8, 0, 2010, 3, 9),   d(9, 0, 2011, 12, 22),  d(10, 0, 2012, 7, 3),  d(11, 0, 2013, 4, 17),
    d(12, 0, 2017, 11, 29), d(13, 0, 2017, 12, 20), d(14, 0, 2018, 1, 17), d(15, 0, 2018, 2, 7),
};

// Every entry here names a fixed low, so an unlisted pair such as high 1, low 4 gets 0 from
// releaseDate.
constexpr ReleaseDate kDiRuzezDates[] = {
    d(0, 0, 2017, 2, 7),  d(1, 0, 2016, 12, 31), d(1, 1, 2017, 2, 14),
    d(1, 2, 2017, 2, 17), d(1, 3, 2025, 9, 19),
};

constexpr ReleaseDate kRoZoriDates[] = {
    d(0, kAny, 2009, 1, 1), d(1, kAny, 2009, 6, 9), d(2, kAny, 2009, 7, 24),   d(3, kAny, 2009, 8, 5),
    d(4, kAny, 2009, 8, 6), d(5, kAny, 2011, 12, 28), d(6, kAny, 2011, 12, 29),
};

constexpr ReleaseDate kDeVarDates[] = {
    d(0, kAny, 2017, 10, 17), d(1, kAny, 2017, 11, 6), d(2, kAny, 2020, 2, 5), d(3, kAny, 2025, 10, 27),
};

// DU-DI3 firmware 1.0 to 1.7 reports no valid date.
constexpr ReleaseDate kDuDi3ShownDates[] = {
    {1, 0, 0x353E}, {1, 1, 0x3621}, {1, 2, 0x3624}, {1, 3, 0x373F},
    {1, 4, 0x3828}, {1, 5, 0x3828}, {1, 6, 0x3A2A}, {1, 7, 0x4628},
};

// Inclusive version ranges read by inWindow: 0x110 falls inside the first range, while 0x113
// matches neither range.
constexpr VersionWindow kCantorKMicroSdOnly[] = {{0x10E, 0x112}, {0x11B, 0x11B}};

// Register numbers of the SysEx devices (device/DeviceRegisters.h) that
// the rows name.
constexpr uint16_t kDumaPromSelect = 4;
constexpr uint16_t kPortSelect = 5;
constexpr uint16_t kImageLength0 = 48;
constexpr uint16_t kPacketCrc = 52;
constexpr uint16_t kMode = 53;
constexpr uint16_t kCantorKLink = 34;
constexpr uint16_t kCantorKModule = 25;
constexpr uint16_t kDeVarRevisionHigh = 791;

// Both cantor rows share everything except code, name and prefix. Members not named keep
// FamilyTraits' default initializers, as in every row of kFamilies.
constexpr FamilyTraits cantor(Family family, const char* name, const char* prefix)
{
    return {.family = code(family),
            .name = name,
            .filePrefix = prefix,
            .fileLayout = FileLayout::rev3x100Pcb6,
            .libraryPcb = OfferRule::same,
            .offer = OfferRule::same,
            .date = DateSource::released,
            .releaseDates = kCantorDates,
            .showsRevisionLow = false,
            .hostCardLow = HostCardLow::two,
            .erases = true,
            .selectsBank = true,
            .driverMidiFloor = 27};
}

// Lookups return the first row with a given family code, so a registered row that repeats a
// built-in code is never found.
const FamilyTraits kFamilies[] = {
    {.family = code(Family::deVar),
     .name = "DE-VAR",
     .filePrefix = "QMDI",
     .fileLayout = FileLayout::rev5Pcb9,
     .releaseDates = kDeVarDates,
     .modeRegister = kMode,
     .modeValue = 5},
    {.family = code(Family::roZori),
     .name = "RO-ZORI",
     .filePrefix = "QCMA",
     .fileLayout = FileLayout::rev4Pcb8,
     .releaseDates = kRoZoriDates,
     .card = {.name = "RO-ZORI", .serial = CardSerial::host, .revisionLow = CardRevisionLow::zero},
     .erases = true,
     .alternatePort = true},
    {.family = code(Family::diDi),
     .name = "DI-DI",
     .filePrefix = "QCTB",
     .fileLayout = FileLayout::rev4Pcb8,
     .route = Route::pciExpress},
    {.family = code(Family::diRuzez),
     .name = "DI-RUZEZ",
     .filePrefix = "QCDN",
     .fileLayout = FileLayout::rev5Pcb9,
     .releaseDates = kDiRuzezDates,
     .card = {.name = "DI-RUZEZ",
              .weftOnly = true,
              .serial = CardSerial::ownRegisters,
              .revisionLow = CardRevisionLow::hostReport},
     .portOnTransport = true},
    {.family = code(Family::duDi3),
     .name = "DU-DI3",
     .filePrefix = "QCB3",
     .fileLayout = FileLayout::rev4Pcb8,
     .shownDates = kDuDi3ShownDates,
     .current = {.applies = true, .high = 1, .low = 8, .offerHigh = 1, .offerLow = 7},
     .route = Route::pciExpress,
     .erases = true,
     .alternatePort = true},
    {.family = code(Family::unnamed23), .name = "", .hasProcedure = false},
    {.family = code(Family::deZe),
     .name = "DE-ZE",
     .filePrefix = "QCHD",
     .fileLayout = FileLayout::rev4Pcb8,
     .releaseDates = kDeZeDates,
     .card = {.name = "DE-ZE", .serial = CardSerial::none, .revisionLow = CardRevisionLow::host},
     .erases = true,
     .alternatePort = true},
    {.family = code(Family::voDo), .name = "VO-DO", .hasProcedure = false},
    cantor(Family::cantor16, "Cantor-16", "CAF0"),
    cantor(Family::cantor8, "Cantor-8", "CA80"),
    {.family = code(Family::dgx40e),
     .name = "DGX40e",
     .filePrefix = "D40E",
     .fileLayout = FileLayout::rev4Pcb8,
     .route = Route::pciExpress},
    {.family = code(Family::duma),
     .name = "Duma",
     .filePrefix = "DUMA",
     .fileLayout = FileLayout::rev4Pcb8,
     .offer = OfferRule::dumaBoards,
     .date = DateSource::releasedBelow,
     .reportedFromPcb = 4,
     .reportedFromHigh = 7,
     .releaseDates = kDumaDates,
     .hostCardLow = HostCardLow::register20,
     .lengthRegister = kImageLength0,
     .crcRegister = kPacketCrc,
     .promSwitch = {.reg = kDumaPromSelect, .setBit = 0x02, .clearBit = 0x01},
     .startClearsRegister = kCantorKLink},
    {.family = code(Family::veDer),
     .name = "VE-DER",
     .filePrefix = "QCUS",
     .fileLayout = FileLayout::twoNumbers,
     .hasProcedure = false},
    {.family = code(Family::m48),
     .name = "M48",
     .filePrefix = "MXX0",
     .fileLayout = FileLayout::rev4Pcb8,
     .offer = OfferRule::m48Boards,
     .route = Route::pciExpress},
    {.family = code(Family::cantorK),
     .name = "Cantor(k)",
     .filePrefix = "KBT0",
     .fileLayout = FileLayout::rev4Pcb8,
     .date = DateSource::reported,
     .hostCardLow = HostCardLow::register20,
     .module = {.reg = kCantorKModule,
                .value = 2,
                .family = code(Family::deVar),
                .revisionRegister = kDeVarRevisionHigh,
                .name = "DE-VAR in Module 4 of Cantor(k)"},
     .lengthRegister = kImageLength0,
     .crcRegister = kPacketCrc,
     .microSdOnly = kCantorKMicroSdOnly,
     .promSwitch = {.reg = kPortSelect, .setBit = 0x20, .clearBit = 0x10},
     .startClearsRegister = kCantorKLink},
    {.family = code(Family::rook),
     .name = "Rook",
     .filePrefix = "ROOK",
     .fileLayout = FileLayout::rev4Pcb8,
     .route = Route::rook},
};

// adapterRow compares the full 16-bit kind, so a card in a host matches only with its host byte.
// Kinds not listed, such as ADAPTER_TARNTWO_A, give nullptr.
constexpr AdapterRow kAdapterRows[] = {
    {ADAPTER_DI_DI, code(Family::diDi), code(Family::diDi)},
    {ADAPTER_DGX40E, code(Family::dgx40e), ADAPTER_DGX40E},
    {ADAPTER_DGX40E_SRC, code(Family::dgx40e), ADAPTER_DGX40E_SRC},
    {ADAPTER_DGX40E_50, code(Family::dgx40e), ADAPTER_DGX40E_50},
    {ADAPTER_M48, code(Family::m48), ADAPTER_M48},
    {ADAPTER_M24, code(Family::m48), ADAPTER_M24},
    {ADAPTER_ROOK, code(Family::rook), code(Family::rook)},
    // The Thunderbolt cards in a host: a DI-DI, or a DU-DI3 in the newer hosts.
    {ADAPTER_CANTOR16_TB, code(Family::diDi), code(Family::diDi)},
    {ADAPTER_CANTOR8_TB, code(Family::diDi), code(Family::diDi)},
    {ADAPTER_DUMA_TB, code(Family::diDi), code(Family::diDi)},
    {ADAPTER_CANTORK_TB, code(Family::diDi), code(Family::diDi)},
    {ADAPTER_DUMA_TB3, code(Family::duDi3), code(Family::duDi3)},
    {ADAPTER_CANTORK_TB3, code(Family::duDi3), code(Family::duDi3)},
};

struct Table
{
    // The rows start as a copy, so registrations can append without touching the constexpr array.
    std::vector<FamilyTraits> rows{std::begin(kFamilies), std::end(kFamilies)};
    // Read from any thread once the table is in use; only the start-up's
    // registrations, before that, change the rows.
    std::atomic<bool> lookedUp{false};
};

Table& table()
{
    // A function-local static is built on the first call, so registrations running during other
    // translation units' static initialization find it ready whatever the initialization order.
    // The language makes that first construction thread-safe.
    static Table t;
    return t;
}

// Returned for unknown codes, so callers always get a row to read, holding only default values.
const FamilyTraits kNoFamily{};

} // namespace

std::span<const FamilyTraits> familyTable()
{
    Table& t = table();
    // Relaxed ordering is enough because the flag is read only by the registration assert and
    // guards no other data.
    t.lookedUp.store(true, std::memory_order_relaxed);
    // The span views the vector's storage, which a later push_back could move; the assert in
    // FamilyRegistration rules out growth after the first lookup.
    return t.rows;
}

const FamilyTraits& familyTraits(uint8_t family)
{
    // This is a linear scan in which the first match wins; an unknown code falls through to
    // kNoFamily.
    for (const FamilyTraits& row : familyTable())
        if (row.family == family)
            return row;
    return kNoFamily;
}

RowTraits rowTraits(uint8_t kind, uint8_t family)
{
    const FamilyTraits& row = familyTraits(family);
    // Every row kind other than pciExpress takes the SysEx route, whatever the family's own route.
    // A pciExpress row keeps rook only for a rook family, so a family with the default route still
    // gets pciExpress there.
    if (kind != code(RowKind::pciExpress))
        return {row, Route::sysEx};
    return {row, row.route == Route::rook ? Route::rook : Route::pciExpress};
}

FamilyRegistration::FamilyRegistration(const FamilyTraits& row)
{
    Table& t = table();
    // Rows come in before anything reads the table: it never changes under a reader.
    assert(! t.lookedUp.load(std::memory_order_relaxed));
    t.rows.push_back(row);
}

// Here e is compared with r according to the rule; sameOrNewer, and any rule value not listed,
// fall through to e >= r.
bool offerSuitsBoard(OfferRule rule, uint8_t e, uint8_t r)
{
    switch (rule)
    {
    case OfferRule::same: return e == r;
    // dumaBoards splits at 3: r = 2 accepts e from 0 to 3, and r = 4 accepts e of 4 and above.
    case OfferRule::dumaBoards: return r <= 3 ? e <= 3 : e >= 4;
    // For m48Boards, r = 0 accepts nothing, r of 3 or 4 accepts only e of 3 or 4, and r of 5 and
    // above accepts any e of 3 or more.
    case OfferRule::m48Boards:
        if (r == 0)
            return false;
        if (r == 1)
            return e <= 2;
        if (r == 2)
            return e == 2;
        if (r <= 4)
            return e == 3 || e == 4;
        return e >= 3;
    case OfferRule::sameOrNewer: break;
    }
    return e >= r;
}

uint16_t releaseDate(std::span<const ReleaseDate> dates, uint8_t high, uint8_t low)
{
    // First match in table order wins, and kAnyLow entries match every low. A missing high, such
    // as 19 in kCantorDates, gives 0.
    for (const ReleaseDate& e : dates)
        if (e.high == high && (e.low == ReleaseDate::kAnyLow || e.low == low))
            return e.word;
    return 0;
}

bool selectsProm2(const PromSwitch& s, uint8_t select)
{
    // This is false only when setBit is clear and clearBit is set. With the Duma row's switch (set
    // 0x02, clear 0x01), select 0x01 gives false, while 0x00 and 0x03 give true.
    return (select & s.setBit) != 0 || (select & s.clearBit) == 0;
}

bool inWindow(std::span<const VersionWindow> windows, uint16_t version)
{
    // Both bounds are inclusive.
    for (const VersionWindow& w : windows)
        if (version >= w.first && version <= w.last)
            return true;
    return false;
}

uint8_t effectiveFamily(uint8_t register1, uint8_t register6)
{
    // Only a cantor16 or cantor8 id is remapped, and only when register 6 holds the cantorK code;
    // any other pairing returns register 1 as it is.
    const bool cantorId = register1 == code(Family::cantor16) || register1 == code(Family::cantor8);
    return cantorId && register6 == code(Family::cantorK) ? code(Family::cantorK) : register1;
}

uint8_t hostCardFamily(uint8_t register16)
{
    // The unnamed23 code is reported as roZori; every other value passes through.
    return register16 == code(Family::unnamed23) ? code(Family::roZori) : register16;
}

uint8_t weftCardFamily()
{
    // This goes through familyTable, so it also sees registered rows and marks the table as looked
    // up. With the built-in rows it returns the diRuzez code, and 0 when no row is weftOnly.
    for (const FamilyTraits& row : familyTable())
        if (row.card.weftOnly)
            return row.family;
    return 0;
}

const AdapterRow* adapterRow(uint16_t kind)
{
    for (const AdapterRow& row : kAdapterRows)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

} // namespace tarn::device
