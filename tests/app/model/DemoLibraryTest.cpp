// The demonstration's firmware library, on the model without a window: a
// catalogue element that would point the M48's offer at another device's
// firmware file (served over loopback or only kept from an earlier run), and
// a file above the bound beside a good one, on the interactive road and in
// the unattended run.
#include "DemoDevices.h"
#include "DemoTransports.h"

#include "app/library/FirmwareLibrary.h"
#include "app/model/AppModel.h"
#include "app/rows/DeviceRow.h"
#include "base/Settings.h"
#include "sim/SimDriver.h"
#include "sim/SimPcieCard.h"
#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/app/model/DemoRoadSupport.h"
#include "tests/app/model/ModelTestSupport.h"
#include "tests/common/CapturingLogger.h"
#include "tests/common/ScriptedBoxes.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <vector>

using namespace tarn::test;

namespace
{

// The M48's local identity, with the file of the Cantor 16's DI-DI card.
juce::String hostileCatalogue(const juce::String& sha256)
{
    // Padded: a kept catalogue is read only above 1024 bytes.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TarnFirmware Version=\"1.0.0\">\n<!-- "
           + juce::String::repeatedString("-pad", 300)
           + " -->\n<Firmware DeviceID=\"51\" FWRevHI=\"2\" FWRevLO=\"7\" PCBRev=\"3\" Filename=\"QCTB0108A.bin\" "
             "Date=\"Jun 08, 2020\" URL=\"MXX00207C.zip\" SHA256=\""
           + sha256 + "\"/>\n</TarnFirmware>\n";
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData(data);
    return data;
}

// Whether the card holds the image in one of its PROMs.
bool cardHolds(const tarn::sim::SimPcieCard& card, const juce::MemoryBlock& image)
{
    const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(image.getData()), image.getSize());
    return card.PromHolds(0, bytes) || card.PromHolds(1, bytes);
}

enum class CatalogueFrom
{
    none,   // the download fails and nothing was kept
    served, // over loopback
    kept,   // only the one an earlier run kept; the download fails
};

// One start of the demo on a fresh home with the demo's library (and what
// library adds to it) and this catalogue.
struct DemoStart
{
    DemoStart(CatalogueFrom from, const juce::String& xml, tarn::Settings settings,
              const std::function<void(const juce::File&)>& library = {})
        : run(settings)
    {
        tarn::demo::writeDemoFirmwareLibrary(support.path());
        if (library)
            library(support.path());
        if (from == CatalogueFrom::served)
        {
            served.write("TarnFirmware.xml", xml);
            server = std::make_unique<PythonHttpServer>(served.path());
        }
        else if (from == CatalogueFrom::kept)
        {
            support.write("TarnFirmware.xml", xml);
        }
        services = std::make_unique<tarn::app::AppServices>(tarn::app::AppServices{
            switchedClock, prompter, keys, quit, transports, *driver, run, {support.path(), {}},
            testDownloads(support.path(), downloads.path(), server != nullptr ? server->base() : kRefusedBaseAddress),
            {"en", "US", "en-US"}, {}});
        logger = std::make_unique<CapturingLogger>();
        model = std::make_unique<tarn::app::AppModel>(*services);
        EXPECT_TRUE(takeOverListing(*model));
        scanNow(*model);
        EXPECT_TRUE(settleDownloads(*model));
        EXPECT_TRUE(finishScan(*model)); // the local digests
        model->updateDeviceStatus();
    }
    ~DemoStart()
    {
        model.reset();
        logger.reset();
    }

    ScratchFolder support{"DemoLibrarySupport"};
    ScratchFolder downloads{"DemoLibraryDownloads"};
    ScratchFolder served{"DemoLibraryServed"};
    std::unique_ptr<PythonHttpServer> server;
    SwitchedClock switchedClock;
    tarn::Settings run;
    ScriptedBoxes prompter;
    HeldKeys keys;
    QuitCodes quit;
    std::unique_ptr<tarn::sim::SimDriver> driver = tarn::demo::makeDemoDriver(switchedClock);
    tarn::demo::DemoTransportFactory transports;
    std::unique_ptr<tarn::app::AppServices> services;
    std::unique_ptr<CapturingLogger> logger;
    std::unique_ptr<tarn::app::AppModel> model;
    std::optional<tarn::ManualClock> manualClock;
};

} // namespace

