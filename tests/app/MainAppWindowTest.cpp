/*
 * Tests of the main window: its placement rule, its properties and its rescan and quit commands.
 * They also cover how close and quit behave while a programming job or a download runs, and what
 * the window's destruction releases. Each window is built from an AppEnvironment's services on a
 * scratch home, and most results are checked through that home's log lines with logged(). Tests
 * that open a window need an X display and skip without one. Two tests make a
 * TarnFirmwareApplication of their own to drive the system's quit request.
 */
#include "tests/app/model/AppModelTestAccess.h"
#include "app/view/MainAppWindow.h"
#include "app/view/TarnFirmwareApplication.h"

#include "tests/app/AppTestDoubles.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// An unset DISPLAY and an empty one both count as no display.
bool haveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && d[0] != '\0';
}

// The framework installs its tolerant X error handlers only for an
// application; without a window manager, its minimised-state query fails
// harmlessly, and Xlib's default handler would end the test program.
juce::JUCEApplicationBase* noApplication() { return nullptr; }

bool prepareDisplay()
{
    if (! haveDisplay())
        return false;
    juce::JUCEApplicationBase::createInstance = &noApplication;
    return true;
}

// The macro is meant as the first statement of a test: GTEST_SKIP returns from the test body, so
// nothing after it runs without a display.
#define REQUIRE_DISPLAY()                                                                                          \
    if (! prepareDisplay())                                                                                        \
    GTEST_SKIP() << "no DISPLAY"

// Worked case: 1026 x 794 on a 1280 x 1024 main display gives x = (1280 - 1026) / 2 = 127 and y =
// (1024 - 794) / 2 = 115. The size is clamped to the box around all displays, not to the main one.
// So on the 900-wide main display of the side-by-side row the window keeps its 1026 width, and x =
// (900 - 1026) / 2 = -63. In an 800 x 600 box it shrinks to 800 x 600 at the origin.
TEST(MainAppWindowPlacement, ClampedToAllDisplaysAndCentredOnTheMainOne)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> all, main, expected;
    };
    const Case cases[] = {
        {1026, 794, {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {127, 115, 1026, 794}},
        {1026, 794, {0, 0, 800, 600}, {0, 0, 800, 600}, {0, 0, 800, 600}},
        {1026, 794, {0, 0, 1000, 2000}, {0, 0, 1000, 2000}, {0, 603, 1000, 794}},
        // Two displays side by side: the bounding box is wide enough, the main one is not.
        {1026, 794, {0, 0, 1800, 1024}, {0, 0, 900, 1024}, {-63, 115, 1026, 794}},
        {1026, 794, {0, 0, 2560, 1024}, {1280, 0, 1280, 1024}, {1407, 115, 1026, 794}},
        // A size that is not positive stands for 1024 x 768.
        {0, -5, {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {128, 128, 1024, 768}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.all.toString().toStdString());
        // placement is static, so these cases need neither a display nor a window.
        EXPECT_EQ(MainAppWindow::placement(c.w, c.h, c.all, c.main), c.expected);
    }
}

// The content component is 1024 x 768, and the window installs its own look and feel as the
// default while it lives.
TEST(MainAppWindow, WindowPropertiesAndContent)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    MainAppWindow window{env.services()};

    EXPECT_EQ(window.getName(), "TarnFirmware 1.0.8");
    EXPECT_EQ(window.getBackgroundColour(), juce::Colour(0xff3f3f3f));
    EXPECT_NE(window.getCloseButton(), nullptr);
    EXPECT_NE(window.getMinimiseButton(), nullptr);
    EXPECT_EQ(window.getMaximiseButton(), nullptr);
    EXPECT_FALSE(window.isUsingNativeTitleBar());
    EXPECT_FALSE(window.isResizable());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isOnDesktop());
    EXPECT_EQ(window.getContentComponent(), window.mainComponent.get());
    EXPECT_EQ(window.mainComponent->getWidth(), 1024);
    EXPECT_EQ(window.mainComponent->getHeight(), 768);
    EXPECT_EQ(&juce::LookAndFeel::getDefaultLookAndFeel(), &window.lookAndFeel);

    // Within the display and centred on it.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // The window must lie inside the primary display's user area unless it was clamped to that
    // area's width or height. Its centre may differ from the area's by one pixel.
    EXPECT_TRUE(area.contains(window.getBounds()) || window.getWidth() == area.getWidth()
                || window.getHeight() == area.getHeight());
    EXPECT_LE(std::abs(window.getBounds().getCentreX() - area.getCentreX()), 1);
    EXPECT_LE(std::abs(window.getBounds().getCentreY() - area.getCentreY()), 1);
}

