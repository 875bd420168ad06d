#include "tests/app/model/AppModelTestAccess.h"
#include "app/rows/DeviceRow.h"
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/view/MainComponent.h"
#include "app/view/RowComponent.h"
#include "app/rows/RemoteIdentity.h"
#include "base/Settings.h"
#include "platform/desktop/Paths.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/rows/RowFixtures.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>


namespace
{

using tarn::device::firmwareDateWord;

// A main component without its timer, the command-line settings cleared,
// and a capturing logger over the component's file logger.
class DeviceRowsTest : public ::testing::Test
{
protected:
    DeviceRowsTest()
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        env.parts.settings = &run;
        restart();
    }

    // A main component of its own, with no rows and no offers.
    void restart()
    {
        logger.reset();
        mc.reset();
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        logger = std::make_unique<tarn::test::CapturingLogger>();
    }

    ~DeviceRowsTest() override
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
        logger.reset();
        mc.reset();
    }

    FirmwareEntry& offer(uint8_t id, uint8_t hi, uint8_t lo, uint8_t pcb, const juce::String& date = "Jun 08, 2020",
                         uint8_t present = 1)
    {
        auto e = tarn::test::makeOffer(id, hi, lo, pcb, date, present);
        e->setFileName(juce::String(id) + "_" + juce::String(hi) + "_" + juce::String(lo) + ".bin");
        modelState(mc->model()).firmwareEntries.push_back(std::move(e));
        return *modelState(mc->model()).firmwareEntries.back();
    }

    DeviceRow& add(uint8_t family, uint8_t hi, uint8_t lo, uint32_t date = 0x4A1F, uint8_t pcb = 1,
                   uint32_t serial = 0, uint8_t model = 0)
    {
        auto row = std::make_unique<DeviceRow>();
        row->familyId = family;
        row->modelId = model != 0 ? model : family;
        row->revisionHigh = hi;
        row->revisionLow = lo;
        row->firmwareDate = date;
        row->pcbRevision = pcb;
        row->serialNumber = serial;
        row->name = "row " + juce::String(mc->model().rows().size());
        mc->model().addDevice(std::move(row));
        return *mc->model().rows().back();
    }

    // The row's widget, which shows it.
    DeviceRowComponent& widget(const DeviceRow& row) const { return *mc->rowWidget(row.id); }

    // The items of the row's box on the screen.
    std::vector<juce::String> items(const DeviceRow& row) const
    {
        std::vector<juce::String> texts;
        const juce::ComboBox& box = *widget(row).firmwareBox;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.push_back(box.getItemText(i) + "#" + juce::String(box.getItemId(i) - 0x10000));
        return texts;
    }

    static void deliverAsyncNotifications() { juce::MessageManager::getInstance()->runDispatchLoopUntil(30); }

    tarn::test::AppEnvironment env;
    tarn::Settings run; // the run's settings, which a case may change
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<tarn::test::CapturingLogger> logger;
};

