// Starts the framework's GUI state around the tests, so a test program gives
// results whether ctest runs one test at a time or a developer runs it whole.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{

// The framework installs its tolerant X error handlers only when it believes
// an application exists, and only when it first connects to the display.
// Without a window manager a window's minimised-state query fails
// harmlessly, and Xlib's default handler would end the whole program; so the
// belief is set before any test can make the first connection.
juce::JUCEApplicationBase* noApplication() { return nullptr; }

bool haveDisplay()
{
    const char* d = std::getenv("DISPLAY");
    return d != nullptr && d[0] != '\0';
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::JUCEApplicationBase::createInstance = &noApplication;
    const juce::ScopedJuceInitialiser_GUI framework;
    // Connect now, with the handlers in place, rather than from whichever
    // test first asks for a cursor or a display.
    if (haveDisplay())
        juce::Desktop::getInstance().getDisplays();
    return RUN_ALL_TESTS();
}