TEST(MainAppWindow, TwoCommandsWithTheirTextsAndKeys)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    MainAppWindow window{env.services()};

    juce::Array<juce::CommandID> ids;
    window.getAllCommands(ids);
    // getAllCommands lists exactly two commands, in this order.
    EXPECT_EQ(ids, (juce::Array<juce::CommandID>{0x200000, 0x1001}));

    juce::ApplicationCommandInfo rescan(MainAppWindow::rescanDevicesCommand);
    window.getCommandInfo(MainAppWindow::rescanDevicesCommand, rescan);
    EXPECT_EQ(rescan.shortName, "Rescan devices");
    EXPECT_EQ(rescan.description, "Rescans all devices.");
    EXPECT_EQ(rescan.categoryName, "General");
    EXPECT_EQ(rescan.flags, 0);

    juce::ApplicationCommandInfo quit(juce::StandardApplicationCommandIDs::quit);
    window.getCommandInfo(juce::StandardApplicationCommandIDs::quit, quit);
    EXPECT_EQ(quit.shortName, "Quit");
    EXPECT_TRUE(quit.description.isEmpty());
    EXPECT_EQ(quit.categoryName, "General");

    // For a command the window does not own, getCommandInfo leaves the info as the caller filled
    // it.
    juce::ApplicationCommandInfo other(42);
    other.shortName = "untouched";
    window.getCommandInfo(42, other);
    EXPECT_EQ(other.shortName, "untouched");

    auto* keys = window.commandManager->getKeyMappings();
    EXPECT_TRUE(keys->getKeyPressesAssignedToCommand(MainAppWindow::rescanDevicesCommand)
                    .contains(juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_TRUE(keys->getKeyPressesAssignedToCommand(juce::StandardApplicationCommandIDs::quit)
                    .contains(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)));
    // With no next target, the command manager sends the window's commands to the window itself.
    EXPECT_EQ(window.getNextCommandTarget(), nullptr);
    EXPECT_EQ(window.commandManager->getFirstCommandTarget(MainAppWindow::rescanDevicesCommand), &window);

    // perform reports true even for an id it does not know, such as 42.
    for (juce::CommandID id : {static_cast<juce::CommandID>(MainAppWindow::rescanDevicesCommand), 42})
        EXPECT_TRUE(window.perform(juce::ApplicationCommandTarget::InvocationInfo(id)));
}

// A line matches when it ends with a space followed by text. A message that holds text elsewhere
// in it does not count.
bool logged(const tarn::test::TestHome& home, const juce::String& text)
{
    for (const auto& l : home.logLines())
        if (l.endsWith(" " + text))
            return true;
    return false;
}

TEST(MainAppWindow, CloseAndQuitAreIgnoredWhileAJobRuns)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    MainAppWindow window{env.services()};
    auto& mc = *window.mainComponent;
    // With the component's timer stopped, the test drives listing, downloads and scans itself
    // through the helpers.
    mc.stopTimer();
    tarn::test::takeOverListing(mc);
    ASSERT_TRUE(tarn::test::settleDownloads(mc));

    // A worker in the model's programming slot makes a job count as running. Close and quit then
    // do nothing, so no close is logged, and perform still reports the quit as handled.
    modelState(mc.model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
    window.closeButtonPressed();
    EXPECT_TRUE(window.perform(juce::ApplicationCommandTarget::InvocationInfo(juce::StandardApplicationCommandIDs::quit)));
    EXPECT_FALSE(logged(env.home, "Close Button Pressed"));
    // Resetting the slot destroys the worker, whose destructor asks it to stop and waits for its
    // thread.
    modelState(mc.model()).programmingThread.reset();

    // Nothing runs: the quit key takes the close button's way.
    window.commandManager->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
    EXPECT_TRUE(logged(env.home, "Close Button Pressed"));
}