TEST_F(DeviceRowsTest, AddDeviceBuildsTheRowsWidgets)
{
    DeviceRow& firstRow = add(51, 6, 5, 0x4A1F, 1, 0x33547234, 0x33);
    DeviceRow& secondRow = add(20, 1, 12, 0, 1, 0x14000001, 0x15);
    DeviceRowComponent& first = widget(firstRow);
    DeviceRowComponent& second = widget(secondRow);

    EXPECT_TRUE(logger->contains("addDevice [row 0]"));
    EXPECT_TRUE(logger->contains("addDevice [row 1]"));
    EXPECT_EQ(mc->nextRowPosition().x, 16);
    EXPECT_EQ(mc->nextRowPosition().y, 56 + 64);

    const juce::Component* widgets[] = {first.nameLabel.get(),   first.serialLabel.get(), first.versionLabel.get(),
                                        first.dateLabel.get(),   first.firmwareBox.get(), first.offeredDateLabel.get(),
                                        first.actionButton.get(), first.progressBar.get()};
    const int xs[] = {16, 274, 378, 474, 602, 698, 826, 930};
    const int widths[] = {250, 96, 88, 120, 88, 120, 96, 88};
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_NE(widgets[i], nullptr);
        EXPECT_EQ(widgets[i]->getParentComponent(), &first);
        EXPECT_EQ(widgets[i]->getBounds(), juce::Rectangle<int>(xs[i] - 16, 0, widths[i], 24));
        EXPECT_EQ(mc->getLocalArea(&first, widgets[i]->getBounds()), juce::Rectangle<int>(xs[i], 56, widths[i], 24));
        EXPECT_EQ(widgets[i]->isVisible(), i != 7);
    }
    EXPECT_EQ(first.getParentComponent(), mc.get());
    EXPECT_TRUE(first.isVisible());
    EXPECT_EQ(second.getY(), 88);
    EXPECT_EQ(second.nameLabel->getY(), 0);

    EXPECT_EQ(first.nameLabel->getText(), "row 0");
    EXPECT_EQ(first.nameLabel->getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ(first.serialLabel->getText(), "3321070564");
    EXPECT_EQ(first.versionLabel->getText(), "6.5");
    EXPECT_EQ(first.dateLabel->getText(), "Oct 31, 2004");
    EXPECT_EQ(second.serialLabel->getText(), "-"); // serial of another model
    EXPECT_EQ(second.versionLabel->getText(), "1.12");
    EXPECT_EQ(second.dateLabel->getText(), "Unknown");
    EXPECT_EQ(secondRow.shown.labels.serialNumber, "-");

    EXPECT_EQ(first.firmwareBox->getTextWhenNoChoicesAvailable(), "(no choices)");
    EXPECT_FALSE(first.firmwareBox->isEnabled());
    EXPECT_FALSE(firstRow.shown.boxEnabled);
    EXPECT_FALSE(first.firmwareBox->isTextEditable());
    EXPECT_FALSE(first.actionButton->isEnabled());
    EXPECT_TRUE(first.actionButton->getButtonText().isEmpty());
    EXPECT_EQ(first.progressBar->findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFF90EE90));
    EXPECT_EQ(firstRow.progress, 0.0);
    EXPECT_EQ(first.progress, 0.0);
    EXPECT_EQ(firstRow.jobEnded, 0);
    // No offers yet: no fill ran.
    EXPECT_EQ(first.firmwareBox->getNumItems(), 0);
    EXPECT_EQ(firstRow.selectedFirmware, nullptr);

    // A row that is gone takes its widgets off the screen.
    EXPECT_EQ(second.getNumChildComponents(), 8);
    const int children = mc->getNumChildComponents();
    modelState(mc->model()).listedRows.pop_back();
    tarn::app::AppModelTestAccess::rowsChanged(mc->model());
    EXPECT_EQ(mc->getNumChildComponents(), children - 1);
    EXPECT_EQ(mc->getIndexOfChildComponent(&first), children - 2);
}

TEST_F(DeviceRowsTest, InvalidDatesAndTheDuDi3ReleaseTable)
{
    struct Case
    {
        uint8_t family, hi, lo;
        uint32_t date;
        const char* text;
        bool invalidLogged;
    };
    const Case cases[] = {
        {22, 1, 5, 0xFFFF, "Aug 08, 2019", true},
        {22, 1, 8, 0xFFFF, "Unknown", true},
        {22, 1, 0, 0xFFFFFFFF, "May 30, 2019", true},
        {22, 1, 1, 0, "Jun 01, 2019", false},
        {22, 1, 2, 0xFFFF, "Jun 04, 2019", true},
        {22, 1, 3, 0xFFFF, "Jul 31, 2019", true},
        {22, 1, 4, 0xFFFF, "Aug 08, 2019", true},
        {22, 1, 6, 0xFFFF, "Oct 10, 2019", true},
        {22, 1, 7, 0xFFFF, "Jun 08, 2020", true},
        {22, 2, 0, 0xFFFF, "Unknown", true},
        {20, 1, 5, 0xFFFF, "Unknown", true}, // the table is the DU-DI3's only
        {20, 1, 5, 0x4628, "Jun 08, 2020", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.family) + " " + juce::String(c.hi) + "." + juce::String(c.lo));
        logger->clear();
        DeviceRow& row = add(c.family, c.hi, c.lo, c.date);
        EXPECT_EQ(row.shown.labels.date, c.text);
        EXPECT_EQ(logger->contains("Firmware Date is invalid!"), c.invalidLogged);
        EXPECT_NE(row.firmwareDate, 0xFFFFu);
    }
}

