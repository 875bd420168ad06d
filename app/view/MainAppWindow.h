#pragma once

#include "app/view/MainComponent.h"
#include "ui/GlyphWarmer.h"
#include "ui/LookAndFeel_Tarn.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// The application's one window: the main component as content, the
// application's look-and-feel as the default, and two keyboard commands.
class MainAppWindow final : public juce::DocumentWindow, public juce::ApplicationCommandTarget
{
public:
    enum CommandIDs
    {
        rescanDevicesCommand = 0x200000
    };

    // Expects the process-wide fonts to exist already; the main component
    // borrows the services for the window's life.
    explicit MainAppWindow(tarn::app::AppServices& services);
    ~MainAppWindow() override;

    // Ignored while a programming job runs (nothing is logged); otherwise
    // logs, cancels a running download (which removes its partial file) and
    // quits.
    void closeButtonPressed() override;

    ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands(juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform(const InvocationInfo& info) override;

    // The window's bounds: its size (1024 x 768 standing in for a size that
    // is not positive), limited to the bounding box of all displays' usable
    // areas, centred on the main display's usable area.
    static juce::Rectangle<int> placement(int width, int height, juce::Rectangle<int> allDisplaysUsable,
                                          juce::Rectangle<int> mainDisplayUsable);

    LookAndFeel_Tarn lookAndFeel;
    std::unique_ptr<MainComponent> mainComponent;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    // The message boxes' glyphs, loaded a few a tick once the window is up.
    std::unique_ptr<tarn::GlyphWarmer> glyphWarmer;

private:
    // About a millisecond of glyph loading a tick on this machine.
    static constexpr int kGlyphsPerTick = 4;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainAppWindow)
};
