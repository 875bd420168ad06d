// A SysEx-programmed card of the tests' own: one row of the family table and
// one simulator preset, both in this file, and nothing else. The local
// library lists its files, the offer rule takes its offers, the start
// checks pass it to the confirmation, and the route the table chooses
// programs it into the simulated device, which finishes on its own.
#include "app/library/FileDigest.h"
#include "app/library/FirmwareLibrary.h"
#include "app/routes/DeviceUpdater.h"
#include "app/starts/ProgrammingStarts.h"
#include "device/families/FamilyTable.h"
#include "tests/app/routes/ProgrammingTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"
#include "tests/common/TempFolder.h"
#include "ui/ModifierKeys.h"

#include <gtest/gtest.h>

namespace
{

using namespace tarn::test;
using tarn::device::FamilyTraits;
using tarn::sim::SimSysExDevice;

constexpr uint8_t kTestCard = 0x5A;

// The table row: local files "TSTC<revision>…<PCB letter>", offers for its
// PCB revision or a later one, a device that takes the image's length and
// a CRC per packet and then programs itself, and register 34 cleared at a
// start.
const FamilyTraits kTestCardRow{.family = kTestCard,
                                .name = "Test card",
                                .filePrefix = "TSTC",
                                .fileLayout = tarn::device::FileLayout::rev4Pcb8,
                                .date = tarn::device::DateSource::reported,
                                .route = tarn::device::Route::sysEx,
                                .lengthRegister = 48,
                                .crcRegister = 52,
                                .startClearsRegister = 34};
const tarn::device::FamilyRegistration kRegistered{kTestCardRow};

// The simulator preset: firmware 4.1 on PCB revision 2.
SimSysExDevice::Profile TestCard()
{
    SimSysExDevice::Profile p;
    p.deviceId = kTestCard;
    p.revisionHigh = 4;
    p.revisionLow = 1;
    p.pcbRevision = 2;
    p.serial = 0x5A104A21;
    return p;
}

TEST(TestFamily, TheLibraryAndTheOfferRuleTakeItsFirmware)
{
    FirmwareEntry entry;
    ASSERT_TRUE(FirmwareLibrary::identityFromFileName("TSTC0502B", entry));
    EXPECT_EQ(entry.deviceId, kTestCard);
    EXPECT_EQ(entry.revHi, 5);
    EXPECT_EQ(entry.revLo, 2);
    EXPECT_EQ(entry.pcbRev, 2);
    EXPECT_TRUE(FirmwareLibrary::pcbMatches(kTestCard, 3, 2));
    EXPECT_TRUE(tarn::app::offerSuits(kTestCard, 2, 2));
    EXPECT_TRUE(tarn::app::offerSuits(kTestCard, 3, 2));
    EXPECT_FALSE(tarn::app::offerSuits(kTestCard, 1, 2));
}

struct Row final : tarn::app::StartRow
{
    bool listed() const override { return true; }
    void writeDeviceRegister(uint8_t address, uint8_t value) override { writes.push_back({address, value}); }
    void setLinkState(uint8_t) override {}
    void setConfirmationOpen(bool) override {}
    void answer(tarn::app::StartAnswer a) override { answers.push_back(std::move(a)); }

    std::vector<std::pair<uint8_t, uint8_t>> writes;
    std::vector<tarn::app::StartAnswer> answers;
};

struct NoKeys final : tarn::ModifierKeySource
{
    uint8_t heldKeys() const override { return 0; }
};

TEST(TestFamily, TheStartChecksTakeItToTheConfirmationAndTheRouteProgramsIt)
{
    CapturingLogger logger;
    const juce::File folder =
        tarn::test::uniqueTempFolder("testfamily");
    ASSERT_TRUE(folder.createDirectory());
    const uint32_t length = 3000;
    const Bytes image = PaddedImage(length, 3);
    ASSERT_TRUE(folder.getChildFile("TSTC0502B.bin").replaceWithData(image.data(), length));

    FirmwareEntry offer;
    offer.deviceId = kTestCard;
    offer.revHi = 5;
    offer.revLo = 2;
    offer.pcbRev = 2;
    offer.setFileName("TSTC0502B.bin");
    offer.present = 1;
    offer.expectedDigest = *tarn::app::sha256OfBytes({image.data(), length});

    TunnelRig rig(TestCard());
    ASSERT_TRUE(rig.Open());

    tarn::app::StartFacts facts;
    facts.kind = ROW_KIND_DRIVER_MIDI;
    facts.familyId = kTestCard;
    facts.modelId = kTestCard;
    facts.revisionHigh = 4;
    facts.revisionLow = 1;
    facts.pcbRevision = 2;
    facts.offer = tarn::app::PressedOffer::of(offer);
    facts.file = std::make_shared<tarn::app::FileRead>(
        tarn::app::FirmwareFileReader().load(folder.getChildFile(offer.fileName()).getFullPathName().toStdString()));
    facts.hasDevice = true;
    facts.registers.assign(std::begin(rig.device->m_Registers), std::end(rig.device->m_Registers));

    ScriptedBoxes boxes;
    NoKeys keys;
    tarn::app::ProgrammingStarts starts{boxes, keys};
    auto row = std::make_shared<Row>();
    const auto& route = tarn::app::updaterFor(facts.kind, facts.familyId);
    starts.start(route, std::move(facts), row);
    folder.deleteRecursively();

    ASSERT_EQ(row->answers.size(), 1u);
    EXPECT_EQ(row->answers[0].verdict, tarn::app::StartAnswer::Verdict::start);
    EXPECT_EQ(row->writes, (std::vector<std::pair<uint8_t, uint8_t>>{{34, 0}}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Firmware Update Confirmation");
    EXPECT_TRUE(boxes.shown[0].question);
    ASSERT_TRUE(row->answers[0].firmware.has_value());
    EXPECT_EQ(row->answers[0].firmware->length, length);

    // The route the table chose programs the loaded bytes: the length
    // registers, a CRC per packet the device checks, then the hand-over.
    const auto& loaded = row->answers[0].firmware->padded;
    const Bytes programmed(static_cast<const uint8_t*>(loaded.getData()),
                           static_cast<const uint8_t*>(loaded.getData()) + loaded.getSize());
    RecordingReporter reporter;
    EXPECT_EQ(route.program(rig.Job(programmed, length, kTestCard), reporter), PROGRAMSTATUS_BUSY);
    EXPECT_EQ(rig.sim->crcFailures(), 0u);
    EXPECT_EQ(rig.device->m_Registers[48], static_cast<uint8_t>(length));
    EXPECT_EQ(rig.device->m_Registers[49], static_cast<uint8_t>(length >> 8));
    const size_t packets = (length + 127) / 128;
    EXPECT_EQ(rig.sim->Prom(1, packets * 128), Bytes(image.begin(), image.begin() + packets * 128));

    // The card finishes on its own.
    for (int tick = 0; tick < 200 && rig.device->m_Registers[REG_PGM_PHASE] != PGMPHASE_COMPLETE; ++tick)
    {
        rig.clock.advance(16);
        rig.device->ProcessInput();
    }
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_PHASE], PGMPHASE_COMPLETE);
    EXPECT_EQ(rig.device->m_Registers[REG_PGM_ERROR], 0);
}

} // namespace
