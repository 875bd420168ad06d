// The programming starts: what each check refuses, warns about or lets
// through, what the unattended path answers, and the image a job gets.
#include "tests/app/model/AppModelTestAccess.h"
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/programming/JobMonitor.h"
#include "app/view/MainComponent.h"
#include "app/routes/ProgrammingThread.h"
#include "base/Clock.h"
#include "base/Settings.h"
#include "device/DeviceRegisters.h"
#include "device/MidiDevice.h"
#include "device/MixerAPI.h"
#include "platform/desktop/Paths.h"
#include "platform/driver/DriverUserClient.h"
#include "sim/SimDriver.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/app/programming/ProgrammingStartSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedPrompter.h"
#include "tests/device/DeviceTestSupport.h"
#include "ui/ModifierKeys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace tarn::test;

namespace
{

// The doubles come from the StartDoubles base, so they are built before mc and destroyed after it;
// the component made in the constructor takes its services from them, and the simulated driver and
// the remote devices keep time on the same manual clock.
class StartTest : public ::testing::Test, protected StartDoubles
{
protected:
    // The timer is stopped, so nothing ticks unless a test calls timerCallback or tickJob itself;
    // every job and every box in these tests is driven step by step.
    StartTest()
    {
        mc = std::make_unique<MainComponent>(env.services());
        mc->stopTimer();
        tarn::test::takeOverListing(*mc);
        logger.reset();
        logger = std::make_unique<CapturingLogger>();
    }
    // finishJob runs first because it reads mc's model and worker; a job left running by a test is
    // ended and removed before the component it belongs to goes.
    ~StartTest() override
    {
        finishJob();
        logger.reset();
        mc.reset();
    }

    // A firmware file in the support folder and its offer.
    FirmwareEntry& offer(uint8_t family, uint8_t hi, uint8_t lo, uint8_t pcb, size_t length = 1500)
    {
        // Each call adds another file and offer; the tests make a fresh offer for each start
        // rather than reusing one.
        return addLibraryOffer(mc->model(), family, hi, lo, pcb, length);
    }

    // A remote row on a device that is not connected: the start's checks
    // read its register image, the job's writes go nowhere.
    DeviceRow& remoteRow(uint8_t family, uint8_t kind, uint8_t hi, uint8_t lo, uint8_t pcb, uint8_t reg1,
                         uint8_t reg6 = 0, uint8_t prom2Selected = 1)
    {
        // Each device is kept in devices, because the row only holds a pointer to it in
        // row->device.
        devices.push_back(std::make_unique<CMidiDevice>(clock));
        CMidiDevice& d = *devices.back();
        d.m_Registers[1] = reg1;
        d.m_Registers[6] = reg6;
        // Register 34 starts at 7, a nonzero value, so the register-34 test can see a start clear
        // it to 0 and the no-procedure test can see it left alone.
        d.m_Registers[34] = 7;
        // LINK_REFRESH is the state that every refused or cancelled remote start is checked to
        // have put back.
        d.SetLinkState(LINK_REFRESH);
        tarn::app::RowIdentity id;
        id.familyId = family;
        id.modelId = family;
        id.revisionHigh = hi;
        id.revisionLow = lo;
        id.pcbRevision = pcb;
        // prom2Selected defaults to 1; the unattended test passes 0, and that start logs a PROM
        // select switches warning.
        id.prom2Selected = prom2Selected;
        id.name = "remote";
        auto row = std::make_unique<DeviceRow>(id);
        row->kind = kind;
        row->device = &d;
        mc->model().addDevice(std::move(row));
        return *mc->model().rows().back();
    }

    // A PCI Express row on adapter position of the simulated driver.
    DeviceRow& pcieRow(uint8_t family, uint8_t pcb, uint16_t adapter)
    {
        tarn::app::RowIdentity id;
        id.familyId = family;
        // 0x28 is also the model id the tests give AddAdapter for their card adapters.
        id.modelId = 0x28;
        id.pcbRevision = pcb;
        id.name = "card";
        auto row = std::make_unique<DeviceRow>(id);
        row->kind = DeviceRow::kindPciExpress;
        // The mixer is opened by each test after it has added its adapters; index is the adapter's
        // position, which the tests also use in driver.adapter(index).
        row->mixer = &mixer;
        row->index = adapter;
        mc->model().addDevice(std::move(row));
        return *mc->model().rows().back();
    }

