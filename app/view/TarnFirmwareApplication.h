#pragma once

#include "app/view/MainAppWindow.h"
#include "app/view/StartupServices.h"
#include "base/Settings.h"
#include "platform/desktop/RunningApplications.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class TarnFirmwareApplication final : public juce::JUCEApplication
{
public:
    // On the process's defaults.
    TarnFirmwareApplication();
    // On these parts of the services (the demo's simulators and folders),
    // the process's defaults for the rest.
    explicit TarnFirmwareApplication(tarn::app::StartupServices::Parts parts);
    ~TarnFirmwareApplication() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Quits at once, unless a programming job runs: then the quit waits for
    // the job's end, because stopping the worker could leave the device
    // unbootable.
    void systemRequestedQuit() override;

    // The run's settings, made from the command line at start; declared
    // first, so they outlive the window that reads them.
    std::unique_ptr<tarn::ScopedSettings> settings;
    // Built once at start, after the settings, from the parts given; they
    // outlive the window.
    std::unique_ptr<tarn::app::StartupServices> services;
    std::unique_ptr<MainAppWindow> mainWindow;

private:
    tarn::app::StartupServices::Parts serviceParts;

    bool programmingJobRuns() const;

    class DeferredQuit;
    std::unique_ptr<DeferredQuit> deferredQuit;
};

// The maker's other applications, asked to terminate at start-up.
extern const char* const siblingApplicationBundleIds[4];

// Asks each sibling application to terminate, in order, without waiting.
void terminateSiblingApplications(tarn::desktop::RunningApplications& applications);