// A quit request of the system during a job is held until the job ends:
// stopping the worker mid-write could leave the device unbootable.
TEST(MainAppWindow, ASystemQuitWaitsWhileAJobRuns)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    TarnFirmwareApplication app; // the process's application for this test
    app.mainWindow = std::make_unique<MainAppWindow>(env.services());
    auto& mc = *app.mainWindow->mainComponent;
    mc.stopTimer();
    ASSERT_TRUE(tarn::test::settleDownloads(mc));
    auto* const messages = juce::MessageManager::getInstance();
    ASSERT_FALSE(messages->hasStopMessageBeenSent());

    modelState(mc.model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
    // The system's quit is not refused outright: it is held and polled, and the dispatch loop
    // below lets those polls run.
    app.systemRequestedQuit();
    // Long enough for several of the held quit's polls.
    messages->runDispatchLoopUntil(350);
    EXPECT_FALSE(messages->hasStopMessageBeenSent()) << "quit while the job ran";
    EXPECT_NE(mc.model().worker(), nullptr);
    // The worker loops until it is asked to exit, so its end message would appear only if the quit
    // had stopped it.
    EXPECT_FALSE(logged(env.home, "test worker ended"));

    // The held quit goes with the application, before its polls can see the
    // job gone (a quit would end this test program's message loop).
    modelState(mc.model()).programmingThread.reset();
    app.mainWindow.reset();
}

// The held quit is released once the job has ended. The quit ends the
// message loop for good, so the run is a child process of its own.
TEST(MainAppWindow, AHeldSystemQuitIsReleasedOnceTheJobEnds)
{
    REQUIRE_DISPLAY();
    // The threadsafe style runs the child by re-executing the test binary rather than forking this
    // threaded process as it stands.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto heldThenReleased = [] {
        tarn::test::AppEnvironment env;
        TarnFirmwareApplication app;
        app.mainWindow = std::make_unique<MainAppWindow>(env.services());
        auto& mc = *app.mainWindow->mainComponent;
        mc.stopTimer();
        if (! tarn::test::settleDownloads(mc))
            std::_Exit(4);
        auto* const messages = juce::MessageManager::getInstance();
        modelState(mc.model()).programmingThread = std::make_unique<tarn::test::WritingWorker>();
        app.systemRequestedQuit();
        messages->runDispatchLoopUntil(350);
        if (messages->hasStopMessageBeenSent())
            std::_Exit(2); // quit while the job ran
        modelState(mc.model()).programmingThread.reset();
        // Up to 100 rounds of 20 ms give the held quit about two seconds to see the job gone and
        // send the stop message.
        for (int i = 0; i < 100 && ! messages->hasStopMessageBeenSent(); ++i)
            messages->runDispatchLoopUntil(20);
        // _Exit skips destructors, so the application and the window are never torn down in the
        // child; only the exit code reaches the parent.
        std::_Exit(messages->hasStopMessageBeenSent() ? 0 : 3);
    };
    EXPECT_EXIT(heldThenReleased(), ::testing::ExitedWithCode(0), "");
}