    // Does what a press in the window does: the row lists the offer, selects it, and pressedAs
    // builds the press that startProgramming takes. The boxes are answered from prompter.answers
    // at once, unless holdDismissals keeps them open.
    void start(DeviceRow& row, FirmwareEntry& e)
    {
        mc->model().updateFirmwareChoices(row); // the row lists the offer
        row.selectedFirmware = &e;
        mc->model().startProgramming(tarn::test::pressedAs(mc->model(), row, e));
    }

    // A new unattended run whose row this is.
    const tarn::Settings unattendedRun{.autoUpdate = true};
    // Replaces the model's run with a new one on each call and picks this row, so each section of
    // a test is a run of its own.
    void unattendedOn(const DeviceRow& row)
    {
        modelState(mc->model()).unattended = tarn::app::UnattendedRun(unattendedRun);
        modelState(mc->model()).unattended.pick(row.id, row.name);
    }

    // Lets a started job end and the timer's job handling remove it.
    void finishJob()
    {
        // A finished worker is handed to tickJob, the timer's job handling, which removes it; an
        // unfinished one is waited on for up to 16 ms. The 20000 rounds bound the loop, and the
        // null check lets the destructor call it whatever a test left.
        for (int i = 0; i < 20000 && mc != nullptr && mc->model().worker() != nullptr; ++i)
        {
            if (mc->model().worker()->hasFinished())
                mc->model().tickJob();
            else
                mc->model().worker()->waitForThreadToExit(16); // the worker's end, not a guess at its time
        }
    }

    // The titles of all the boxes shown, in order, so a test can compare a whole sequence of boxes
    // at once.
    std::vector<juce::String> titles() const
    {
        std::vector<juce::String> t;
        for (const auto& s : prompter.shown)
            t.push_back(s.title);
        return t;
    }

    CMixerAPI mixer{driver};
    std::vector<std::unique_ptr<CMidiDevice>> devices; // outlive the rows that borrow them
    std::unique_ptr<MainComponent> mc;
    std::unique_ptr<CapturingLogger> logger;
};

} // namespace

// Row PCB 1 with offer 1 and row 1 with offer 2 start; row 2 with offer 1 is refused: only an
// offer for a lower PCB than the row's is refused.
TEST_F(StartTest, PcbRuleRefusesOnlyALowerRevisionAndNamesItAsALetterOnRemoteRows)
{
    struct Case
    {
        uint8_t rowPcb, offerPcb;
        bool refused;
    };
    // Rows pile up across the cases; each case adds its own row and offer, and the checks only
    // look at the newest.
    for (const Case c : {Case{1, 1, false}, Case{2, 1, true}, Case{1, 2, false}})
    {
        SCOPED_TRACE(testing::Message() << "row PCB " << int(c.rowPcb) << ", offer " << int(c.offerPcb));
        prompter.shown.clear();
        // Family 49, kind 2, firmware 7.0 on the row; the offer below is 7.2, so only the PCB
        // numbers differ between cases.
        DeviceRow& row = remoteRow(49, 2, 7, 0, c.rowPcb, 49);
        start(row, offer(49, 7, 2, c.offerPcb));
        EXPECT_EQ(mc->model().worker() != nullptr, ! c.refused);
        // An allowed start shows a box too, its confirmation, so the list is never empty and only
        // the first title tells a refusal apart.
        ASSERT_FALSE(prompter.shown.empty());
        EXPECT_EQ(prompter.shown[0].title == "PCB Revision Error", c.refused);
        if (c.refused)
        {
            // PCB 2 is named with the letter C, and PCB 1 below with B.
            EXPECT_TRUE(prompter.shown[0].message.endsWith(" with PCB Revision C"));
            // The start put the link state back, so polling goes on.
            EXPECT_EQ(row.device->GetLinkState(), LINK_REFRESH);
        }
        // Ends the started job before the next case, whose start is judged by whether a worker
        // exists.
        finishJob();
    }

    // The text for PCB 1 ends with the letter B; the card's start shows digits.
    prompter.shown.clear();
    // Offer PCB 0 against row PCB 1: refused, and the box is the only one shown.
    DeviceRow& one = remoteRow(49, 2, 7, 0, 1, 49);
    start(one, offer(49, 7, 2, 0));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].message, "The selected firmware will not work on the "
                                             + tarn::app::AppModel::getModelName(49) + " with PCB Revision B");
    EXPECT_TRUE(logger->contains(prompter.shown[0].message));

    driver.AddAdapter(0x28);
    ASSERT_EQ(mixer.Open(), 0);
    prompter.shown.clear();
    // Card row with PCB 3 and an offer for PCB 2: refused, and the card's text gives the number 3,
    // not a letter.
    DeviceRow& card = pcieRow(40, 3, 0);
    start(card, offer(40, 3, 2, 2));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_TRUE(prompter.shown[0].message.endsWith(" with PCB Revision 3"));
    EXPECT_EQ(mc->model().worker(), nullptr);
}

