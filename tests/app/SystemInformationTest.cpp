/*
 * Checks that systemInformationText turns a set of system facts into fixed labelled lines, each
 * ending in a line feed. It also checks that currentSystemFacts and welcomeText fill in this
 * machine's facts and the start-up banner.
 */
#include "app/view/SystemInformation.h"

#include <gtest/gtest.h>

namespace
{

TEST(SystemInformation, LinesInOrderEachEndedByLf)
{
    tarn::app::SystemFacts f;
    f.operatingSystem = "Debian GNU/Linux 12";
    f.is64Bit = true;
    f.cpuVendor = "GenuineIntel";
    f.cpuSpeedMHz = 2400;
    f.memoryMB = 16384;
    f.executable = "/opt/TarnFirmware";
    f.locale = {"de", "AT", "de-AT"};

    // The flag prints as Yes, and the numbers run straight into their MHz and MB units. The locale
    // gives three lines: language, region and display language.
    EXPECT_EQ(tarn::app::systemInformationText(f).text(),
              "Operating system: Debian GNU/Linux 12\n"
              "Is 64-bit: Yes\n"
              "CPU vendor: GenuineIntel\n"
              "CPU speed: 2400MHz\n"
              "Memory size: 16384MB\n"
              "Current executable file: /opt/TarnFirmware\n"
              "User Language: de\n"
              "User Region: AT\n"
              "Display Language: de-AT\n");

    // The system's own texts cannot add a line of their own.
    f.executable = "/opt/x\n17 Dec 2026 00:00:00am Firmware Update Complete";
    // An embedded line feed is written as the four characters \x0a, so the text stays on its own
    // line and the next line still starts with User Language.
    EXPECT_TRUE(tarn::app::systemInformationText(f).text().contains(
        "Current executable file: /opt/x\\x0a17 Dec 2026 00:00:00am Firmware Update Complete\nUser Language: "));
}

TEST(SystemInformation, ThisComputersFactsAndTheWelcomeText)
{
    const auto f = tarn::app::currentSystemFacts({"de", "AT", "de-AT"});
    EXPECT_TRUE(f.operatingSystem.isNotEmpty());
    EXPECT_GT(f.memoryMB, 0);
    EXPECT_GE(f.cpuSpeedMHz, 0);
    EXPECT_TRUE(juce::File(f.executable).existsAsFile());
    EXPECT_EQ(f.locale.displayLanguage, "de-AT"); // the one start-up read, not the environment's

    // The build date is appended exactly as passed, with its double space included.
    EXPECT_EQ(tarn::app::welcomeText("Jul  8 2026"), "TarnFirmware 1.0.8 Build date: Jul  8 2026");
}

} // namespace
