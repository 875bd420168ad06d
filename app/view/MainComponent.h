#pragma once

#include "app/model/AppModel.h"
#include "app/rows/DeviceRow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class DeviceRowComponent;

// The application's log file for the life of the main component: opened
// first and closed last, so every line of the teardown reaches it.
class ApplicationLog
{
public:
    // The log goes in the services' log folder, its system information tells
    // their locale.
    explicit ApplicationLog(const tarn::app::AppServices& services);
    ~ApplicationLog();
    ApplicationLog(const ApplicationLog&) = delete;
    ApplicationLog& operator=(const ApplicationLog&) = delete;
};

// The window's content, a view of the application's model
// (app/model/AppModel.h): it owns the headings, the notices, the main
// progress bar and the rows' widgets, shows the rows' state on them, and
// hands the user's clicks and the 16 ms timer to the model. The services
// are the ones start-up built (app/view/StartupServices.h), borrowed for
// the component's life.
class MainComponent final : public juce::Component, public juce::Timer
{
public:
    // Opens the log, builds the controls and the model (which starts the
    // listing of the local firmware) and starts the 16 ms timer.
    explicit MainComponent(tarn::app::AppServices& services);
    // Stops the timer; the model goes (its download, scan and worker
    // first), then the widgets and the log.
    ~MainComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // The model's tick, then its rows' state onto the widgets.
    void timerCallback() override;

    // The model this view shows.
    tarn::app::AppModel& model() { return *appModel; }
    const tarn::app::AppModel& model() const { return *appModel; }

    // The widget that shows a row (listed or retired), or nullptr.
    DeviceRowComponent* rowWidget(tarn::app::RowId id) const;
    // Where the next listed row's widget goes.
    juce::Point<int> nextRowPosition() const;

    // The headings, the main progress bar and the two notices.
    struct Controls
    {
        std::unique_ptr<juce::Label> descriptionHeading;
        std::unique_ptr<juce::Label> serialNumberHeading;
        std::unique_ptr<juce::Label> currentRevisionHeading;
        std::unique_ptr<juce::Label> currentDateHeading;
        std::unique_ptr<juce::Label> newRevisionHeading;
        std::unique_ptr<juce::Label> newDateHeading;
        std::unique_ptr<juce::Label> currentFirmwareHeading;
        std::unique_ptr<juce::Label> newFirmwareHeading;
        double progressValue = 0.0; // before progressBar, which holds a reference to it
        std::unique_ptr<juce::ProgressBar> progressBar;
        std::unique_ptr<juce::Label> powerOffNotice;
        std::unique_ptr<juce::Label> closeAppsNotice;
    };
    const Controls& controls() const { return shownControls; }

    //==========================================================================
    // The window's commands (close, quit, rescan): the model's.
    bool quitAllowed() const { return model().quitAllowed(); }
    void cancelDownload() { model().cancelDownload(); }
    void rescanCommand() { model().rescanCommand(); }

private:
    void createControls();
    // The rows' widgets follow the rows: a new row gets its widget, a row
    // that is gone loses it, and each shows its row's state.
    void showRowWidgets();
    void showNotice(tarn::app::ModelNotice notice);
    std::unique_ptr<juce::Label> makeLabel(const juce::String& text, const juce::Font& font,
                                           juce::Justification justification, juce::Rectangle<int> bounds);

    tarn::app::AppServices& services;
    ApplicationLog applicationLog; // first: open before and closed after everything else
    Controls shownControls;
    // The rows' widgets, listed and retired, in the order they were made;
    // before the model, so that they go after it.
    std::vector<std::unique_ptr<DeviceRowComponent>> rowWidgets;
    std::unique_ptr<tarn::app::AppModel> appModel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};

// The log file: "TarnFirmware.log" in the services' log folder.
juce::File applicationLogFile(const tarn::app::AppServices& services);