TEST_F(StartTest, ThunderboltAndMicroSdRules)
{
    struct Case
    {
        const char* what;
        uint8_t family, kind, hi, lo, reg1, reg6;
        bool refused;
        const char* textStart;
    };
    // Family 38 on kind 1 is refused below firmware 27 (26.9) and let through at 27.0; family 39
    // on kind 2 is let through at 26.9. Family 96 is refused at 1.18 and let through at 1.19; the
    // 1.27 case is refused too, and its registers (reg1 38, reg6 96) differ from the others'.
    const Case cases[] = {
        {"Cantor 26.x on Thunderbolt", 38, 1, 26, 9, 38, 0, true, "The Cantor must have Firmware 27"},
        {"Cantor 27.x on Thunderbolt", 38, 1, 27, 0, 38, 0, false, nullptr},
        {"Cantor 26.x on the system MIDI", 39, 2, 26, 9, 39, 0, false, nullptr},
        {"Cantor(k) 1.18", 96, 2, 1, 18, 96, 0, true, "The Cantor(k) firmware must be updated using a microSD"},
        {"Cantor(k) 1.27", 96, 2, 1, 27, 38, 96, true, "The Cantor(k) firmware must be updated using a microSD"},
        {"Cantor(k) 1.19", 96, 2, 1, 19, 96, 0, false, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        prompter.shown.clear();
        DeviceRow& row = remoteRow(c.family, c.kind, c.hi, c.lo, 0, c.reg1, c.reg6);
        // Every offer is firmware 40.0 for PCB 0 on a PCB 0 row, so the PCB rule never refuses
        // here; only the row's revision and registers decide.
        start(row, offer(c.family, 40, 0, 0));
        EXPECT_EQ(mc->model().worker() != nullptr, ! c.refused);
        ASSERT_FALSE(prompter.shown.empty());
        if (c.refused)
        {
            EXPECT_EQ(prompter.shown[0].title, "Firmware Revision Error");
            EXPECT_TRUE(prompter.shown[0].message.startsWith(c.textStart));
            EXPECT_TRUE(logger->contains(prompter.shown[0].message));
            EXPECT_EQ(row.device->GetLinkState(), LINK_REFRESH);
        }
        else
            EXPECT_EQ(prompter.shown.back().title, "Firmware Update Confirmation");
        // Ends the job of an allowed case, since the next case checks for a worker.
        finishJob();
    }
}

TEST_F(StartTest, PcieJumperWarningFollowsMistatBit14AndAFailedReadWarnsWithZero)
{
    // MISTAT (218, 0) with bit 14 set, 2 at bit 8 and 5 at bit 10; the start reads back state 2
    // and progress 5 from those fields.
    auto& set = driver.AddAdapter(0x28);
    set.registers[{218, 0}] = 1u << 14 | 2u << 8 | 5u << 10;
    auto& clear = driver.AddAdapter(0x28);
    // Bit 14 is already clear in 0x1234, so the warning follows, and the register is logged as
    // eight hex digits, MISTAT [00001234].
    clear.registers[{218, 0}] = 0x1234 & ~(1u << 14);
    auto& failing = driver.AddAdapter(0x28);
    // A failed read warns too, and logs the value as zero, MISTAT [00000000].
    failing.failingReads.insert({218, 0});
    ASSERT_EQ(mixer.Open(), 0);

    // Row on adapter 0, where bit 14 is set: the confirmation is the only box and no MISTAT line
    // is logged.
    DeviceRow& prom2 = pcieRow(40, 1, 0);
    start(prom2, offer(40, 3, 3, 1));
    EXPECT_EQ(titles(), std::vector<juce::String>{"Firmware Update Confirmation"});
    EXPECT_EQ(prom2.pcieProgState.load(), 2);
    EXPECT_EQ(prom2.pcieProgProgress.load(), 5);
    EXPECT_FALSE(logger->containsSubstring("MISTAT ["));
    finishJob();

    // Rows on adapter 1 (bit 14 clear) and adapter 2 (failing read) each get the warning first,
    // then the confirmation.
    for (DeviceRow* row : {&pcieRow(40, 1, 1), &pcieRow(40, 1, 2)})
    {
        prompter.shown.clear();
        logger.reset();
        logger = std::make_unique<CapturingLogger>();
        // Setting the choice to both PROMs does not stop the warning.
        row->promChoice = 2; // whatever the choice
        start(*row, offer(40, 3, 3, 1));
        ASSERT_EQ(titles(), (std::vector<juce::String>{"PROM Select Warning", "Firmware Update Confirmation"}));
        EXPECT_TRUE(prompter.shown[0].message.startsWith("The PROM select jumper on your "));
        EXPECT_TRUE(logger->contains(prompter.shown[0].message));
        EXPECT_TRUE(logger->contains(row->index == 1 ? "MISTAT [00001234]" : "MISTAT [00000000]"));
        finishJob();
    }
}

TEST_F(StartTest, RookJumperWarningFollowsItsPromSelectRegisterNotMistat)
{
    struct Case
    {
        const char* what;
        bool readable;
        uint32_t select;  // (13, 5)
        uint32_t mistat;  // (218, 0), which the Rook does not use
        bool warned;
    };
    // Only bit 5 set with bit 4 clear in (13, 5) avoids the warning. MISTAT does not count: the
    // first case warns with MISTAT 0 set nowhere, and the fourth warns though bit 14 is set. A
    // warned Rook always logs MISTAT as zero.
    const Case cases[] = {
        {"bit 5 set, bit 4 clear: PROM2", true, 0x20, 0, false},
        {"bits 5 and 4 set", true, 0x30, 1u << 14, true},
        {"bit 4 alone", true, 0x10, 1u << 14, true},
        {"neither bit, though MISTAT says PROM2", true, 0x00, 1u << 14, true},
        {"the register cannot be read", false, 0x20, 1u << 14, true},
    };
    for (const Case& c : cases)
    {
        // All adapters are added before mixer.Open, one per case, so case i's row sits on adapter
        // i.
        auto& a = driver.AddAdapter(0x61);
        a.registers[{13, 5}] = c.select;
        a.registers[{218, 0}] = c.mistat;
        if (! c.readable)
            a.failingReads.insert({13, 5});
    }
    ASSERT_EQ(mixer.Open(), 0);
    for (uint16_t i = 0; i < std::size(cases); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        prompter.shown.clear();
        logger.reset();
        logger = std::make_unique<CapturingLogger>();
        DeviceRow& row = pcieRow(97, 0, i);
        // The row's model id is set to the Rook's 0x61, over the card model id that pcieRow gives.
        row.modelId = 0x61;
        row.rookAdapter = std::make_unique<RookAdapter>(RookAdapter{&mixer, i});
        // The confirmation is cancelled, so no job is started and none has to be ended between
        // cases.
        prompter.answers = {false}; // cancel: only the boxes are looked at
        start(row, offer(97, 2, 1, 0));
        if (c.warned)
        {
            ASSERT_EQ(titles(), (std::vector<juce::String>{"PROM Select Warning", "Firmware Update Confirmation"}));
            EXPECT_TRUE(prompter.shown[0].message.startsWith("The PROM select jumper on your "));
            EXPECT_TRUE(logger->contains("MISTAT [00000000]"));
        }
        else
        {
            EXPECT_EQ(titles(), std::vector<juce::String>{"Firmware Update Confirmation"});
            EXPECT_FALSE(logger->containsSubstring("MISTAT ["));
        }
        EXPECT_EQ(mc->model().worker(), nullptr);
    }
}

TEST_F(StartTest, AutomaticCardStartsWithoutABoxWhileAutomaticRemoteRowsAreAnsweredInTheLog)
{
    driver.AddAdapter(0x28);
    ASSERT_EQ(mixer.Open(), 0);
    // The unattended card starts with no box at all and logs no MISTAT line.
    DeviceRow& card = pcieRow(40, 1, 0);
    unattendedOn(card);
    start(card, offer(40, 3, 3, 1));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_NE(mc->model().worker(), nullptr);
    EXPECT_FALSE(logger->containsSubstring("MISTAT ["));
    finishJob();

    // The remote start asks even for an automatic row; unattended, the
    // question is logged and answered, and no box is waited on. (Each
    // section is a run of its own: a run has one job at most.)
    DeviceRow& duma = remoteRow(49, 2, 7, 0, 1, 49, 0, 0);
    unattendedOn(duma);
    prompter.shown.clear();
    start(duma, offer(49, 7, 2, 1));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_TRUE(logger->containsSubstring("Firmware Update Confirmation: About to program '"));
    EXPECT_TRUE(logger->containsSubstring("The PROM select switches on your "));
    EXPECT_NE(mc->model().worker(), nullptr);
    finishJob();

    // A refusal of an unattended row closes the application with a failure.
    DeviceRow& old = remoteRow(49, 2, 7, 0, 3, 49);
    unattendedOn(old);
    start(old, offer(49, 7, 2, 1));
    EXPECT_TRUE(prompter.shown.empty());
    EXPECT_EQ(mc->model().worker(), nullptr);
    EXPECT_EQ(quit.codes.back(), 1);
}

TEST_F(StartTest, ImageIsPaddedWithFfAndKeepsTheLengthRead)
{
    struct Case
    {
        size_t length, padded;
    };
    driver.AddAdapter(0x28);
    ASSERT_EQ(mixer.Open(), 0);
    // A length of exactly 1024 stays 1024; 1025 and 1500 are padded up to 2048.
    for (const Case c : {Case{1500, 2048}, Case{1024, 1024}, Case{1025, 2048}})
    {
        for (const bool remote : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.length << (remote ? " remote" : " card"));
            // The first start is cancelled: no worker, the remote link state is put back, and the
            // row's choice box is enabled again.
            prompter.answers = {false}; // cancel: no worker, and the start is undone
            prompter.shown.clear();
            DeviceRow& row = remote ? remoteRow(49, 2, 7, 0, 1, 49) : pcieRow(40, 1, 0);
            // Bit 14 set means the card shows no jumper warning, so the confirmation is its only
            // box and takes the one scripted answer.
            if (! remote)
                driver.adapter(0).registers[{218, 0}] = 1u << 14;
            FirmwareEntry& e = offer(remote ? 49 : 40, 7, 2, 1, c.length);
            start(row, e);
            EXPECT_EQ(mc->model().worker(), nullptr);
            if (remote)
                EXPECT_EQ(row.device->GetLinkState(), LINK_REFRESH);
            EXPECT_TRUE(row.shown.boxEnabled);

            // OK: the job is given the padded image; the row holds none.
            prompter.answers = {true};
            start(row, e);
            ASSERT_NE(mc->model().worker(), nullptr);
            const ProgrammingJob& job = mc->model().worker()->job();
            EXPECT_EQ(job.paddedImage.size(), c.padded);
            EXPECT_EQ(job.imageLength, c.length);
            // The first length bytes must be the file's bytes and every byte from length to padded
            // must be 0xFF.
            const Bytes expected = fileBytes(c.length);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), job.paddedImage.begin()));
            for (size_t i = c.length; i < c.padded; ++i)
                ASSERT_EQ(job.paddedImage[i], 0xFF) << i;
            finishJob();
        }
    }
}