TEST_F(DeviceRowsTest, PcbRevisionRulePerFamily)
{
    struct Case
    {
        uint8_t family;
        uint8_t rowPcb;
        std::vector<uint8_t> offered; // PCB revisions of the offers that suit
    };
    // Offers of PCB revisions 0 to 6 for every family.
    const Case cases[] = {
        {38, 2, {2}},          {39, 0, {0}},       {49, 0, {0, 1, 2, 3}}, {49, 3, {0, 1, 2, 3}},
        {49, 4, {4, 5, 6}},    {51, 0, {}},        {51, 1, {0, 1, 2}},    {51, 2, {2}},
        {51, 3, {3, 4}},       {51, 4, {3, 4}},    {51, 5, {3, 4, 5, 6}}, {51, 6, {3, 4, 5, 6}},
        {20, 3, {3, 4, 5, 6}}, {97, 0, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (uint8_t family : {20, 38, 39, 49, 51, 97})
        for (uint8_t pcb = 0; pcb <= 6; ++pcb)
            offer(family, 1, pcb, pcb); // version 1.<pcb> tells the offer apart
    offer(21, 9, 9, 0);                 // another family: never offered

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.family) + " PCB " + juce::String(c.rowPcb));
        DeviceRow& row = add(c.family, 1, 0, 0x4A1F, c.rowPcb);
        std::vector<uint8_t> got;
        for (const FirmwareEntry* e : row.firmwareChoices)
        {
            EXPECT_EQ(e->deviceId, c.family);
            got.push_back(e->pcbRev);
        }
        EXPECT_EQ(got, c.offered);
        EXPECT_EQ(widget(row).firmwareBox->getNumItems(), static_cast<int>(c.offered.size()));
        EXPECT_EQ(row.firmwareChoices.size() - row.shown.firstItem, c.offered.size());
        EXPECT_EQ(row.shown.boxVisible, ! c.offered.empty());
        EXPECT_EQ(row.shown.buttonVisible, ! c.offered.empty());
    }
}

TEST_F(DeviceRowsTest, BestOfferIsPreselectedAndTheEarliestOfEqualsWins)
{
    offer(20, 1, 5, 1, "Jan 01, 2020");
    FirmwareEntry& two = offer(20, 2, 0, 1, "Feb 02, 2021");
    offer(20, 1, 100, 1, "Mar 03, 2022"); // the same value as 2.0 (200)
    offer(20, 1, 9, 1, "Apr 04, 2019");

    DeviceRow& row = add(20, 1, 0);
    EXPECT_EQ(items(row), (std::vector<juce::String>{"1.5#0", "2.0#1", "1.100#2", "1.9#3"}));
    EXPECT_EQ(row.selectedFirmware, &two);
    EXPECT_EQ(row.shown.selectedId, 0x10001);
    EXPECT_TRUE(row.shown.boxEnabled);
    EXPECT_TRUE(row.shown.offeredDateVisible);
    EXPECT_EQ(row.shown.offeredDate, "Feb 02, 2021");
    EXPECT_TRUE(row.shown.buttonEnabled);
}

TEST_F(DeviceRowsTest, OnlyOfferOfVersionZeroHidesTheChoice)
{
    offer(20, 0, 0, 1);
    DeviceRow& row = add(20, 1, 0);
    EXPECT_EQ(row.firmwareChoices.size(), 1u);
    EXPECT_EQ(row.selectedFirmware, nullptr);
    EXPECT_FALSE(row.shown.boxVisible);
    EXPECT_FALSE(row.shown.offeredDateVisible);
    EXPECT_FALSE(row.shown.buttonVisible);
}

TEST_F(DeviceRowsTest, RefillAppendsBehindTheEarlierOffers)
{
    FirmwareEntry& a = offer(20, 1, 1, 1);
    FirmwareEntry& b = offer(20, 1, 2, 1);
    DeviceRow& row = add(20, 1, 0);
    mc->model().updateFirmwareChoices(row);

    ASSERT_EQ(row.firmwareChoices.size(), 4u);
    EXPECT_EQ(row.firmwareChoices, (std::vector<FirmwareEntry*>{&a, &b, &a, &b}));
    EXPECT_EQ(items(row), (std::vector<juce::String>{"1.1#2", "1.2#3"}));
    EXPECT_EQ(row.shown.selectedId, 0x10003);
    EXPECT_EQ(row.selectedFirmware, &b);
}

