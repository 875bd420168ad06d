/*
 * Builds and tears down the application's single fixed-size window. It installs its own
 * look-and-feel as the process default, hosts the main component without handing over ownership,
 * registers a rescan command and a quit command, and centres itself over the usable display area.
 * Destruction goes in the reverse order, so the content is gone before the look-and-feel and fonts
 * it draws with. The close button and the quit command share one path: the main component may veto
 * the quit, any download is cancelled, then the application is asked to quit.
 */
#include "app/view/MainAppWindow.h"

#include "app/AppInfo.h"
#include "base/Log.h"
#include "ui/Fonts.h"

MainAppWindow::MainAppWindow(tarn::app::AppServices& services)
    : juce::DocumentWindow(juce::String(tarn::app::applicationName) + " " + tarn::app::applicationVersion,
                           juce::Colour(0xff3f3f3f),
                           juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
{
    // The default points at a member, so the destructor must clear it before that member is
    // destroyed.
    juce::LookAndFeel::setDefaultLookAndFeel(&lookAndFeel);
    setUsingNativeTitleBar(false);

    mainComponent = std::make_unique<MainComponent>(services);
    // Non-owned: mainComponent's unique_ptr keeps ownership and the destructor frees it after
    // detaching it. true makes the window take the content's size, which placement then reads.
    setContentNonOwned(mainComponent.get(), true);

    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    commandManager->registerAllCommandsForTarget(this);
    // Keys reach this window's rules even when no component has the focus,
    // instead of the application's default quit.
    commandManager->setFirstCommandTarget(this);
    addKeyListener(commandManager->getKeyMappings());

    setResizable(false, false);

    // Grows one bounding box over all displays' usable areas, seeded by the first one.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Rectangle<int> allUsable;
    for (const auto& d : displays.displays)
        allUsable = allUsable.isEmpty() ? d.userArea : allUsable.getUnion(d.userArea);
    const auto* primary = displays.getPrimaryDisplay();
    // Without a primary display, the window centres on the bounding box instead.
    const juce::Rectangle<int> mainUsable = primary != nullptr ? primary->userArea : allUsable;
    setBounds(placement(getWidth(), getHeight(), allUsable, mainUsable));
    setVisible(true);

    // A box's first texts would otherwise load their glyphs all at once.
    glyphWarmer = std::make_unique<tarn::GlyphWarmer>(tarn::GlyphWarmer::alertFonts(lookAndFeel),
                                                      tarn::GlyphWarmer::printableAscii(), kGlyphsPerTick);
}

MainAppWindow::~MainAppWindow()
{
    // The key listener is removed before the command manager that owns its key mappings is
    // destroyed.
    if (commandManager != nullptr)
        removeKeyListener(commandManager->getKeyMappings());
    commandManager.reset();
    glyphWarmer.reset();

    // The content goes first, while the look-and-feel and fonts it draws
    // with still exist.
    clearContentComponent();
    mainComponent.reset();

    // The default is cleared before the look-and-feel member dies, so it never points at a
    // destroyed object.
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    tarn::fonts::releaseFonts();
}

juce::Rectangle<int> MainAppWindow::placement(int width, int height, juce::Rectangle<int> allDisplaysUsable,
                                              juce::Rectangle<int> mainDisplayUsable)
{
    // For example, width 0 and height 900 on a 1280 x 700 usable box give w = 1024 and h =
    // min(900, 700) = 700, centred on the main display.
    const int w = juce::jmin(width > 0 ? width : 1024, allDisplaysUsable.getWidth());
    const int h = juce::jmin(height > 0 ? height : 768, allDisplaysUsable.getHeight());
    return juce::Rectangle<int>(w, h).withCentre(mainDisplayUsable.getCentre());
}

void MainAppWindow::closeButtonPressed()
{
    // A vetoed quit returns before logging, so nothing is written.
    if (mainComponent != nullptr && ! mainComponent->quitAllowed())
        return;

    tarn::log("Close Button Pressed");
    // A download is not waited for: it ends now and leaves no partial file.
    if (mainComponent != nullptr)
        mainComponent->cancelDownload();
    // getInstance can return null when there is no application object, hence the check.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

// No next target: commands this window does not handle go no further.
juce::ApplicationCommandTarget* MainAppWindow::getNextCommandTarget() { return nullptr; }

void MainAppWindow::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.add(rescanDevicesCommand);
    commands.add(juce::StandardApplicationCommandIDs::quit);
}

void MainAppWindow::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    switch (commandID)
    {
    case rescanDevicesCommand:
        result.setInfo("Rescan devices", "Rescans all devices.", "General", 0);
        // commandModifier is Command on macOS and Control elsewhere, so this is Cmd+R or Ctrl+R.
        result.addDefaultKeypress('r', juce::ModifierKeys::commandModifier);
        break;
    case juce::StandardApplicationCommandIDs::quit:
        result.setInfo("Quit", juce::String(), "General", 0);
        result.addDefaultKeypress('q', juce::ModifierKeys::commandModifier);
        break;
    default:
        break;
    }
}

bool MainAppWindow::perform(const InvocationInfo& info)
{
    switch (info.commandID)
    {
    case juce::StandardApplicationCommandIDs::quit:
        closeButtonPressed();
        break;
    case rescanDevicesCommand:
        if (mainComponent != nullptr)
            mainComponent->rescanCommand();
        break;
    default:
        break;
    }
    // The result is true for any ID, so the manager treats every command sent here as handled.
    return true;
}