// The bytes the press checked are the bytes programmed: a file swapped on
// disk after its check is never read again by its name.
TEST_F(StartTest, TheStartProgramsTheBytesThePressChecked)
{
    driver.AddAdapter(0x28);
    ASSERT_EQ(mixer.Open(), 0);
    for (const bool remote : {true, false})
    {
        SCOPED_TRACE(remote ? "remote" : "card");
        prompter.answers = {true}; // OK at the confirmation: the job gets the bytes
        DeviceRow& row = remote ? remoteRow(49, 2, 7, 0, 1, 49) : pcieRow(40, 1, 0);
        if (! remote)
            driver.adapter(0).registers[{218, 0}] = 1u << 14;
        FirmwareEntry& e = offer(remote ? 49 : 40, 7, 2, 1, 1500);
        mc->model().updateFirmwareChoices(row);
        row.selectedFirmware = &e;
        // The press is made here, before the file on disk is replaced.
        tarn::app::Press pressed = tarn::test::pressedAs(mc->model(), row, e);
        // Swapped after the check, before the start.
        const juce::File file = env.home.support().getChildFile(e.fileName());
        // The file is replaced after the press and before the start; the job below must still hold
        // the 1500 checked bytes.
        ASSERT_TRUE(file.replaceWithText("another image altogether"));
        mc->model().startProgramming(std::move(pressed));
        ASSERT_FALSE(prompter.shown.empty());
        EXPECT_EQ(prompter.shown.back().title, "Firmware Update Confirmation");
        ASSERT_NE(mc->model().worker(), nullptr);
        const ProgrammingJob& job = mc->model().worker()->job();
        ASSERT_EQ(job.imageLength, 1500u);
        const Bytes expected = fileBytes(1500);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), job.paddedImage.begin()));
        finishJob();
    }
}