// A local file whose digest comes in after the listing joins the row behind
// its choices: the box keeps its items and the user's pick of a newer one,
// nothing is offered twice.
TEST_F(DeviceRowsTest, ALocalOfferWhoseDigestArrivesIsAddedBehindTheBoxsItems)
{
    FirmwareEntry& a = offer(20, 1, 1, 1);
    FirmwareEntry& b = offer(20, 1, 2, 1);
    DeviceRow& row = add(20, 1, 0);
    ASSERT_TRUE(env.home.support().createDirectory());
    ASSERT_TRUE(env.home.support().getChildFile("QCTB0100A.bin").replaceWithText("firmware 1.0"));
    mc->model().listLocalFirmware();
    ASSERT_TRUE(tarn::test::takeOverListing(*mc)); // the listing's refill; the file's digest is pending
    deliverAsyncNotifications();
    ASSERT_EQ(items(row), (std::vector<juce::String>{"1.1#2", "1.2#3"}));
    widget(row).firmwareBox->setSelectedId(0x10002, juce::sendNotificationAsync); // the user picks 1.1
    deliverAsyncNotifications();
    ASSERT_EQ(row.selectedFirmware, &a);

    ASSERT_TRUE(tarn::test::finishScan(*mc)); // the digest, as the timer takes it
    deliverAsyncNotifications();
    FirmwareEntry* local = modelState(mc->model()).firmwareEntries.back().get();
    EXPECT_EQ(local->fileName(), "QCTB0100A.bin");
    EXPECT_EQ(row.firmwareChoices, (std::vector<FirmwareEntry*>{&a, &b, &a, &b, local}));
    EXPECT_EQ(items(row), (std::vector<juce::String>{"1.1#2", "1.2#3", "1.0#4"}));
    EXPECT_EQ(widget(row).firmwareBox->getSelectedId(), 0x10002);
    EXPECT_EQ(row.selectedFirmware, &a);
}

// A long list goes into the box a step at a time on the widget's own ticks,
// never all at once; the model's selection, the last offer here, shows once
// its item is in, and no item is missing or out of place.
TEST_F(DeviceRowsTest, ALongListFillsTheBoxAStepAtATimeAndShowsTheSelectionOnceItsItemIsIn)
{
    constexpr size_t step = DeviceRowComponent::kItemsPerStep;
    const size_t count = 2 * step + 10;
    for (size_t i = 0; i < count; ++i)
        offer(20, static_cast<uint8_t>(1 + i / 100), static_cast<uint8_t>(i % 100), 1);
    DeviceRow& row = add(20, 1, 0);
    const juce::ComboBox& box = *widget(row).firmwareBox;
    ASSERT_EQ(row.firmwareChoices.size(), count);
    ASSERT_EQ(row.shown.selectedId, tarn::app::kFirstChoiceId + static_cast<int>(count - 1));
    EXPECT_EQ(box.getNumItems(), static_cast<int>(step));
    EXPECT_EQ(box.getSelectedId(), 0);
    EXPECT_EQ(box.getText(), "");

    for (int ticks = 0; ticks < 200 && box.getNumItems() < static_cast<int>(count); ++ticks)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    ASSERT_EQ(box.getNumItems(), static_cast<int>(count));
    for (const size_t p : {size_t{0}, step - 1, step, 2 * step, count - 1})
    {
        EXPECT_EQ(box.getItemId(static_cast<int>(p)), tarn::app::kFirstChoiceId + static_cast<int>(p));
        EXPECT_EQ(box.getItemText(static_cast<int>(p)), tarn::app::choiceItem(row.firmwareChoices, p).text);
    }
    EXPECT_EQ(box.getSelectedId(), row.shown.selectedId);
    EXPECT_EQ(box.getText(), tarn::app::versionText(static_cast<uint8_t>(1 + (count - 1) / 100),
                                                    static_cast<uint8_t>((count - 1) % 100)));
}

