#pragma once

#include <cstdint>
#include <span>

// What is particular to each device family, as data: one row of traits per
// family code, read by the library listing, the row identities and rules,
// the programming starts, the routes and their procedures, and the
// simulated devices alike. A new family is a new row; the code that reads
// the rows stays as it is.
namespace tarn::device
{

// Family codes: register 1 of a remote device, the family the scan gives an
// adapter, or a host's card code (register 16).
enum class Family : uint8_t
{
    deVar = 2,
    roZori = 19,
    diDi = 20,
    diRuzez = 21,
    duDi3 = 22,
    unnamed23 = 23, // no name of its own, and no programming procedure
    deZe = 24,
    voDo = 25,
    cantor16 = 38,
    cantor8 = 39,
    dgx40e = 40, // the DGX40e cards
    duma = 49,
    veDer = 50,
    m48 = 51, // the M48 and M24 cards
    cantorK = 96,
    rook = 97,
};
constexpr uint8_t code(Family family) { return static_cast<uint8_t>(family); }

// Row kinds: how a row's device is reached. A remote device's row takes its
// transport's interface type (1 to 3), or other for another.
enum class RowKind : uint8_t
{
    pciExpress = 0, // an adapter of the driver (the Rook among them)
    driverMidi = 1,
    midiPort = 2,
    weft = 3,
    other = 5,
};
constexpr uint8_t code(RowKind kind) { return static_cast<uint8_t>(kind); }

// Programming routes: how a row's firmware gets into its device.
enum class Route : uint8_t
{
    sysEx,      // SysEx register messages over the device's transport
    pciExpress, // the driver hands the card its image
    rook,       // the Rook's firmware controller, through adapter registers
};

// Where a local firmware file's name keeps its revision number and PCB letter.
enum class FileLayout : uint8_t
{
    none,         // the family has no local files
    rev4Pcb8,     // revision number from character 4, PCB letter at 8
    rev5Pcb9,     // revision number from character 5, PCB letter at 9
    rev3x100Pcb6, // revision number from character 3 times 100, PCB letter at 6
    twoNumbers,   // number at 5 times 100 plus number at 7, no PCB letter
};

// Which PCB revisions an offer built for one revision suits.
enum class OfferRule : uint8_t
{
    sameOrNewer, // the board's revision or a later one
    same,        // that very revision
    dumaBoards,  // boards up to revision 3 take builds up to 3, later boards builds from 4
    m48Boards,   // the M48 and M24 boards' own pairing
};

// How a remote row's firmware date is found.
enum class DateSource : uint8_t
{
    none,          // no date
    reported,      // the device's own date word (registers 7 and 8)
    released,      // the release date of its firmware version, from the row's list
    releasedBelow, // released below the thresholds, reported from them on
};

// A release date: firmware high.low (low kAnyLow: every low) and its date word.
struct ReleaseDate
{
    static constexpr uint8_t kAnyLow = 0xFF;
    uint8_t high;
    uint8_t low;
    uint16_t word;
};

// A firmware version range high << 8 | low, both ends included.
struct VersionWindow
{
    uint16_t first;
    uint16_t last;
};

// A PROM select register: PROM2 is selected when setBit is set or clearBit
// is clear.
struct PromSwitch
{
    uint16_t reg = 0; // 0: the family has no PROM select switches
    uint8_t setBit = 0;
    uint8_t clearBit = 0;
};

// How the row of a card in a host (register 16) is made.
enum class CardSerial : uint8_t
{
    none,         // serial number 0
    host,         // the host's own serial number
    ownRegisters, // the card's own serial registers (28-31)
};
enum class CardRevisionLow : uint8_t
{
    zero,
    host,       // the host's own revision low
    hostReport, // what the host reports of its card (cardRevisionLow of the host's row)
};
struct CardRow
{
    const char* name = nullptr; // nullptr: the card gets no row of its own
    bool weftOnly = false;      // only behind a Weft connection, whose transport is told of it
    CardSerial serial = CardSerial::none;
    CardRevisionLow revisionLow = CardRevisionLow::zero;
};

// What a host reports as its card's revision low (CardRevisionLow::hostReport).
enum class HostCardLow : uint8_t
{
    zero,
    two,        // always 2
    register20, // register 20, 2 when it reads 0xFF
};

// A module a device may carry, with a row of its own.
struct ModuleRow
{
    uint16_t reg = 0; // 0: none; the module is fitted when this register holds value
    uint8_t value = 0;
    uint8_t family = 0;
    uint16_t revisionRegister = 0; // the module's firmware revision high
    const char* name = nullptr;
};

// A firmware that counts as current against older offers: a row at
// high.low is current against an offer up to offerHigh.offerLow.
struct CurrentException
{
    bool applies = false;
    uint8_t high = 0;
    uint8_t low = 0;
    uint8_t offerHigh = 0;
    uint8_t offerLow = 0;
};

struct FamilyTraits
{
    uint8_t family = 0; // the family code
    const char* name = "";

