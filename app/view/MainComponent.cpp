/*
 * Hosts the device list view. It keeps the application log open for the component's life, owns the
 * app model, and shows the model's rows as one widget per row, placed top to bottom by list
 * position. A 16 ms timer drives the model's tick, whose callbacks refresh one row, rebuild the
 * row widgets, or switch the cursor and progress bar. Fixed headings, a hidden progress bar and
 * two notices are built first; the model and its callbacks come next, and the timer starts last.
 */
#include "app/view/MainComponent.h"

#include "app/AppInfo.h"
#include "app/view/SystemInformation.h"
#include "app/view/Notices.h"
#include "app/view/RowComponent.h"
#include "base/FileLogger.h"
#include "base/Log.h"
#include "ui/Fonts.h"

namespace
{

// Row k's top is 56 + 32 * k, so the third row (k = 2) sits at y = 120.
constexpr int kRowPitch = 32;
constexpr int kFirstRowY = 56;
constexpr int kRowX = 16;

// A script font that is missing falls back to the application font through orApplication; the
// application case breaks to the final return.
juce::Font noticeFont(tarn::app::NoticeFont kind)
{
    using tarn::app::NoticeFont;
    switch (kind)
    {
    case NoticeFont::hebrew: return tarn::fonts::orApplication(hebrewFont);
    case NoticeFont::japanese: return tarn::fonts::orApplication(japaneseFont);
    case NoticeFont::chinese: return tarn::fonts::orApplication(chineseFont);
    case NoticeFont::korean: return tarn::fonts::orApplication(koreanFont);
    case NoticeFont::application: break;
    }
    return tarn::fonts::application();
}

} // namespace

juce::File applicationLogFile(const tarn::app::AppServices& services)
{
    return services.folders.log.getChildFile("TarnFirmware.log");
}

ApplicationLog::ApplicationLog(const tarn::app::AppServices& services)
{
    // The file logger is installed before the first log line, so the system information reaches
    // the file.
    tarn::installFileLogger(
        std::make_unique<tarn::FileLogger>(applicationLogFile(services), tarn::app::welcomeText(__DATE__)));
    tarn::log(tarn::app::systemInformationText(tarn::app::currentSystemFacts(services.locale)));
}

ApplicationLog::~ApplicationLog()
{
    // This is logged before the logger is released, so the line reaches the file.
    tarn::log("Application Closed");
    tarn::releaseFileLogger();
}

MainComponent::MainComponent(tarn::app::AppServices& s) : services(s), applicationLog(s)
{
    createControls();
    setSize(1024, 768);

    // The model is made after the controls, and its callbacks are set before the timer starts, so
    // the first tick has everything it calls.
    appModel = std::make_unique<tarn::app::AppModel>(services);
    appModel->setOnRowsChanged([this] { showRowWidgets(); });
    appModel->setOnRowChanged([this](tarn::app::RowId id) {
        // A change to a row that has no widget, or that the model no longer shows, is ignored
        // here.
        if (DeviceRowComponent* w = rowWidget(id))
            if (const DeviceRow* row = model().shownRow(id))
                w->show(*row);
    });
    appModel->setOnNotice([this](tarn::app::ModelNotice n) { showNotice(n); });
    // A 16 ms interval is about 60 ticks a second.
    startTimer(16);
}

MainComponent::~MainComponent()
{
    // No tick may run on a half-destroyed component. The model goes first
    // (its download is cancelled and its thread waited for, its scan
    // stopped, its worker waited for), then the widgets that showed it.
    stopTimer();
    appModel.reset();
}

void MainComponent::paint(juce::Graphics& g) { g.fillAll(juce::Colour(0xff2a2a2a)); }

void MainComponent::resized() {}

void MainComponent::timerCallback()
{
    // The tick tells each row's change (onRowChanged) and the rows' (onRowsChanged).
    model().tick();
    // The bar was built on a reference to progressValue and reads it by itself, so updating the
    // value each tick is enough.
    shownControls.progressValue = model().mainProgress();
}

void MainComponent::showNotice(tarn::app::ModelNotice n)
{
    using tarn::app::ModelNotice;
    switch (n)
    {
    case ModelNotice::scanStarted: setMouseCursor(juce::MouseCursor::WaitCursor); break;
    case ModelNotice::scanEnded:
        setMouseCursor(juce::MouseCursor::NormalCursor);
        repaint();
        break;
    case ModelNotice::mainProgressShown:
    case ModelNotice::mainProgressHidden:
        // The value is refreshed before the bar becomes visible, so it never shows a stale
        // fraction.
        shownControls.progressValue = model().mainProgress();
        if (shownControls.progressBar != nullptr)
            shownControls.progressBar->setVisible(n == ModelNotice::mainProgressShown);
        break;
    }
}

DeviceRowComponent* MainComponent::rowWidget(tarn::app::RowId id) const
{
    // A linear search by id; it returns nullptr when no widget shows that row.
    for (const auto& w : rowWidgets)
        if (w->id == id)
            return w.get();
    return nullptr;
}