// A catalogue of more offers than the model takes in at a time reaches the
// rows with its last slice, a tick later: until then the rows keep their
// fill and the unattended run's inputs say the merge is under way.
TEST_F(DeviceRowsTest, ALargeCatalogueReachesTheRowsWithItsLastSlice)
{
    offer(20, 1, 1, 1);
    DeviceRow& row = add(20, 1, 0);
    ASSERT_EQ(row.firmwareChoices.size(), 1u);
    const int fills = row.shown.fills;
    const size_t count = tarn::app::AppModel::kCatalogueSlice + 500;
    juce::String xml = "<TarnFirmware>\n";
    for (size_t i = 0; i < count; ++i)
        xml << "<Firmware DeviceID=\"20\" FWRevHI=\"" << int(2 + i / 100) << "\" FWRevLO=\"" << int(i % 100)
            << "\" PCBRev=\"1\" Filename=\"C20_" << int(i) << ".bin\" URL=\"C20_" << int(i) << ".zip\"/>\n";
    xml << "</TarnFirmware>\n";
    ASSERT_TRUE(env.home.support().createDirectory());
    const juce::File file = env.home.support().getChildFile("TarnFirmware.xml");
    ASSERT_TRUE(file.replaceWithText(xml));

    mc->model().takeCatalogue(file, FirmwareLibrary::readCatalogueFile(file));
    EXPECT_TRUE(mc->model().automaticRunInputs().catalogueMerging);
    EXPECT_EQ(row.shown.fills, fills);
    EXPECT_EQ(row.firmwareChoices.size(), 1u);

    mc->model().tick();
    EXPECT_FALSE(mc->model().automaticRunInputs().catalogueMerging);
    EXPECT_EQ(row.shown.fills, fills + 1);
    ASSERT_EQ(row.firmwareChoices.size(), 1 + 1 + count);
    ASSERT_NE(row.selectedFirmware, nullptr);
    EXPECT_EQ(row.selectedFirmware->fileName(), "C20_" + juce::String(int(count - 1)) + ".bin");
    EXPECT_TRUE(logger->contains("Adding [C20_" + juce::String(int(count - 1)) + ".bin]"));
}

// A fill is evaluated by the model at its next tick, not by the box's echo;
// the user's choice in the box reaches the row through the box's notice.
TEST_F(DeviceRowsTest, AFillIsEvaluatedAtTheNextTickAndTheUsersChoiceReachesTheRow)
{
    offer(20, 1, 1, 1, "Jan 01, 2020");
    FirmwareEntry& newer = offer(20, 1, 2, 1, "Feb 02, 2021");
    DeviceRow& row = add(20, 1, 0);
    EXPECT_TRUE(row.shown.buttonText.isEmpty()); // not evaluated yet
    deliverAsyncNotifications();
    EXPECT_TRUE(row.shown.buttonText.isEmpty()); // the box echoes nothing

    mc->model().evaluateFilledRows(); // the tick's first step
    EXPECT_EQ(row.selectedFirmware, &newer);
    EXPECT_EQ(row.shown.buttonText, "Update");

    // The user picks the older offer.
    widget(row).firmwareBox->setSelectedId(0x10000, juce::sendNotificationAsync);
    deliverAsyncNotifications();
    EXPECT_EQ(row.selectedFirmware, row.firmwareChoices[0]);
    EXPECT_EQ(row.shown.offeredDate, "Jan 01, 2020");
}

TEST_F(DeviceRowsTest, ComboBoxChangedChecksRowAndPosition)
{
    FirmwareEntry& a = offer(20, 1, 1, 1, "Jan 01, 2020", 0);
    offer(20, 1, 2, 1, "Feb 02, 2021", 0);
    DeviceRow& row = add(20, 1, 0);
    DeviceRow& other = add(20, 1, 0);
    deliverAsyncNotifications();

    // A box that belongs to no listed row is ignored.
    juce::ComboBox stray;
    stray.addItem("x", 0x10000);
    stray.setSelectedId(0x10000, juce::dontSendNotification);
    EXPECT_EQ(other.selectedFirmware, other.firmwareChoices[1]);

    // The row's own box reaches its row, and only its row, through onChange.
    widget(other).firmwareBox->setSelectedId(0x10000, juce::sendNotificationAsync);
    deliverAsyncNotifications();
    EXPECT_EQ(other.selectedFirmware, other.firmwareChoices[0]);
    EXPECT_EQ(row.selectedFirmware, row.firmwareChoices[1]);

    // A valid position selects the offer and evaluates the rows.
    row.shown.buttonText = "stale";
    widget(row).firmwareBox->setSelectedId(0x10000, juce::dontSendNotification);
    mc->model().choose(row.id, widget(row).firmwareBox->getSelectedId());
    EXPECT_EQ(row.selectedFirmware, &a);
    EXPECT_EQ(row.shown.offeredDate, "Jan 01, 2020");
    EXPECT_EQ(row.shown.buttonText, "Get Firmware");

    // No valid selection: the label is cleared and nothing is evaluated.
    row.shown.buttonText = "stale";
    widget(row).firmwareBox->setSelectedId(0, juce::dontSendNotification);
    mc->model().choose(row.id, widget(row).firmwareBox->getSelectedId());
    EXPECT_EQ(row.selectedFirmware, &a);
    EXPECT_TRUE(row.shown.offeredDate.isEmpty());
    EXPECT_EQ(row.shown.buttonText, "stale");
}

