#pragma once

#include "app/downloads/DownloadSlot.h"
#include "app/programming/JobMonitor.h"
#include "app/scan/TransportFactory.h"
#include "base/Clock.h"
#include "base/Prompter.h"
#include "base/Settings.h"
#include "ui/ModifierKeys.h"

#include <juce_core/juce_core.h>

#include <functional>

namespace tarn::app
{

// Where the application's folders are: the firmware library and kept
// catalogue (support).
struct Folders
{
    juce::File support;
};

// Everything the model reaches outside itself, built once at start-up (by
// the application's main component from the process's defaults, by a test
// on its stack) and passed to the model, which hands it on to the scan, the
// download slot, the starts and the job monitor. The services are borrowed:
// whoever builds the value keeps them alive for the model's life.
struct AppServices
{
    Clock& clock;
    Prompter& prompter;
    const ModifierKeySource& heldKeys;
    QuitSink& quit;
    // What makes the scan's driver connections and transports; nullptr: the
    // process's, as installed when a scan starts.
    TransportFactory* transports = nullptr;
    // The run's settings; nullptr: the process's, as installed when read.
    const Settings* settings = nullptr;
    Folders folders;
    DownloadSettings downloads;
    // Shows the Weft compatibility warning on the message thread, from any
    // thread; empty: the transports keep their own.
    std::function<void(const juce::String& title, const juce::String& text)> weftWarning;

    const Settings& runSettings() const { return settings != nullptr ? *settings : tarn::settings(); }
    TransportFactory& transportMaker() const { return transports != nullptr ? *transports : transportFactory(); }
};

} // namespace tarn::app