juce::Point<int> MainComponent::nextRowPosition() const
{
    // The next widget goes below every listed row; with no model, that is the first row's
    // position.
    const int listed = appModel != nullptr ? static_cast<int>(model().rows().size()) : 0;
    return {kRowX, kFirstRowY + kRowPitch * listed};
}

void MainComponent::showRowWidgets()
{
    if (appModel == nullptr)
        return;
    // A widget whose row is gone (a rescan's retired rows, once the scan's
    // rows replace them) goes, the last first; the others show their row.
    for (size_t i = rowWidgets.size(); i-- > 0;)
    {
        if (const DeviceRow* row = model().shownRow(rowWidgets[i]->id))
            rowWidgets[i]->show(*row);
        else
            rowWidgets.erase(rowWidgets.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // A listed row without a widget gets one, below the rows before it.
    const auto& rows = model().rows();
    // A new widget's position comes from its row's index k, not from the widget count; widgets
    // already built keep their bounds.
    for (size_t k = 0; k < rows.size(); ++k)
    {
        const DeviceRow& row = *rows[k];
        if (rowWidget(row.id) != nullptr)
            continue;
        auto widget = std::make_unique<DeviceRowComponent>(row.id);
        widget->build(tarn::fonts::application(), row.shown.labels);
        // The callbacks carry the row id, not the row, so a click reaches whichever row the model
        // holds under that id.
        widget->onClick = [this](tarn::app::RowId id) { model().press(id); };
        widget->onChange = [this](tarn::app::RowId id, int itemId) { model().choose(id, itemId); };
        widget->rowOf = [this](tarn::app::RowId id) -> const RowState* { return model().shownRow(id); };
        widget->setBounds(kRowX, kFirstRowY + kRowPitch * static_cast<int>(k), DeviceRowComponent::kWidth,
                          DeviceRowComponent::kHeight);
        addAndMakeVisible(*widget);
        widget->show(row);
        rowWidgets.push_back(std::move(widget));
    }
}

std::unique_ptr<juce::Label> MainComponent::makeLabel(const juce::String& text, const juce::Font& font,
                                                      juce::Justification justification,
                                                      juce::Rectangle<int> bounds)
{
    return makeFixedLabel(*this, text, font, justification, bounds);
}

void MainComponent::createControls()
{
    struct Heading
    {
        // A pointer to a Controls member lets one loop assign each heading into its own field.
        std::unique_ptr<juce::Label> Controls::*member;
        const char* text;
        juce::Rectangle<int> bounds;
        juce::Justification justification;
    };
    const juce::Justification centred = juce::Justification::centred;
    const Heading headings[] = {
        {&Controls::descriptionHeading, "Description", {16, 24, 250, 24}, juce::Justification::centredLeft},
        {&Controls::serialNumberHeading, "Serial Number", {274, 24, 96, 24}, centred},
        {&Controls::currentFirmwareHeading, "Current Firmware", {378, 4, 198, 24}, centred},
        {&Controls::currentRevisionHeading, "Revision", {378, 24, 88, 24}, centred},
        {&Controls::currentDateHeading, "Date", {474, 24, 120, 24}, centred},
        {&Controls::newFirmwareHeading, "New Firmware", {602, 4, 198, 24}, centred},
        {&Controls::newRevisionHeading, "Revision", {602, 24, 88, 24}, centred},
        {&Controls::newDateHeading, "Date", {698, 24, 120, 24}, centred},
    };
    const juce::Font headingFont = tarn::fonts::application();
    for (const auto& h : headings)
        shownControls.*h.member = makeLabel(h.text, headingFont, h.justification, h.bounds);

    auto& progressBar = shownControls.progressBar;
    shownControls.progressValue = 0.0;
    // The bar keeps a reference to progressValue, so that member must outlive the bar.
    progressBar = std::make_unique<juce::ProgressBar>(shownControls.progressValue);
    // addChildComponent adds the bar hidden; showNotice shows it when the model asks.
    addChildComponent(*progressBar);
    progressBar->setBounds(256, 668, 512, 24);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, juce::Colour(0xFF90EE90));
    progressBar->setVisible(false);

    // The notice texts and their font depend on the locale's language and on which script fonts
    // were loaded.
    const tarn::app::Notices notices = tarn::app::chooseNotices(
        services.locale.language,
        {hebrewFont != nullptr, japaneseFont != nullptr, chineseFont != nullptr, koreanFont != nullptr});
    const juce::Font font = noticeFont(notices.font);
    // The notices span the content width inside 16-pixel margins: 16 + 992 + 16 = 1024.
    shownControls.powerOffNotice = makeLabel(notices.powerOff, font, centred, {16, 696, 992, 24});
    shownControls.closeAppsNotice = makeLabel(notices.closeApps, font, centred, {16, 724, 992, 24});
}

