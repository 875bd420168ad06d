/*
 * Tests the main component's construction and teardown: the log it opens, the state it starts in,
 * its fixed labels and locale fonts, its background, and how a programming job gates quit and
 * rescan. Each test builds a MainComponent from an AppEnvironment's services and reads the model's
 * inner state through modelState. Tests that need the catalogue download stop the timer and drive
 * it themselves with takeOverListing and settleDownloads, because the listing runs on its own
 * thread and the catalogue is only requested when it is taken over.
 */
#include "tests/app/model/AppModelTestAccess.h"
#include "app/view/MainComponent.h"

#include "app/routes/ProgrammingThread.h"
#include "base/FileLogger.h"
#include "tests/app/AppTestDoubles.h"
#include "tests/common/CapturingLogger.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{

// Day, month abbreviation, year and a 12-hour time with am or pm, for example "8 Jun 2020
// 12:30:00pm"; day and hour may have one or two digits.
const std::string timePattern =
    R"(\d{1,2} (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d{1,2}:\d{2}:\d{2}(?:am|pm))";

bool matches(const juce::String& text, const std::string& pattern)
{
    // regex_match must cover the whole text, so every pattern has to account for each character of
    // the entry, trailing space included; the regex is compiled again on each call.
    return std::regex_match(text.toStdString(), std::regex(pattern));
}

TEST(MainComponent, ConstructionOpensTheLogWithHeaderAndSystemInformation)
{
    // The German locale drives both the notices' language and the "User Language: de" and "Display
    // Language: de-DE" lines checked below.
    tarn::test::AppEnvironment env("de_DE.UTF-8");
    // The log folder must not exist yet, so the constructor is what creates it.
    ASSERT_FALSE(env.home.logFile().getParentDirectory().exists());

    auto mc = std::make_unique<MainComponent>(env.services());
    mc->stopTimer();
    tarn::test::takeOverListing(*mc);
    EXPECT_NE(tarn::fileLogger(), nullptr);
    EXPECT_EQ(tarn::currentLogger(), tarn::fileLogger());
    EXPECT_EQ(tarn::fileLogger()->getLogFile(), env.home.logFile());

    const juce::StringArray lines = env.home.logLines();
    // The catalogue's transfer to the refused test address ends on its own
    // thread, and its end line may already follow the six on a loaded machine.
    const bool transferEnded = lines.size() == 7 && matches(lines[6], timePattern + " Download finished");
    ASSERT_TRUE(lines.size() == 6 || transferEnded) << lines.joinIntoString("|");
    EXPECT_TRUE(matches(lines[0], timePattern + " ")) << lines[0];
    EXPECT_EQ(lines[1], juce::String::repeatedString("*", 58));
    EXPECT_TRUE(matches(lines[2], R"(TarnFirmware 1\.0\.8 Build date: [A-Z][a-z]{2} [ \d]\d \d{4})")) << lines[2];
    EXPECT_TRUE(matches(lines[3], "Log started: " + timePattern)) << lines[3];
    // logLines yields log entries, not physical lines: the system information is one entry whose
    // fields are joined by newlines, ending with one after the display language.
    EXPECT_TRUE(matches(lines[4], timePattern + " Operating system: .+\nIs 64-bit: (Yes|No)\nCPU vendor: .*\n"
                                      "CPU speed: \\d+MHz\nMemory size: \\d+MB\nCurrent executable file: /.+\n"
                                      "User Language: de\nUser Region: DE\nDisplay Language: de-DE\n"))
        << lines[4];
    // The catalogue is asked for as soon as the local files are taken over.
    EXPECT_TRUE(matches(lines[5], timePattern + R"( Downloading \[TarnFirmware\.xml\]\.)")) << lines[5];

    mc.reset();
    // Destroying the component clears both the file logger and the current logger, after writing
    // the closing entry.
    EXPECT_EQ(tarn::fileLogger(), nullptr);
    EXPECT_EQ(tarn::currentLogger(), nullptr);
    const juce::StringArray after = env.home.logLines();
    EXPECT_TRUE(matches(after[after.size() - 1], timePattern + " Application Closed"));
}