// A stalled server must never hold the user: close and quit during a
// download cancel it at once, remove its partial file and go on to quit.
TEST(MainAppWindow, CloseAndQuitDuringAStalledDownloadCancelItAtOnce)
{
    REQUIRE_DISPLAY();
    // Both ways out are tried, each with a fresh environment, server and window.
    for (const bool byKey : {false, true})
    {
        SCOPED_TRACE(byKey ? "quit command" : "close button");
        tarn::test::AppEnvironment env;
        tarn::test::StallingCatalogueServer stalling;
        env.serveFrom(stalling.base());
        MainAppWindow window{env.services()};
        auto& mc = *window.mainComponent;
        mc.stopTimer();
        ASSERT_TRUE(tarn::test::takeOverListing(mc));
        const juce::File partial = env.home.support().getChildFile("TarnFirmware.xml.download");
        // Bytes in the partial file show that the catalogue download has started and is stuck
        // mid-body when the close comes.
        ASSERT_TRUE(tarn::test::waitFor([&] { return partial.getSize() > 0; }));
        ASSERT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::catalogue);

        const auto before = juce::Time::getMillisecondCounterHiRes();
        if (byKey)
            window.commandManager->invokeDirectly(juce::StandardApplicationCommandIDs::quit, false);
        else
            window.closeButtonPressed();
        // The close must return within a second even though the server never sends the rest of the
        // body.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - before, 1000.0);

        EXPECT_TRUE(logged(env.home, "Close Button Pressed"));
        EXPECT_TRUE(logged(env.home, "Download of the catalogue cancelled."));
        EXPECT_FALSE(modelState(mc.model()).downloadSlot->busy());
        EXPECT_FALSE(partial.exists());
        // Neither the partial file nor a finished catalogue is left behind.
        EXPECT_FALSE(env.home.support().getChildFile("TarnFirmware.xml").exists());
    }
}

// The rescan command scans during a catalogue or an application download,
// which report to no row (a firmware download, which does, refuses it:
// MainComponentDownloads).
TEST(MainAppWindow, TheRescanCommandScansDuringACatalogueOrApplicationDownload)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    tarn::test::StallingCatalogueServer stalling;
    env.serveFrom(stalling.base());
    MainAppWindow window{env.services()};
    auto& mc = *window.mainComponent;
    mc.stopTimer();
    ASSERT_TRUE(tarn::test::takeOverListing(mc));
    ASSERT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::catalogue);

    // The rescan is invoked while the catalogue download still holds the slot.
    window.commandManager->invokeDirectly(MainAppWindow::rescanDevicesCommand, false);
    ASSERT_TRUE(tarn::test::finishScan(mc));
    EXPECT_TRUE(logged(env.home, "scanForPCIExpressDevices"));
    EXPECT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::catalogue); // the download goes on

    // Cancelling the catalogue download frees the slot, so it can take the application download
    // request.
    mc.cancelDownload();
    ASSERT_TRUE(modelState(mc.model()).downloadSlot->requestApplication("1.1"));
    ASSERT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::application);
    // Counting the log lines first lets the check below look only at lines written after the
    // second rescan began.
    const int scansBefore = env.home.logLines().size();
    window.commandManager->invokeDirectly(MainAppWindow::rescanDevicesCommand, false);
    EXPECT_TRUE(mc.model().scanRunning());
    ASSERT_TRUE(tarn::test::finishScan(mc));
    juce::StringArray after = env.home.logLines();
    after.removeRange(0, scansBefore);
    EXPECT_TRUE(after.joinIntoString("\n").contains("scanForPCIExpressDevices"));
    EXPECT_EQ(modelState(mc.model()).downloadSlot->kind(), tarn::app::DownloadKind::application);
    mc.cancelDownload();
}

// After destruction, the default look and feel is no longer the window's, both fonts are released
// and the file logger is closed, with Application Closed as the last log line.
TEST(MainAppWindow, DestructionClosesTheLogAndResetsLookAndFeelAndFonts)
{
    REQUIRE_DISPLAY();
    tarn::test::AppEnvironment env;
    auto window = std::make_unique<MainAppWindow>(env.services());
    const juce::LookAndFeel* ours = &window->lookAndFeel;
    window.reset();

    EXPECT_NE(&juce::LookAndFeel::getDefaultLookAndFeel(), ours);
    EXPECT_EQ(applicationFont, nullptr);
    EXPECT_EQ(hebrewFont, nullptr);
    EXPECT_EQ(tarn::fileLogger(), nullptr);
    const auto lines = env.home.logLines();
    EXPECT_TRUE(lines[lines.size() - 1].endsWith(" Application Closed"));
}

} // namespace