TEST(DemoLibrary, ACatalogueElementOnAnotherDevicesFileNeitherDeletesItNorProgramsItIntoTheM48)
{
    // The Cantor 16's DI-DI file as the demo writes it, and its digest.
    ScratchFolder reference("DemoLibraryReference");
    tarn::demo::writeDemoFirmwareLibrary(reference.path());
    const juce::File cantorFile = reference.file("QCTB0108A.bin");
    const juce::MemoryBlock cantorBytes = bytesOf(cantorFile);
    const juce::MemoryBlock m48Bytes = bytesOf(reference.file("MXX00207C.bin"));
    ASSERT_GT(cantorBytes.getSize(), 0u);

    struct Road
    {
        const char* what;
        bool automatic;
        uint32_t serialNumber;
    };
    const Road roads[] = {{"Update, confirmed", false, 0}, {"AUTOUPDATE", true, 0}, {"AUTOUPDATE with SN=", true, 0x1A1454D2}};
    const std::pair<const char*, juce::String> digests[] = {{"another digest", juce::String::repeatedString("ab", 32)},
                                                            {"the Cantor 16 file's digest", sha256sumOf(cantorFile)}};
    for (const bool servedCatalogue : {true, false})
        for (const auto& [digestName, digest] : digests)
            for (const Road& road : roads)
            {
                SCOPED_TRACE(juce::String(servedCatalogue ? "served catalogue, " : "kept catalogue, ") + digestName
                             + ", " + road.what);
                DemoStart start(servedCatalogue ? CatalogueFrom::served : CatalogueFrom::kept, hostileCatalogue(digest),
                                {.autoUpdate = road.automatic, .serialNumber = road.serialNumber});
                EXPECT_EQ(start.logger->count("Skipping catalogue entry [QCTB0108A.bin] for device 51, firmware 2.7, PCB "
                                              "3: the file belongs to device 20, firmware 1.8, PCB 1."),
                          1);
                DeviceRow* m48 = demoRow(*start.model, "M48");
                ASSERT_NE(m48, nullptr);
                ASSERT_NE(m48->selectedFirmware, nullptr);
                EXPECT_EQ(m48->selectedFirmware->fileName(), "MXX00207C.bin");
                EXPECT_EQ(start.quit.codes, std::vector<int>{});

                // The card answers on the worker's thread: the job runs on the manual clock.
                const RealClockAfter realClockAfter{start.switchedClock};
                tarn::ManualClock& clock = start.switchedClock.onManualClock(start.manualClock);
                if (road.automatic)
                    start.model->settleAutomaticRun();
                else
                    start.model->press(m48->id);
                ASSERT_TRUE(settlePress(*start.model));
                ASSERT_NE(start.model->worker(), nullptr);
                EXPECT_TRUE(runJobToItsEnd(*start.model, &clock));
                EXPECT_TRUE(start.logger->contains("User requested firmware update [MXX00207C.bin] on [" + m48->name
                                                   + "] SN [" + m48->shown.labels.serialNumber + "]."));
                EXPECT_EQ(m48->shown.buttonText, "Complete");
                if (road.automatic)
                    EXPECT_EQ(start.quit.codes, std::vector<int>{0});

                EXPECT_TRUE(cardHolds(*start.driver->adapter(0).card, m48Bytes));
                EXPECT_EQ(bytesOf(start.support.file("QCTB0108A.bin")), cantorBytes);
                EXPECT_FALSE(start.logger->containsSubstring("has an invalid SHA256 signature"));
            }
}

// A local file whose digest cannot be computed (a sparse 200 GB M48 2.9
// beside the good 2.7) is logged with the bound, never offered and never
// picked: the unattended run programs the 2.7, and the large file stays.
TEST(DemoLibrary, AFileAboveTheBoundIsNeitherOfferedNorPickedAndTheRunProgramsTheGoodOne)
{
    ScratchFolder reference("DemoLibraryReference");
    tarn::demo::writeDemoFirmwareLibrary(reference.path());
    const juce::MemoryBlock m48Bytes = bytesOf(reference.file("MXX00207C.bin"));
    constexpr off_t large = off_t{200} << 30;

    DemoStart start(CatalogueFrom::none, {}, {.autoUpdate = true}, [&](const juce::File& folder) {
        const juce::File file = folder.getChildFile("MXX00209C.bin");
        ASSERT_TRUE(file.create());
        ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), large), 0);
    });
    EXPECT_EQ(start.logger->count("Firmware file [MXX00209C.bin] not hashed: it is larger than 67108864 bytes."), 1);
    DeviceRow* m48 = demoRow(*start.model, "M48");
    ASSERT_NE(m48, nullptr);
    for (const FirmwareEntry* offer : m48->firmwareChoices)
        EXPECT_NE(offer->fileName(), "MXX00209C.bin");
    ASSERT_NE(m48->selectedFirmware, nullptr);
    EXPECT_EQ(m48->selectedFirmware->fileName(), "MXX00207C.bin");

    const RealClockAfter realClockAfter{start.switchedClock};
    tarn::ManualClock& clock = start.switchedClock.onManualClock(start.manualClock);
    start.model->settleAutomaticRun();
    ASSERT_TRUE(settlePress(*start.model));
    ASSERT_NE(start.model->worker(), nullptr);
    EXPECT_TRUE(runJobToItsEnd(*start.model, &clock));
    EXPECT_EQ(start.quit.codes, std::vector<int>{0});
    EXPECT_TRUE(cardHolds(*start.driver->adapter(0).card, m48Bytes));
    EXPECT_EQ(start.support.file("MXX00209C.bin").getSize(), static_cast<juce::int64>(large));
    EXPECT_FALSE(start.logger->containsSubstring("has an invalid SHA256 signature"));
}
