// A catalogue against the demonstration's library, on the model without a
// window: an element that would point the M48's offer at another device's
// firmware file, served over loopback or only kept from an earlier run, on
// the interactive road and in the unattended run. The M48 is programmed
// with its own file, and the other device's file stays as it was.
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

#include <memory>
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

// One start of the demo on a fresh home, its catalogue served (served) or
// only the kept one of an earlier run.
struct DemoStart
{
    DemoStart(bool servedCatalogue, const juce::String& sha256, tarn::Settings settings) : run(settings)
    {
        tarn::demo::writeDemoFirmwareLibrary(support.path());
        const juce::String xml = hostileCatalogue(sha256);
        if (servedCatalogue)
        {
            served.write("TarnFirmware.xml", xml);
            server = std::make_unique<PythonHttpServer>(served.path());
        }
        else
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

    ScratchFolder support{"DemoCatalogueSupport"};
    ScratchFolder downloads{"DemoCatalogueDownloads"};
    ScratchFolder served{"DemoCatalogueServed"};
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

TEST(DemoCatalogue, AnElementOnAnotherDevicesFileNeitherDeletesItNorProgramsItIntoTheM48)
{
    // The Cantor 16's DI-DI file as the demo writes it, and its digest.
    ScratchFolder reference("DemoCatalogueReference");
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
                DemoStart start(servedCatalogue, digest, {.autoUpdate = road.automatic, .serialNumber = road.serialNumber});
                EXPECT_EQ(start.logger->count("Skipping catalogue entry [QCTB0108A.bin] for device 51, firmware 2.7, PCB "
                                              "3: the file belongs to device 20, firmware 1.8, PCB 1."),
                          1);
                DeviceRow* m48 = demoRow(*start.model, "M48");
                ASSERT_NE(m48, nullptr);
                ASSERT_NE(m48->selectedFirmware, nullptr);
                EXPECT_EQ(m48->selectedFirmware->fileName, "MXX00207C.bin");
                EXPECT_EQ(start.quit.codes, std::vector<int>{});

                // The card answers on the worker's thread: the job runs on the manual clock.
                const RealClockAfter realClockAfter{start.switchedClock};
                tarn::ManualClock& clock = start.switchedClock.onManualClock(start.manualClock);
                if (road.automatic)
                    start.model->settleAutomaticRun();
                else
                    start.model->press(m48->id);
                ASSERT_TRUE(settlePress(*start.model));
                ASSERT_NE(start.model->programmingThread, nullptr);
                EXPECT_TRUE(runJobToItsEnd(*start.model, &clock));
                EXPECT_TRUE(start.logger->contains("User requested firmware update [MXX00207C.bin] on [" + m48->name
                                                   + "] SN [" + m48->shown.labels.serialNumber + "]."));
                EXPECT_EQ(m48->shown.buttonText, "Complete");
                if (road.automatic)
                    EXPECT_EQ(start.quit.codes, std::vector<int>{0});

                const auto& card = *start.driver->adapter(0).card;
                const auto* m48Image = static_cast<const uint8_t*>(m48Bytes.getData());
                EXPECT_TRUE(card.PromHolds(0, {m48Image, m48Bytes.getSize()})
                            || card.PromHolds(1, {m48Image, m48Bytes.getSize()}));
                EXPECT_EQ(bytesOf(start.support.file("QCTB0108A.bin")), cantorBytes);
                EXPECT_FALSE(start.logger->containsSubstring("has an invalid SHA256 signature"));
            }
}