TEST(MainComponent, MembersStartForAnEmptyDeviceList)
{
    tarn::test::AppEnvironment env;
    MainComponent mc{env.services()};
    EXPECT_TRUE(mc.model().rows().empty());
    EXPECT_TRUE(modelState(mc.model()).firmwareEntries.empty());
    EXPECT_EQ(modelState(mc.model()).session.mixer, nullptr);
    EXPECT_TRUE(modelState(mc.model()).dumaTbFirmwareOk);
    EXPECT_EQ(mc.model().worker(), nullptr);
    // The first row goes below the headings, whose second line spans y 24 to 48.
    EXPECT_EQ(mc.nextRowPosition().x, 16);
    EXPECT_EQ(mc.nextRowPosition().y, 56);
    EXPECT_FALSE(mc.model().confirmationOpen());
    EXPECT_EQ(modelState(mc.model()).lastRescanTime, 0u);
    EXPECT_TRUE(modelState(mc.model()).session.remoteDevices.empty());
    EXPECT_EQ(modelState(mc.model()).session.transports, nullptr);
    EXPECT_EQ(mc.getWidth(), 1024);
    EXPECT_EQ(mc.getHeight(), 768);
    EXPECT_TRUE(mc.isTimerRunning());
    // A 16 ms tick, about sixty per second, which is what moves download progress and completions
    // onto the message thread.
    EXPECT_EQ(mc.getTimerInterval(), 16);

    // The local files are listed on their own thread; the catalogue is
    // asked for when the timer takes them over.
    ASSERT_NE(modelState(mc.model()).downloadSlot, nullptr);
    EXPECT_TRUE(modelState(mc.model()).library.listing());
    // The slot stays idle until the listing is taken over; only then is the catalogue requested.
    EXPECT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::none);
    mc.stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(mc));
    EXPECT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::catalogue);
    EXPECT_EQ(mc.model().downloadingRow(), nullptr);
    EXPECT_TRUE(mc.controls().progressBar->isVisible()); // the catalogue's
}

// Checks that a label is unnamed, visible, never editable and not focusable, with the given text,
// bounds, justification, typeface and a 16-pixel font; SCOPED_TRACE names the failing label by its
// text.
void expectFixedLabel(const juce::Label& l, const juce::String& text, juce::Rectangle<int> bounds,
                      juce::Justification justification, const juce::String& typeface)
{
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(l.getText(), text);
    EXPECT_TRUE(l.getName().isEmpty());
    EXPECT_EQ(l.getBounds(), bounds);
    EXPECT_EQ(l.getJustificationType(), justification);
    EXPECT_TRUE(l.isVisible());
    EXPECT_FALSE(l.isEditableOnSingleClick());
    EXPECT_FALSE(l.isEditableOnDoubleClick());
    EXPECT_FALSE(l.doesLossOfFocusDiscardChanges());
    EXPECT_FALSE(l.getWantsKeyboardFocus());
    EXPECT_EQ(l.getFont().getTypefaceName(), typeface);
    EXPECT_EQ(l.getFont().getHeight(), 16.0f);
}