TEST_F(DeviceRowsTest, ButtonRules)
{
    const auto allThree = juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier
                                             | juce::ModifierKeys::altModifier);
    const auto twoOnly = juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier);
    struct Case
    {
        bool current;
        bool present;
        uint32_t serialOption;
        juce::ModifierKeys keys;
        bool enabled;
        const char* text;
    };
    const Case cases[] = {
        {true, true, 0, {}, false, "Current"},
        {true, false, 0, {}, false, "Current"},
        {true, true, 0, allThree, true, "Current"},
        {true, false, 0, allThree, true, "Get Firmware"},
        {true, true, 0, twoOnly, false, "Current"},
        {true, true, 0x61123456, {}, true, "Update"}, // a serial number given: never current
        {true, false, 0x61123456, allThree, true, "Get Firmware"},
        {false, true, 0, {}, true, "Update"},
        {false, false, 0, allThree, true, "Get Firmware"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(int(c.current)) + juce::String(int(c.present)) + " " + juce::String(c.keys.getRawFlags()));
        restart(); // no rows and no offers: the model's offers only ever grow
        offer(20, 1, 7, 1, "Oct 31, 2004", c.present ? 1 : 0);
        // The device runs 1.7 of Oct 31, 2004 when current, else 1.6.
        DeviceRow& row = add(20, 1, c.current ? 7 : 6, 0x4A1F);
        tarn::test::CaseSettings serial{run, {.serialNumber = c.serialOption}};
        juce::ModifierKeys::currentModifiers = c.keys;
        mc->model().updateDeviceStatus();
        EXPECT_EQ(row.shown.buttonEnabled, c.enabled);
        EXPECT_EQ(row.shown.buttonText, c.text);
    }
}

TEST_F(DeviceRowsTest, CurrentNeedsTheSameDateTextAndTheDuDi3Exception)
{
    offer(20, 1, 7, 1, "Oct 31, 2004");
    offer(22, 1, 7, 0, "Jun 08, 2020");
    offer(40, 1, 7, 0, "Oct 31, 2004");
    DeviceRow& otherDay = add(20, 1, 7, firmwareDateWord(2004, 10, 30));
    DeviceRow& duDi3 = add(22, 1, 8, 0x4A1F, 0);
    DeviceRow& farFuture = add(40, 1, 7, firmwareDateWord(2101, 10, 31), 0);
    mc->model().updateDeviceStatus();

    EXPECT_EQ(otherDay.shown.buttonText, "Update");
    EXPECT_EQ(duDi3.shown.buttonText, "Current");
    EXPECT_FALSE(duDi3.shown.buttonEnabled);
    EXPECT_TRUE(logger->contains("DU-DI3 Firmware is 1.8. Setting as Current."));
    EXPECT_EQ(farFuture.shown.buttonText, "Update");
    EXPECT_TRUE(logger->contains("Device Firmware Date invalid!"));
}