    // The local firmware library: the file-name prefix, its layout, and
    // which PCB revisions a listed file or catalogue offer suits.
    const char* filePrefix = nullptr;
    FileLayout fileLayout = FileLayout::none;
    OfferRule libraryPcb = OfferRule::sameOrNewer;
    // The row's offer rule: whatever reaches the device.
    OfferRule offer = OfferRule::sameOrNewer;

    // Dates of a remote row, the thresholds of releasedBelow (the reported
    // date from this PCB revision or this firmware high on), the release
    // list, and release dates that replace whatever date a row of the
    // family shows (firmware that reports no valid date).
    DateSource date = DateSource::none;
    uint8_t reportedFromPcb = 0;
    uint8_t reportedFromHigh = 0;
    std::span<const ReleaseDate> releaseDates;
    std::span<const ReleaseDate> shownDates;
    CurrentException current;
    // A true Cantor's firmware word has no revision low: its rows show 0.
    bool showsRevisionLow = true;

    // Rows in a host, and what a host reports of them.
    CardRow card;
    HostCardLow hostCardLow = HostCardLow::zero;
    ModuleRow module;

    // Programming: the route over the driver's adapters (remote rows are
    // always programmed with SysEx messages), and whether a procedure exists.
    Route route = Route::sysEx;
    bool hasProcedure = true;

    // The SysEx procedure: erase and verify (else the device finishes on
    // its own after the transfer), bank selection (the device runs from one
    // of two banks and programs the other), the length registers and the
    // packet CRC register (0: none), the alternate port for programming,
    // and a mode register written before the transfer.
    bool erases = false;
    bool selectsBank = false;
    uint16_t lengthRegister = 0;
    uint16_t crcRegister = 0;
    bool alternatePort = false;
    bool portOnTransport = false; // as host card: its transport selects the alternate port
    uint16_t modeRegister = 0;
    uint8_t modeValue = 0;

    // The start's refusals and warnings: over the driver's MIDI tunnel the
    // firmware must be at least this high (0: no floor); versions that
    // must be updated from a microSD card; the PROM select switches; a
    // register written 0 when a start begins (0: none).
    uint8_t driverMidiFloor = 0;
    std::span<const VersionWindow> microSdOnly;
    PromSwitch promSwitch;
    uint16_t startClearsRegister = 0;
};

// Every row: the built-in families, then any registered by a program of
// its own before its first lookup.
std::span<const FamilyTraits> familyTable();

// The row of a family code; the row of no family (every trait at its
// default) when the table has none.
const FamilyTraits& familyTraits(uint8_t family);
inline const FamilyTraits& familyTraits(Family family) { return familyTraits(code(family)); }

// The row of a row's kind and family, with the route that reaches it.
struct RowTraits
{
    const FamilyTraits& family;
    Route route;
};
RowTraits rowTraits(uint8_t kind, uint8_t family);

// A row of the tests' own, added to the table at start-up (a static object
// in the test's file); nothing may have looked the table up before.
struct FamilyRegistration
{
    explicit FamilyRegistration(const FamilyTraits& row);
};

// The rules the rows' traits name, as functions of values.
bool offerSuitsBoard(OfferRule rule, uint8_t offerPcb, uint8_t boardPcb);
// The family's release date of high.low (0: none listed).
uint16_t releaseDate(std::span<const ReleaseDate> dates, uint8_t high, uint8_t low);
bool selectsProm2(const PromSwitch& promSwitch, uint8_t select);
bool inWindow(std::span<const VersionWindow> windows, uint16_t version);

// The family a remote device is by its register 1 and register 6: a
// Cantor(k) may report a Cantor's code and mark itself in register 6.
uint8_t effectiveFamily(uint8_t register1, uint8_t register6);
// The family of the card a host names in register 16 (23 counts as RO-ZORI).
uint8_t hostCardFamily(uint8_t register16);
// The family of the card whose Weft connection keeps a record of it.
uint8_t weftCardFamily();

// The adapter kinds that get a row over PCI Express: their family and model.
struct AdapterRow
{
    uint16_t kind;
    uint8_t family;
    uint8_t model;
};
const AdapterRow* adapterRow(uint16_t kind);

} // namespace tarn::device