TEST_F(StartTest, EmptyUnreadableOrAlteredFilesAreRefused)
{
    struct Case
    {
        const char* what;
        std::function<void(FirmwareEntry&)> spoil;
        const char* ending;
    };
    // Each spoil changes the offer's file or its digest after the offer is made and before the
    // start.
    const auto fileOf = [this](FirmwareEntry& e) { return env.home.support().getChildFile(e.fileName()); };
    const Case cases[] = {
        {"empty", [&](FirmwareEntry& e) { fileOf(e).deleteFile(); fileOf(e).create(); e.expectedDigest = *tarn::app::sha256OfBytes({}); }, "is empty."},
        {"missing", [&](FirmwareEntry& e) { fileOf(e).deleteFile(); e.expectedDigest = {}; }, "could not be opened."},
        {"unreadable", [&](FirmwareEntry& e) { fileOf(e).setReadOnly(false); ::chmod(fileOf(e).getFullPathName().toRawUTF8(), 0); }, nullptr},
        {"altered", [&](FirmwareEntry& e) { fileOf(e).appendData("x", 1); }, "does not match its expected digest."},
        {"a folder", [&](FirmwareEntry& e) { fileOf(e).deleteFile(); fileOf(e).createDirectory(); }, nullptr},
    };
    for (const Case& c : cases)
    {
        for (const bool remote : {true, false})
        {
            SCOPED_TRACE(testing::Message() << c.what << (remote ? " remote" : " card"));
            prompter.shown.clear();
            // The card adapter is added and the mixer opened only once; later card rows share
            // adapter 0, with bit 14 set so no jumper warning shows.
            if (! remote && driver.adapterCount() == 0)
            {
                driver.AddAdapter(0x28).registers[{218, 0}] = 1u << 14;
                ASSERT_EQ(mixer.Open(), 0);
            }
            DeviceRow& row = remote ? remoteRow(49, 2, 7, 0, 1, 49) : pcieRow(40, 1, 0);
            FirmwareEntry& e = offer(remote ? 49 : 40, 7, 2, 1);
            c.spoil(e);
            // spoil has already run here; as root the unreadable file would still be read, so the
            // case is skipped.
            if (geteuid() == 0 && juce::String(c.what) == "unreadable")
                continue; // root reads any file
            start(row, e);
            EXPECT_EQ(mc->model().worker(), nullptr);
            ASSERT_FALSE(prompter.shown.empty());
            EXPECT_EQ(prompter.shown.back().title, "Firmware File Error");
            if (c.ending != nullptr)
                EXPECT_TRUE(prompter.shown.back().message.endsWith(c.ending)) << prompter.shown.back().message;
            EXPECT_TRUE(logger->contains(prompter.shown.back().message));
            // The remote row's link state is put back after the refusal.
            if (remote)
                EXPECT_EQ(row.device->GetLinkState(), LINK_REFRESH);
        }
    }
}

