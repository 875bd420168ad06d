// The main component's side of the programming starts: the Parts' entry
// points, which fill a row's facts for the start unit (ProgrammingStarts),
// and the unit's answer applied to the row.
#include "app/MainComponent.h"

#include "app/library/FirmwareLibrary.h"
#include "app/programming/DeviceUpdater.h"
#include "app/programming/ProgrammingThread.h"
#include "app/programming/ProgrammingWorker.h"
#include "base/Settings.h"
#include "base/Log.h"
#include "device/MidiDevice.h"
#include "platform/desktop/Paths.h"
#include "ui/Prompt.h"

#include <algorithm>
#include <memory>

namespace
{

// What both the start's facts and the job take of the row: which route, the
// names, the unattended flag and the device the job programs.
template <typename Value>
void takeRowTarget(const DeviceRow& row, Value& to)
{
    to.kind = row.kind;
    to.familyId = row.familyId;
    to.modelId = row.modelId;
    to.promChoice = row.promChoice;
    to.automatic = row.automatic != 0;
    to.device = row.device;
    to.mixer = row.mixer;
    to.adapterIndex = row.index;
    to.rookAdapter = row.rookAdapter.get();
}

// One start's row, for as long as the start's boxes are open.
class RowStart final : public tarn::app::StartRow
{
public:
    RowStart(MainComponent& m, DeviceRow& r) : mc(m), row(r) {}

    bool listed() const override { return mc.rowListed(row); }
    void writeDeviceRegister(uint8_t address, uint8_t value) override
    {
        if (row.device == nullptr)
            return;
        row.device->m_Registers[address] = value;
        if (row.device->IsConnectionOpen())
            row.device->SendRegisterWrite(address, value);
    }
    void setLinkState(uint8_t state) override
    {
        if (row.device != nullptr)
            row.device->SetLinkState(state);
    }
    void setConfirmationOpen(bool open) override { mc.confirmationOpen = open; }
    void answer(tarn::app::StartAnswer a) override { mc.applyStartAnswer(row, std::move(a)); }

private:
    MainComponent& mc;
    DeviceRow& row;
};

} // namespace

void MainComponent::startPCIeProgramming(DeviceRow& row) { startProgramming(row); }

void MainComponent::startRemoteProgramming(DeviceRow& row) { startProgramming(row); }

void MainComponent::startProgramming(DeviceRow& row)
{
    const auto& route = tarn::app::updaterFor(row.kind, row.familyId);
    tarn::app::StartFacts facts = startFacts(row);
    facts.file = std::move(checkedFirmware); // the bytes the press checked
    route.readStartFacts(facts);
    // The card's state as the start read it is the row's.
    if (facts.cardState.has_value())
        row.pcieProgState.store(*facts.cardState);
    if (facts.cardProgress.has_value())
        row.pcieProgProgress.store(*facts.cardProgress);
    programmingStarts.start(route, std::move(facts), std::make_shared<RowStart>(*this, row));
}

tarn::app::StartFacts MainComponent::startFacts(DeviceRow& row) const
{
    tarn::app::StartFacts f;
    takeRowTarget(row, f);
    f.revisionHigh = row.revisionHigh;
    f.revisionLow = row.revisionLow;
    f.pcbRevision = row.pcbRevision;
    f.prom2Selected = row.prom2Selected;
    f.offer = row.selectedFirmware;
    if (row.device != nullptr)
    {
        f.hasDevice = true;
        f.registers.assign(std::begin(row.device->m_Registers), std::end(row.device->m_Registers));
        f.linkState = row.device->GetLinkState();
    }
    return f;
}

void MainComponent::applyStartAnswer(DeviceRow& row, tarn::app::StartAnswer a)
{
    if (a.firmware.has_value())
    {
        row.firmwareFile = tarn::app::FirmwareImage(std::move(*a.firmware));
        row.image = row.firmwareFile.data();
        row.imageLength = row.firmwareFile.length();
    }
    if (a.promChoice.has_value())
        row.promChoice = *a.promChoice;
    if (a.verdict == tarn::app::StartAnswer::Verdict::start)
        return startProgrammingJob(row);

    // The undo: what the start changed goes back.
    if (a.linkState.has_value() && row.device != nullptr)
        row.device->SetLinkState(*a.linkState);
    if (row.firmwareBox != nullptr)
        row.firmwareBox->setEnabled(true);
    if (a.automaticRefused)
        automaticJobEnded(1);
}

bool MainComponent::rowListed(const DeviceRow& row) const
{
    return std::any_of(session.rows.begin(), session.rows.end(), [&row](const auto& r) { return r.get() == &row; });
}

void MainComponent::ProcessPrompts::showMessage(Icon icon, const juce::String& title, const juce::String& message,
                                                std::function<void()> onDismiss)
{
    tarn::prompter().showMessage(icon, title, message, std::move(onDismiss));
}

void MainComponent::ProcessPrompts::askOkCancel(Icon icon, const juce::String& title, const juce::String& message,
                                                const juce::String& okText, const juce::String& cancelText,
                                                std::function<void(bool)> onAnswer)
{
    tarn::prompter().askOkCancel(icon, title, message, okText, cancelText, std::move(onAnswer));
}

uint8_t MainComponent::ProcessKeys::heldKeys() const { return tarn::modifierKeys().heldKeys(); }

void MainComponent::startProgrammingJob(DeviceRow& row)
{
    if (programmingThread != nullptr)
    {
        // The button ignores presses while a job runs; a second job on the
        // same devices must never start beside it.
        tarn::log("Programming not started: a programming job is already running.");
        return;
    }
    if (programmingRefusedByDriver())
        return;
    row.progress = 0.0;
    if (row.progressBar != nullptr)
        row.progressBar->setVisible(true);
    jobMonitor.follow(row);
    programmingThread = tarn::app::startProgrammingWorker(programmingJob(row));
}

ProgrammingJob MainComponent::programmingJob(const DeviceRow& row)
{
    // The job's value: what the start loaded and checked, and what it read
    // of the row's device; the worker sees nothing else.
    ProgrammingJob job;
    job.firmware = row.firmwareFile;
    job.viewFirmware();
    takeRowTarget(row, job);
    job.serialNumber = row.serialNumber;
    job.optionSerialNumber = optionSerialNumber;
    job.cardState = row.pcieProgState.load();
    job.handOverTimeoutMs = optionHandOverTimeoutMs;
    return job;
}
