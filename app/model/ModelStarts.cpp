// The model's side of the programming starts: the entry points, which fill
// a row's facts for the start unit (ProgrammingStarts), and the unit's answer
// applied to the row.
#include "app/model/AppModel.h"

#include "app/library/FirmwareLibrary.h"
#include "app/routes/DeviceUpdater.h"
#include "app/routes/ProgrammingThread.h"
#include "app/programming/ProgrammingWorker.h"
#include "base/Settings.h"
#include "base/Log.h"
#include "device/MidiDevice.h"

#include <algorithm>
#include <memory>

namespace tarn::app
{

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
    to.device = row.device;
    to.mixer = row.mixer;
    to.adapterIndex = row.index;
    to.rookAdapter = row.rookAdapter.get();
}

} // namespace

// One start's row, for as long as the start's boxes are open: named by its
// id and looked up at each step, so that a box answered after a rescan finds
// no row and does nothing.
class AppModel::RowStart final : public tarn::app::StartRow
{
public:
    // The press without its bytes, which the start's facts carry.
    RowStart(AppModel& m, tarn::app::Press p) : mc(m), press(std::move(p)), id(press.row) { press.file.reset(); }

    bool listed() const override { return row() != nullptr; }
    void writeDeviceRegister(uint8_t address, uint8_t value) override
    {
        DeviceRow* r = row();
        if (r == nullptr || r->device == nullptr)
            return;
        r->device->m_Registers[address] = value;
        if (r->device->IsConnectionOpen())
            r->device->SendRegisterWrite(address, value);
    }
    void setLinkState(uint8_t state) override
    {
        if (DeviceRow* r = row(); r != nullptr && r->device != nullptr)
            r->device->SetLinkState(state);
    }
    void setConfirmationOpen(bool open) override { mc.confirmationIsOpen = open; }
    void answer(tarn::app::StartAnswer a) override
    {
        mc.applyStartAnswer(press, std::move(a)); // nothing once the row is gone
    }

private:
    DeviceRow* row() const { return mc.rowById(id); }

    AppModel& mc;
    tarn::app::Press press;
    tarn::app::RowId id;
};


void AppModel::startProgramming(tarn::app::Press press)
{
    DeviceRow* found = rowById(press.row);
    if (found == nullptr)
        return;
    DeviceRow& row = *found;
    const auto& route = tarn::app::updaterFor(row.kind, row.familyId);
    tarn::app::StartFacts facts = startFacts(row, press);
    route.readStartFacts(facts);
    // The card's state as the start read it is the row's.
    if (facts.cardState.has_value())
        row.pcieProgState.store(*facts.cardState);
    if (facts.cardProgress.has_value())
        row.pcieProgProgress.store(*facts.cardProgress);
    programmingStarts.start(route, std::move(facts), std::make_shared<RowStart>(*this, std::move(press)));
}

bool AppModel::pressStillHolds(const tarn::app::Press& press, const DeviceRow& row)
{
    const tarn::app::PressedOffer& offer = press.offer;
    if (std::find(row.firmwareChoices.begin(), row.firmwareChoices.end(), offer.entry) == row.firmwareChoices.end())
    {
        tarn::log("Programming not started: [{}] no longer offers [{}].", row.name, offer.fileName);
        return false;
    }
    if (tarn::app::pressedOfferNow(offer) == tarn::app::PressedOfferNow::unchanged)
        return true;
    tarn::app::rejectPressedFile(*downloadSlot, offer, press.file.get(), [this] { updateDeviceStatus(); });
    return false;
}

tarn::app::StartFacts AppModel::startFacts(const DeviceRow& row, const tarn::app::Press& press) const
{
    tarn::app::StartFacts f;
    takeRowTarget(row, f);
    f.automatic = unattended.isRow(row.id);
    f.revisionHigh = row.revisionHigh;
    f.revisionLow = row.revisionLow;
    f.pcbRevision = row.pcbRevision;
    f.prom2Selected = row.prom2Selected;
    f.offer = press.offer;
    f.file = press.file; // the bytes the press read and hashed
    if (row.device != nullptr)
    {
        f.hasDevice = true;
        f.registers.assign(std::begin(row.device->m_Registers), std::end(row.device->m_Registers));
        f.linkState = row.device->GetLinkState();
    }
    return f;
}

void AppModel::applyStartAnswer(const tarn::app::Press& press, tarn::app::StartAnswer a)
{
    DeviceRow* found = rowById(press.row);
    if (found == nullptr)
        return;
    DeviceRow& row = *found;
    if (a.promChoice.has_value())
        row.promChoice = *a.promChoice;
    // The answer may come long after the press: the offer is held against
    // the store as it is now before anything is programmed.
    if (a.verdict == tarn::app::StartAnswer::Verdict::start && pressStillHolds(press, row))
        return startProgrammingJob(row, tarn::app::FirmwareImage(std::move(*a.firmware)));

    // The undo: what the start changed goes back.
    if (a.linkState.has_value() && row.device != nullptr)
        row.device->SetLinkState(*a.linkState);
    row.shown.boxEnabled = true;
    rowChanged(row);
    if (a.automaticRefused)
        endUnattendedRun({tarn::app::UnattendedFacts::Event::startRefused});
}

bool AppModel::rowListed(const DeviceRow& row) const { return session.find(row.id) == &row; }

DeviceRow* AppModel::rowById(tarn::app::RowId id) const { return session.find(id); }

void AppModel::startProgrammingJob(DeviceRow& row, tarn::app::FirmwareImage firmware)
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
    row.shown.progressVisible = true;
    rowChanged(row);
    jobMonitor.follow(row.id, [this](RowId id) { return session.find(id); });
    ProgrammingJob job = programmingJob(row, std::move(firmware), serviceSet.settings);
    job.automatic = unattended.isRow(row.id);
    job.clock = &serviceSet.clock;
    programmingThread = tarn::app::startProgrammingWorker(std::move(job));
}

ProgrammingJob AppModel::programmingJob(const DeviceRow& row, tarn::app::FirmwareImage firmware, const Settings& run)
{
    // The job's value: what the start loaded and checked, and what it read
    // of the row's device; the worker sees nothing else.
    ProgrammingJob job;
    job.firmware = std::move(firmware);
    job.viewFirmware();
    takeRowTarget(row, job);
    job.serialNumber = row.serialNumber;
    job.optionSerialNumber = run.serialNumber;
    job.cardState = row.pcieProgState.load();
    job.handOverTimeoutMs = run.handOverTimeoutMs;
    return job;
}

} // namespace tarn::app