TEST_F(StartTest, HeldKeysForcePromOneAndTheChoiceIsLogged)
{
    struct Case
    {
        uint8_t held, choice;
        const char* line;
        uint8_t after;
    };
    using K = tarn::ModifierKeySource;
    // promChoice 0 logs PROM1, 1 PROM2 and 2 BOTH; shift, control and option together force PROM1
    // and set the choice to 0, while shift and control alone leave choice 2 as it is.
    const Case cases[] = {
        {K::shift | K::control | K::option, 2, "Programming PROM1", 0},
        {K::shift | K::control, 2, "Programming BOTH PROMs", 2},
        {0, 1, "Programming PROM2", 1},
        {0, 0, "Programming PROM1", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.line);
        logger.reset();
        logger = std::make_unique<CapturingLogger>();
        keys.held = c.held;
        prompter.answers = {false};
        DeviceRow& row = remoteRow(49, 2, 7, 0, 1, 49);
        row.promChoice = c.choice;
        start(row, offer(49, 7, 2, 1));
        EXPECT_TRUE(logger->contains(c.line));
        EXPECT_EQ(row.promChoice, c.after);
    }
}

TEST_F(StartTest, FamiliesWithoutAProcedureAreRefusedBeforeAnythingIsTouched)
{
    // A refused family leaves the link state and register 34 (still 7) as they were, and logs its
    // family number.
    for (const uint8_t family : {23, 25, 50})
    {
        DeviceRow& row = remoteRow(family, 2, 1, 0, 0, family);
        start(row, offer(family, 2, 0, 0));
        EXPECT_EQ(mc->model().worker(), nullptr);
        EXPECT_EQ(row.device->GetLinkState(), LINK_REFRESH);
        EXPECT_EQ(row.device->m_Registers[34], 7);
        EXPECT_TRUE(logger->containsSubstring("(family " + juce::String(family) + ") has no programming procedure"));
    }
}

