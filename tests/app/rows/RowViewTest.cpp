/*
 * Table-driven tests for the functions that fill in a device row: its labels, its firmware choice
 * box, and its update status and button. identity and entry build a RowIdentity and a
 * FirmwareEntry whose defaults agree (date Oct 31, 2004, PCB 1), so each case changes only the
 * fields it tests. Each test owns its entries through unique_ptrs, while the functions under test
 * take and return raw pointers. The owners must therefore outlive every comparison. testRule is
 * the PCB rule passed to both choice-filling functions.
 */
#include "app/rows/RowView.h"

#include "app/library/FirmwareLibrary.h"
#include "app/rows/RowRules.h"
#include "device/DeviceIdentity.h"
#include "tests/app/rows/RowFixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace
{

using namespace tarn::app;

RowIdentity identity(uint8_t family, uint8_t high, uint8_t low, uint32_t date = 0x4A1F, uint8_t pcb = 1)
{
    RowIdentity id;
    id.familyId = family;
    // modelId follows family unless a case sets it afterwards.
    id.modelId = family;
    id.revisionHigh = high;
    id.revisionLow = low;
    id.firmwareDate = date;
    id.pcbRevision = pcb;
    id.name = "row";
    return id;
}

std::unique_ptr<FirmwareEntry> entry(uint8_t family, uint8_t high, uint8_t low, uint8_t pcb = 1,
                                     const char* date = "Oct 31, 2004", uint8_t present = 1)
{
    return tarn::test::makeOffer(family, high, low, pcb, date, present);
}

// Family 20 takes an offer for its PCB revision or a newer one, every other
// family only its own: which argument is which shows in the choices.
bool testRule(uint8_t familyId, uint8_t offerPcb, uint8_t rowPcb)
{
    // Example: family 20 with a row on PCB 1 rejects an offer for PCB 0 (0 >= 1 is false) and
    // accepts one for PCB 2. That is why only the 1.1 offer survives in the skip cases below.
    return familyId == FAMILY_DI_DI ? offerPcb >= rowPcb : offerPcb == rowPcb;
}

TEST(RowView, LabelsShowTheIdentity)
{
    struct Case
    {
        uint32_t serial;
        uint8_t model;
        uint8_t high, low;
        uint32_t date;
        const char* serialText;
        const char* version;
        const char* dateText;
    };
    // A serial gets its text only in the first two cases, where its top byte equals the model id.
    // A zero date shows "Unknown", although firmwareDateText would turn it into Nov 30, 1999. The
    // low part of the version is printed as a plain decimal number, so 5 gives "6.5" and 100 gives
    // "2.100".
    const Case cases[] = {
        {0x61123456, 0x61, 1, 12, 0x4628, "6101351110", "1.12", "Jun 08, 2020"},
        {0x33547234, 0x33, 6, 5, 0x4A1F, "3321070564", "6.5", "Oct 31, 2004"},
        {0x14000001, 0x15, 0, 0, 0, "-", "0.0", "Unknown"}, // the serial of another model
        {0, 0, 2, 100, 0x3828, "-", "2.100", "Aug 08, 2019"},
        {0xFFFFFFFF, 0xFF, 1, 0, 0, "-", "1.0", "Unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.serialText);
        RowIdentity id = identity(0, c.high, c.low, c.date);
        id.serialNumber = c.serial;
        id.modelId = c.model;
        id.name = "Tarn M48";
        const RowLabels labels = rowLabels(id);
        EXPECT_EQ(labels.name, "Tarn M48");
        EXPECT_EQ(labels.serialNumber, c.serialText);
        EXPECT_EQ(labels.version, c.version);
        EXPECT_EQ(labels.date, c.dateText);
    }
}

TEST(RowView, ChoicePositionNamesOnlyAListedChoice)
{
    struct Case
    {
        int id;
        size_t count;
        std::optional<size_t> position;
    };
    // Choice ids count from 0x10000 and choicePosition subtracts that base. With four items,
    // 0x10003 gives position 3, while 0x10004 is one past the end and gives nothing.
    const Case cases[] = {
        {0x10000, 1, 0},
        {0x10003, 4, 3},
        {0x10004, 4, std::nullopt},
        {0x10000, 0, std::nullopt},
        {0, 4, std::nullopt},       // the cleared box
        {0xFFFF, 4, std::nullopt},  // below the base: wraps beyond any list
        {-1, 4, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(choicePosition(c.id, c.count), c.position);
    }
}

TEST(RowView, ChoicesTable)
{
    struct Offer
    {
        uint8_t family, high, low, pcb;
        // Defaults to false, so most offers need only four numbers.
        bool digestPending = false;
    };
    struct Case
    {
        const char* what;
        std::vector<Offer> offers;
        uint8_t family, rowPcb;
        size_t earlier;                    // offers already listed by an earlier fill
        std::vector<size_t> appended;      // which offers are appended, in order
        std::vector<const char*> texts;    // the box's items
        std::optional<size_t> selected;    // position in the whole list
    };
    // First case: offers 1.5, 2.0 and 1.9 all pass, and 2.0 is selected at position 1. Refill
    // case: two entries are already in the list, the new ones follow at positions 2 and 3, and 1.2
    // is selected at position 3. An offer of 0.0 is listed but never selected.
    const Case cases[] = {
        {"the highest is selected",
         {{20, 1, 5, 1}, {20, 2, 0, 1}, {20, 1, 9, 1}}, 20, 1, 0, {0, 1, 2}, {"1.5", "2.0", "1.9"}, 1},
        {"of equal values the earliest wins",
         {{20, 1, 100, 1}, {20, 2, 0, 1}}, 20, 1, 0, {0, 1}, {"1.100", "2.0"}, 0},
        {"another family, a pending digest and the rule skip their offers",
         {{21, 9, 9, 1}, {20, 3, 0, 1, true}, {20, 1, 0, 0}, {20, 1, 1, 2}}, 20, 1, 0, {3}, {"1.1"}, 0},
        {"the rule gets the offer's PCB revision, then the row's",
         {{38, 1, 0, 1}, {38, 1, 1, 2}, {38, 1, 2, 3}}, 38, 2, 0, {1}, {"1.1"}, 0},
        {"only 0.0 suits: listed, nothing selected", {{20, 0, 0, 1}}, 20, 1, 0, {0}, {"0.0"}, std::nullopt},
        {"no offer suits", {{20, 1, 0, 0}}, 20, 1, 0, {}, {}, std::nullopt},
        {"a refill appends behind the earlier ones",
         {{20, 1, 1, 1}, {20, 1, 2, 1}}, 20, 1, 2, {0, 1}, {"1.1", "1.2"}, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<FirmwareEntry>> entries;
        for (const auto& o : c.offers)
        {
            entries.push_back(entry(o.family, o.high, o.low, o.pcb));
            entries.back()->digestPending = o.digestPending;
        }
        std::vector<FirmwareEntry*> earlier;
        // Earlier entries are taken from this case's own offers, wrapping with the modulo. In the
        // refill case, entries 0 and 1 therefore appear twice in the expected list. Only cases
        // with offers have earlier > 0.
        for (size_t i = 0; i < c.earlier; ++i)
            earlier.push_back(entries[i % entries.size()].get());

        std::vector<FirmwareEntry*> offers;
        for (const auto& e : entries)
            offers.push_back(e.get());
        // The row is at version 1.0, yet offers below, equal to or above it are all listed. The
        // row's version does not filter the choices.
        const FirmwareChoices fill = fillFirmwareChoices(identity(c.family, 1, 0, 0x4A1F, c.rowPcb), earlier,
                                                         offers, testRule);
        std::vector<FirmwareEntry*> expected = earlier;
        for (const size_t i : c.appended)
            expected.push_back(entries[i].get());
        EXPECT_EQ(fill.list, expected);
        // The box holds this fill's offers only, each item made from the list.
        EXPECT_EQ(fill.firstItem, c.earlier);
        // Asserted so that the loop below cannot read past the end of the list.
        ASSERT_EQ(fill.list.size() - fill.firstItem, c.texts.size());
        for (size_t i = 0; i < c.texts.size(); ++i)
        {
            // Item ids come from the absolute position in the whole list. After two earlier
            // entries, the first new item has id kFirstChoiceId + 2, so the ids do not restart at
            // the base.
            const ChoiceItem item = choiceItem(fill.list, fill.firstItem + i);
            EXPECT_EQ(item.text, c.texts[i]);
            EXPECT_EQ(item.id, kFirstChoiceId + static_cast<int>(c.earlier + i));
        }
        EXPECT_EQ(fill.selected, c.selected);
    }
}

TEST(RowView, StatusTable)
{
    constexpr uint32_t kOct31 = 0x4A1F; // Oct 31, 2004
    const uint32_t farFuture = tarn::device::firmwareDateWord(2101, 10, 31);
    struct Case
    {
        const char* what;
        uint8_t family, kind, high, low;
        uint32_t date;
        uint8_t offerHigh, offerLow;
        const char* offerDate;
        bool present;
        // A default StatusOptions means no keys held, no serial given and no unattended run.
        StatusOptions options;
        size_t index;
        bool enabled;
        const char* text;
        // These flags default to false, so each case writes them only up to the last one it sets.
        bool current = false, dateInvalid = false, duDi3 = false, weft = false, automatic = false;
    };
    StatusOptions keys;
    keys.overrideKeysHeld = true;
    StatusOptions serial;
    serial.serialNumberGiven = true;
    StatusOptions serialAndKeys = serial;
    serialAndKeys.overrideKeysHeld = true;
    StatusOptions automaticSecond; // the unattended run starts row 1
    automaticSecond.autoUpdateWaits = true;
    // automaticRow is compared with each case's index, the row's position in the list.
    automaticSecond.automaticRow = 1;
    StatusOptions automaticNone; // the run waits, no row of its own yet
    automaticNone.autoUpdateWaits = true;

    // A row is current only when both its version and its date match the offer: kOct31 - 1 gives
    // "Update". Keys enable a current row's button only when the firmware is absent, and then it
    // reads "Get Firmware". A given serial turns a current row into "Update". For family 22, 1.8
    // against an offer of 1.7 counts as current. Rows before the unattended run's row, or in a run
    // with no row yet, stay enabled as "Update". The run's own row reads "Downloading...".
    const Case cases[] = {
        {"current, present", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true, {}, 0, false, "Current", true},
        {"current, absent", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", false, {}, 0, false, "Current", true},
        {"current, the three keys, present", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true, keys, 0, true,
         "Current", true},
        {"current, the three keys, absent", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", false, keys, 0, true,
         "Get Firmware", true},
        {"current with a serial number given", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true, serial, 0, true,
         "Update", true},
        {"current, serial and keys, absent", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", false, serialAndKeys, 0, true,
         "Get Firmware", true},
        {"older, present", 20, 0, 1, 6, kOct31, 1, 7, "Oct 31, 2004", true, {}, 0, true, "Update"},
        {"older, absent, keys change nothing", 20, 0, 1, 6, kOct31, 1, 7, "Oct 31, 2004", false, keys, 0, true,
         "Get Firmware"},
        {"newer device, present", 20, 0, 1, 8, kOct31, 1, 7, "Oct 31, 2004", true, {}, 0, true, "Update"},
        {"same version, another day", 20, 0, 1, 7, kOct31 - 1, 1, 7, "Oct 31, 2004", true, {}, 0, true, "Update"},
        {"a date after 2100 is invalid", 40, 0, 1, 7, farFuture, 1, 7, "Oct 31, 2104", true, {}, 0, true, "Update",
         false, true},
        {"DU-DI3 1.8 against 1.7", 22, 0, 1, 8, kOct31, 1, 7, "Jun 08, 2020", true, {}, 0, false, "Current", true,
         false, true},
        {"DU-DI3 1.8 against 1.9", 22, 0, 1, 8, kOct31, 1, 9, "Jun 08, 2020", true, {}, 0, true, "Update"},
        {"DU-DI3 1.7 against 1.6", 22, 0, 1, 7, kOct31, 1, 6, "Jun 08, 2020", true, {}, 0, true, "Update"},
        {"another family at 1.8 against 1.7", 20, 0, 1, 8, kOct31, 1, 7, "Jun 08, 2020", true, {}, 0, true, "Update"},
        {"DI-RUZEZ on Weft is checked", 21, ROW_KIND_WEFT, 1, 2, kOct31, 1, 3, "Sep 19, 2025", false, {}, 0, true,
         "Get Firmware", false, false, false, true},
        {"DI-RUZEZ through the driver is not", 21, ROW_KIND_DRIVER_MIDI, 1, 2, kOct31, 1, 3, "Sep 19, 2025", false,
         {}, 0, true, "Get Firmware"},
        {"another family on Weft is not", 20, ROW_KIND_WEFT, 1, 2, kOct31, 1, 3, "Sep 19, 2025", false, {}, 0, true,
         "Get Firmware"},
        {"before the run's row: evaluated as with the setting", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true,
         automaticSecond, 0, true, "Update", true},
        {"the run's row starts, current or not", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true, automaticSecond, 1,
         true, "Downloading...", true, false, false, false, true},
        {"after the run's row: as without the setting", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true,
         automaticSecond, 2, false, "Current", true},
        {"the run waits without a row: never current", 20, 0, 1, 7, kOct31, 1, 7, "Oct 31, 2004", true, automaticNone,
         5, true, "Update", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The offer is on PCB 1 to match the identity's default PCB.
        const auto offer = entry(c.family, c.offerHigh, c.offerLow, 1, c.offerDate, c.present ? 1 : 0);
        // The false argument means the row's job has not ended. The final test shows that passing
        // true yields no status.
        const auto status = rowStatus(identity(c.family, c.high, c.low, c.date), c.kind, offer.get(), false, c.index,
                                      c.options);
        // Asserted because a missing status would make the field checks below dereference nothing.
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->buttonEnabled, c.enabled);
        EXPECT_EQ(status->buttonText, c.text);
        EXPECT_EQ(status->current, c.current);
        EXPECT_EQ(status->dateInvalid, c.dateInvalid);
        EXPECT_EQ(status->duDi3Current, c.duDi3);
        EXPECT_EQ(status->weftCheck, c.weft);
        EXPECT_EQ(status->automaticStart, c.automatic);
    }
}

TEST(RowView, RowsWithoutOfferOrWithAnEndedJobKeepWhatTheyShow)
{
    const auto offer = entry(20, 1, 7);
    const RowIdentity row = identity(20, 1, 0);
    // No status means the row keeps what it already shows. This happens when there is no offer or
    // when the job has ended.
    EXPECT_TRUE(rowStatus(row, 0, offer.get(), false, 0, {}).has_value());
    EXPECT_FALSE(rowStatus(row, 0, nullptr, false, 0, {}).has_value());
    EXPECT_FALSE(rowStatus(row, 0, offer.get(), true, 0, {}).has_value());
}

} // namespace

// Offers that become offerable between fills: appended behind the row's
// list, and selected only when newer than what the row has selected, so a
// choice stays unless a newer version arrives.
TEST(RowView, AddedChoicesTable)
{
    struct Case
    {
        const char* what;
        std::optional<std::pair<uint8_t, uint8_t>> selected; // the row's selected version
        std::vector<std::pair<uint8_t, uint8_t>> offers;      // family 20, PCB 1
        std::optional<size_t> chosen;                         // position in the whole list
    };
    // Three entries are already in the list, so a selected position of earlier + 1 names the
    // second added offer. In the first case, 1.7 first appears at index 1 and the second 1.7 does
    // not displace it.
    constexpr size_t earlier = 3;
    const Case cases[] = {
        {"nothing selected: the highest, the earliest of equals", std::nullopt, {{1, 2}, {1, 7}, {1, 7}}, earlier + 1},
        {"older than the selection: appended, the selection stays", std::pair<uint8_t, uint8_t>{1, 5}, {{1, 3}, {1, 4}},
         std::nullopt},
        {"equal to the selection: the selection stays", std::pair<uint8_t, uint8_t>{1, 5}, {{1, 5}}, std::nullopt},
        {"newer: selected", std::pair<uint8_t, uint8_t>{1, 5}, {{1, 4}, {1, 6}}, earlier + 1},
        {"only 0.0: nothing selected", std::nullopt, {{0, 0}}, std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Stays null when the case has no selection, which passes "nothing selected" to the
        // function.
        std::unique_ptr<FirmwareEntry> selected;
        if (c.selected)
            selected = entry(20, c.selected->first, c.selected->second, 1);
        std::vector<std::unique_ptr<FirmwareEntry>> owned;
        std::vector<FirmwareEntry*> offers;
        for (const auto& [high, low] : c.offers)
        {
            owned.push_back(entry(20, high, low, 1));
            offers.push_back(owned.back().get());
        }
        const AddedChoices added =
            addedFirmwareChoices(identity(20, 1, 0, 0x4A1F, 1), earlier, selected.get(), offers, testRule);
        // Every offer in these cases passes the family, digest and PCB checks, so all of them come
        // back in their given order.
        EXPECT_EQ(added.offers, offers);
        EXPECT_EQ(added.selected, c.chosen);
    }

    // Another family, a pending digest and the row's rule skip their offers.
    std::vector<std::unique_ptr<FirmwareEntry>> owned;
    owned.push_back(entry(21, 9, 9, 1));
    owned.push_back(entry(20, 3, 0, 1));
    owned.back()->digestPending = true;
    owned.push_back(entry(20, 1, 0, 0));
    owned.push_back(entry(20, 1, 1, 2));
    std::vector<FirmwareEntry*> offers;
    for (const auto& e : owned)
        offers.push_back(e.get());
    // With no earlier entries and no selection, the only surviving offer, 1.1, is at position 0
    // and is selected.
    const AddedChoices added = addedFirmwareChoices(identity(20, 1, 0, 0x4A1F, 1), 0, nullptr, offers, testRule);
    EXPECT_EQ(added.offers, std::vector<FirmwareEntry*>{owned[3].get()});
    EXPECT_EQ(added.selected, std::optional<size_t>(0));
}

// The revision as a row and its box show it: both parts in decimal, the
// widest pair too.
TEST(RowView, VersionTextIsBothPartsInDecimal)
{
    struct Case
    {
        uint8_t high, low;
        const char* text;
    };
    // 255.255 is the largest pair a uint8_t can hold, so no part is shortened or padded.
    for (const auto& c : { Case { 0, 0, "0.0" }, Case { 3, 4, "3.4" }, Case { 1, 12, "1.12" }, Case { 32, 0, "32.0" },
                           Case { 255, 255, "255.255" } })
        EXPECT_EQ(versionText(c.high, c.low), c.text) << c.text;
}
