#pragma once

#include "app/downloads/DownloadSlot.h"
#include "app/programming/JobMonitor.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "base/Locale.h"
#include "base/Prompter.h"
#include "base/Settings.h"
#include "platform/driver/DriverUserClient.h"
#include "ui/ModifierKeys.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tarn::app
{

// Where the application's folders are: the firmware library and kept
// catalogue (support), and the log file's folder (log).
struct Folders
{
    juce::File support;
    juce::File log;
};

// Everything the application reaches outside itself, built once at start-up
// (by the application from the process's defaults, by the demo with its
// simulators, by a test on its stack) and passed to the main component and
// its model, which hands it on to the scan, the download slot, the starts
// and the job monitor. The services are borrowed: whoever builds the value
// keeps them alive for the model's life.
struct AppServices
{
    Clock& clock;
    Prompter& prompter;
    const ModifierKeySource& heldKeys;
    QuitSink& quit;
    // What makes the scan's transports, and the driver their connections go through.
    TransportFactory& transports;
    tarn::driver::DriverUserClient& driver;
    // The run's settings, read once from the command line.
    const Settings& settings;
    Folders folders;
    DownloadSettings downloads;
    // The user's locale: the notices' language and the log's system information.
    Locale locale;
    // Shows the Weft compatibility warning on the message thread, from any
    // thread; empty: the transports keep their own.
    std::function<void(const juce::String& title, const juce::String& text)> weftWarning;
};

} // namespace tarn::app