TEST_F(StartTest, RemoteStartClearsRegister34ForCantorKAndDumaOnly)
{
    struct Case
    {
        uint8_t reg1, reg6;
        bool cleared;
    };
    // Register 34 is cleared when reg1 is 49 or 96, or reg1 is 38 with reg6 96; with reg1 38 and
    // reg6 0 it keeps its 7. The clear stays after the cancelled confirmation.
    for (const Case c : {Case{49, 0, true}, Case{96, 0, true}, Case{38, 96, true}, Case{38, 0, false}})
    {
        prompter.answers = {false};
        // Family 49 for the reg1 49 row, otherwise 38; firmware 40.0 on the row and 41.0 on the
        // offer.
        DeviceRow& row = remoteRow(c.reg1 == 49 ? 49 : 38, 2, 40, 0, 0, c.reg1, c.reg6);
        start(row, offer(row.familyId, 41, 0, 0));
        EXPECT_EQ(row.device->m_Registers[34] == 0, c.cleared) << int(c.reg1) << "/" << int(c.reg6);
    }
}

// The confirmation box runs a nested message loop: while it is open the timer
// services the remote rows' devices, so their replies keep being drained;
// once it is answered they are left to the job.
TEST_F(StartTest, RemoteDevicesAreServicedWhileTheConfirmationIsOpen)
{
    tarn::test::DeviceRig rig(tarn::sim::SimSysExDevice::Duma(), INTERFACE_TYPE_HAL);
    ASSERT_TRUE(rig.Open());
    rig.Unplug(); // only the scripted replies below arrive
    tarn::app::RowIdentity id;
    id.familyId = 49;
    id.modelId = 49;
    id.revisionHigh = 1;
    id.pcbRevision = 1;
    id.prom2Selected = 1;
    id.name = "duma";
    auto made = std::make_unique<DeviceRow>(id);
    made->kind = INTERFACE_TYPE_HAL;
    made->device = &rig.device;
    mc->model().addDevice(std::move(made));
    DeviceRow& row = *mc->model().rows().back();
    // The first tick's scan has been; a row is listed, so no rescan follows.
    modelState(mc->model()).scanSchedule.tick(tarn::nowMs(), modelState(mc->model()).lastRescanTime, [] { return false; }, [] {}, [] {});

    // The box stays open until dismissPending, so the timer can be run while it is open; the
    // scripted answer is Cancel.
    prompter.holdDismissals = true;
    prompter.answers = {false};
    start(row, offer(49, 2, 0, 1));
    ASSERT_EQ(titles(), std::vector<juce::String>{"Firmware Update Confirmation"});
    ASSERT_TRUE(mc->model().confirmationOpen());

    // The reply's values land from register 56 on: 4 at 56 and 42 at 58, once the timer drains it.
    rig.Script(tarn::test::Reply(56, {4, 0, 42}));
    mc->timerCallback();
    EXPECT_EQ(rig.device.m_Registers[56], 4);
    EXPECT_EQ(rig.device.m_Registers[58], 42);

    // Cancelled: the box is closed, and the timer leaves the device alone.
    prompter.dismissPending();
    ASSERT_FALSE(mc->model().confirmationOpen());
    ASSERT_EQ(mc->model().worker(), nullptr);
    // After the cancel, this reply is not drained, so the registers keep 4 and 42.
    rig.Script(tarn::test::Reply(56, {5, 0, 43}));
    mc->timerCallback();
    EXPECT_EQ(rig.device.m_Registers[56], 4);
    EXPECT_EQ(rig.device.m_Registers[58], 42);
    ASSERT_EQ(mc->model().rows().size(), 1u); // no scan took the row away
}