TEST_F(DeviceRowsTest, AutoUpdateIsConsumedOnceByTheFirstPresentOffer)
{
    offer(20, 2, 0, 1, "Oct 31, 2004", 0); // not present: never started automatically
    FirmwareEntry& started = offer(40, 1, 7, 0, "Oct 31, 2004");
    offer(51, 1, 7, 1, "Oct 31, 2004");
    DeviceRow& absent = add(20, 1, 0);
    DeviceRow& currentRow = add(40, 1, 7, 0x4A1F, 0); // current, yet started
    DeviceRow& later = add(51, 1, 0, 0x4A1F, 1);
    tarn::test::CaseSettings autoUpdate{run, {.autoUpdate = true}};
    
    // The automatic start presses the row's button: its file passes the
    // digest check and goes to the programming start.
    const juce::File file = env.home.support().getChildFile(started.fileName());
    ASSERT_TRUE(file.replaceWithText("firmware 1.7"));
    started.expectedDigest = *tarn::app::sha256OfFile(file.getFullPathName().toStdString());
    std::vector<DeviceRow*> programmingStarts;
    modelState(mc->model()).programmingStart = [&](tarn::app::Press p) { programmingStarts.push_back(mc->model().rowById(p.row)); };

    // Evaluations before the run's inputs are all known start nothing.
    mc->model().updateDeviceStatus();
    EXPECT_TRUE(programmingStarts.empty());
    EXPECT_TRUE(modelState(mc->model()).unattended.waiting());
    EXPECT_EQ(logger->count("AUTOUPDATE starting download"), 0);

    // The rows stand for a scan's, handed over; the catalogue request and
    // the local digests have ended.
    modelState(mc->model()).scanHandedOver = true;
    ASSERT_TRUE(tarn::test::settleDownloads(*mc));
    ASSERT_TRUE(tarn::test::finishScan(*mc));
    mc->model().settleAutomaticRun();
    ASSERT_TRUE(tarn::test::settlePress(*mc));
    EXPECT_EQ(programmingStarts, std::vector<DeviceRow*>{&currentRow});
    EXPECT_FALSE(currentRow.shown.boxEnabled);
    EXPECT_TRUE(logger->contains("User requested firmware update [40_1_7.bin] on [row 1] SN [-]."));
    EXPECT_FALSE(modelState(mc->model()).unattended.waiting());
    EXPECT_EQ(absent.shown.buttonText, "Get Firmware");
    EXPECT_FALSE(modelState(mc->model()).unattended.isRow(absent.id));
    EXPECT_EQ(currentRow.shown.buttonText, "Downloading...");
    EXPECT_TRUE(currentRow.shown.buttonEnabled);
    EXPECT_TRUE(modelState(mc->model()).unattended.isRow(currentRow.id));
    EXPECT_EQ(later.shown.buttonText, "Update");
    EXPECT_FALSE(modelState(mc->model()).unattended.isRow(later.id));
    EXPECT_EQ(logger->count("AUTOUPDATE starting download"), 1);

    mc->model().updateDeviceStatus();
    EXPECT_EQ(logger->count("AUTOUPDATE starting download"), 1);
    EXPECT_EQ(currentRow.shown.buttonText, "Current");
}

// Only a DI-RUZEZ row of the Weft transport is held against the Weft
// compatibility rule; a rejection is logged with the row's status.
TEST_F(DeviceRowsTest, TheWeftCompatibilityCheckIsAskedForWeftDiRuzezRowsAndAMismatchLogged)
{
    offer(FAMILY_DI_RUZEZ, 1, 7, 1);
    DeviceRow& weftRow = add(FAMILY_DI_RUZEZ, 1, 0);
    weftRow.kind = ROW_KIND_WEFT;
    DeviceRow& otherKind = add(FAMILY_DI_RUZEZ, 1, 0);
    otherKind.kind = ROW_KIND_OTHER;
    for (const bool compatible : {true, false})
    {
        SCOPED_TRACE(compatible);
        std::vector<const DeviceRow*> asked;
        const int before = logger->count("Weft Firmware mis-match!");
        showRowStatus(mc->model().rows(), {}, [&](const DeviceRow& r) {
            asked.push_back(&r);
            return compatible;
        });
        EXPECT_EQ(asked, std::vector<const DeviceRow*>{&weftRow});
        EXPECT_EQ(logger->count("Weft Firmware mis-match!") - before, compatible ? 0 : 1);
        EXPECT_EQ(weftRow.shown.buttonText, "Update"); // the check changes nothing here
    }
}

TEST_F(DeviceRowsTest, RowsWithoutSelectionOrWithAnEndedJobAreSkipped)
{
    offer(20, 1, 7, 1);
    DeviceRow& ended = add(20, 1, 0);
    DeviceRow& none = add(40, 1, 0); // no offer for its family
    ended.jobEnded = 1;
    ended.shown.buttonText = "Complete";
    mc->model().updateDeviceStatus();
    EXPECT_EQ(ended.shown.buttonText, "Complete");
    EXPECT_TRUE(none.shown.buttonText.isEmpty());
}

} // namespace