TEST(MainComponent, HeadingsProgressBarAndNotices)
{
    tarn::test::AppEnvironment env("de_DE.UTF-8");
    MainComponent mc{env.services()};
    const auto centred = juce::Justification::centred;
    expectFixedLabel(*mc.controls().descriptionHeading, "Description", {16, 24, 250, 24}, juce::Justification::centredLeft, "Roboto");
    expectFixedLabel(*mc.controls().serialNumberHeading, "Serial Number", {274, 24, 96, 24}, centred, "Roboto");
    // Group headings sit on the y 4 line above their column headings on the y 24 line.
    expectFixedLabel(*mc.controls().currentFirmwareHeading, "Current Firmware", {378, 4, 198, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().currentRevisionHeading, "Revision", {378, 24, 88, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().currentDateHeading, "Date", {474, 24, 120, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().newFirmwareHeading, "New Firmware", {602, 4, 198, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().newRevisionHeading, "Revision", {602, 24, 88, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().newDateHeading, "Date", {698, 24, 120, 24}, centred, "Roboto");

    ASSERT_NE(mc.controls().progressBar, nullptr);
    EXPECT_EQ(mc.controls().progressBar->getParentComponent(), &mc);
    // Shown by the catalogue download that follows the listing, hidden when it ends.
    mc.stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(mc));
    EXPECT_TRUE(mc.controls().progressBar->isVisible());
    ASSERT_TRUE(tarn::test::settleDownloads(mc));
    EXPECT_FALSE(mc.controls().progressBar->isVisible());
    // Centred in the 1024-wide window: (1024 - 512) / 2 = 256.
    EXPECT_EQ(mc.controls().progressBar->getBounds(), juce::Rectangle<int>(256, 668, 512, 24));
    EXPECT_EQ(mc.controls().progressBar->findColour(juce::ProgressBar::foregroundColourId), juce::Colour(0xFF90EE90));
    // Once the catalogue has ended the main progress is back at zero, not left at its last
    // fraction.
    EXPECT_EQ(mc.model().mainProgress(), 0.0);

    // Under the German locale both notices appear in German, each spanning the window's width less
    // 16 on either side.
    expectFixedLabel(*mc.controls().powerOffNotice,
                     juce::String::fromUTF8("Sobald die Firmware-Programmierung abgeschlossen ist, muss das Tarn-Ger\xc3\xa4t "
                                            "ausgeschaltet werden, damit die neue Firmware aktiv wird."),
                     {16, 696, 992, 24}, centred, "Roboto");
    expectFixedLabel(*mc.controls().closeAppsNotice,
                     juce::String::fromUTF8("Bitte schlie\xc3\x9f" "en Sie alle anderen Anwendungen, bevor Sie die Firmware "
                                            "programmieren."),
                     {16, 724, 992, 24}, centred, "Roboto");
}

TEST(MainComponent, HebrewLocaleUsesTheHebrewFont)
{
    tarn::test::AppEnvironment env("he_IL.UTF-8");
    MainComponent mc{env.services()};
    // Only the notices switch to the Hebrew typeface; the column headings keep Roboto.
    EXPECT_TRUE(mc.controls().closeAppsNotice->getText().startsWith(juce::String::fromUTF8("\xd7\x90\xd7\xa0\xd7\x90 ")));
    EXPECT_EQ(mc.controls().closeAppsNotice->getFont().getTypefaceName(), "Noto Sans Hebrew");
    EXPECT_EQ(mc.controls().powerOffNotice->getFont().getTypefaceName(), "Noto Sans Hebrew");
    EXPECT_EQ(mc.controls().descriptionHeading->getFont().getTypefaceName(), "Roboto");
}

TEST(MainComponent, JapaneseWithoutItsFontGetsEnglish)
{
    // The environment offers just one font, so no Japanese font is loaded and the component falls
    // back to English text in Roboto.
    tarn::test::AppEnvironment env("ja_JP.UTF-8", {"DejaVu Sans"});
    ASSERT_EQ(japaneseFont, nullptr);
    MainComponent mc{env.services()};
    EXPECT_EQ(mc.controls().closeAppsNotice->getText(), "Please close all other applications before programming the firmware.");
    EXPECT_EQ(mc.controls().closeAppsNotice->getFont().getTypefaceName(), "Roboto");
}

TEST(MainComponent, PaintFillsTheBackground)
{
    tarn::test::AppEnvironment env;
    MainComponent mc{env.services()};
    const juce::Image snapshot = mc.createComponentSnapshot(mc.getLocalBounds());
    // One pixel in the middle and one at the bottom edge, below the notices, so that both the
    // centre and the margin are shown to be filled.
    EXPECT_EQ(snapshot.getPixelAt(500, 300), juce::Colour(0xff2a2a2a));
    EXPECT_EQ(snapshot.getPixelAt(1, 766), juce::Colour(0xff2a2a2a));
}

TEST(MainComponent, QuitAndRescanWaitForAJob)
{
    tarn::test::AppEnvironment env;
    MainComponent mc{env.services()};
    mc.stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(mc));

    // The catalogue download of the construction runs: quitting cancels it
    // rather than waiting, and a scan may run.
    ASSERT_TRUE(modelState(mc.model()).downloadSlot->busy());
    // A running catalogue download does not block quitting, because quitting cancels it; it does
    // not block scanning either.
    EXPECT_TRUE(mc.quitAllowed());
    EXPECT_TRUE(mc.model().scanAllowed());
    ASSERT_TRUE(tarn::test::settleDownloads(mc));

    // The rescan command is ignored while a job runs, without a word.
    tarn::test::CapturingLogger logger;
    // A worker placed in the programming-thread slot is enough to make the model consider a job
    // running.
    modelState(mc.model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
    EXPECT_FALSE(mc.quitAllowed());
    EXPECT_FALSE(mc.model().scanAllowed());
    mc.rescanCommand();
    EXPECT_FALSE(mc.model().scanRunning());
    // Unlike the refusal during a firmware download, this refusal writes nothing to the log.
    EXPECT_TRUE(logger.lines().isEmpty());
    modelState(mc.model()).programmingThread.reset();
    EXPECT_TRUE(mc.quitAllowed());
    mc.rescanCommand();
    EXPECT_TRUE(mc.model().scanRunning());
    // The scan is run to its end so that nothing is left running when the component is destroyed.
    EXPECT_TRUE(tarn::test::finishScan(mc));
}

TEST(MainComponent, TeardownEndsTheDownloadFirstAndLetsAWorkerFinish)
{
    tarn::test::AppEnvironment env;
    // A server that sends headers and then nothing: the catalogue stays in flight.
    tarn::test::StallingCatalogueServer stalling;
    env.serveFrom(stalling.base());
    auto mc = std::make_unique<MainComponent>(env.services());
    mc->stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(*mc));
    const juce::File partial = env.home.support().getChildFile("TarnFirmware.xml.download");
    // Waiting for bytes in the partial file proves the transfer is in flight before teardown
    // begins.
    ASSERT_TRUE(tarn::test::waitFor([&] { return partial.getSize() > 0; }));
    auto worker = std::make_unique<tarn::test::WritingWorker>();
    // The worker is started for real so that teardown has a live thread to wait for.
    worker->startThread();
    modelState(mc->model()).programmingThread = std::move(worker);

    mc.reset();

    // The worker logs its end only when it ran to the end of its write; a
    // killed thread would not.
    const juce::StringArray lines = env.home.logLines();
    int taskLine = -1, workerLine = -1;
    for (int i = 0; i < lines.size(); ++i)
    {
        if (lines[i].endsWith(" Download of the catalogue cancelled."))
            taskLine = i;
        if (lines[i].endsWith(" test worker ended"))
            workerLine = i;
    }
    ASSERT_GE(taskLine, 0) << lines.joinIntoString("|");
    // The order is the rule: the download is cancelled first, the worker's end follows directly,
    // and only after that is the log closed.
    EXPECT_EQ(workerLine, taskLine + 1);
    EXPECT_EQ(workerLine, lines.size() - 2);
    EXPECT_TRUE(lines[lines.size() - 1].endsWith(" Application Closed"));
    // Cancelling the download removes its partial file.
    EXPECT_FALSE(partial.exists());
}

} // namespace