// The old-driver notice can come while a confirmation is open: its OK then
// starts no job.
TEST_F(StartTest, AConfirmationAnsweredAfterTheOldDriverNoticeStartsNoJob)
{
    driver.AddAdapter(0x28).registers[{218, 0}] = 1u << 14;
    ASSERT_EQ(mixer.Open(), 0);
    DeviceRow& card = pcieRow(40, 1, 0);
    prompter.holdDismissals = true;
    start(card, offer(40, 3, 3, 1));
    ASSERT_EQ(titles(), std::vector<juce::String>{"Firmware Update Confirmation"});

    // The notice is marked shown while the box is open; the OK that follows logs its refusal once
    // and starts nothing.
    modelState(mc->model()).driverNoticeShown = true;
    prompter.dismissPending(); // OK
    EXPECT_EQ(mc->model().worker(), nullptr);
    EXPECT_EQ(logger->count("Programming not started: this application requires a newer version of the Tarn driver."),
              1);
}

// A start keeps its row's id across its boxes, not the row: a confirmation
// answered after a rescan replaced the rows finds none and does nothing, not
// even on a new row the scan may have put where the old one was.
TEST_F(StartTest, AConfirmationAnsweredAfterARescanFindsNoRowAndDoesNothing)
{
    // reg1 is 0 on this row.
    DeviceRow& row = remoteRow(49, INTERFACE_TYPE_HAL, 1, 0, 1, 0);
    const tarn::app::RowId started = row.id;
    prompter.holdDismissals = true;
    start(row, offer(49, 2, 0, 1));
    ASSERT_EQ(titles(), std::vector<juce::String>{"Firmware Update Confirmation"});
    ASSERT_TRUE(mc->model().confirmationOpen());

    // The scan replaces the rows; row now refers to a row that has been removed, so only the saved
    // id is used after this.
    tarn::test::scanNow(*mc);
    ASSERT_EQ(mc->model().rowById(started), nullptr);
    for (const auto& r : mc->model().rows())
        EXPECT_NE(r->id, started);
    // The OK must add no log line at all.
    const int linesBefore = logger->lines().size();

    prompter.dismissPending(); // OK
    EXPECT_EQ(mc->model().worker(), nullptr);
    EXPECT_EQ(logger->lines().size(), linesBefore);
}
