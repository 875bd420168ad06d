#include "app/programming/ProgrammingWorker.h"

#include "app/rows/DeviceRow.h"
#include "app/programming/DeviceUpdater.h"
#include "base/Settings.h"

RowProgrammingThread::RowProgrammingThread(DeviceRow& row)
    : ProgrammingThread(row, "PCIeProgramThead", [this] { return programRow(); }), serialNumber(row.serialNumber)
{
    startThread();
}

RowProgrammingThread::~RowProgrammingThread()
{
    signalThreadShouldExit();
    waitForThreadToExit(-1);
    getRow().serialNumber = serialNumber.load();
}

ProgrammingJob RowProgrammingThread::jobFromRow()
{
    DeviceRow& row = getRow();
    ProgrammingJob job;
    const auto* bytes = static_cast<const uint8_t*>(row.firmwareFile.getData());
    job.paddedImage = {bytes, row.firmwareFile.getSize()};
    job.imageLength = std::min<uint32_t>(row.imageLength, static_cast<uint32_t>(row.firmwareFile.getSize()));
    job.promChoice = row.promChoice;
    job.kind = row.kind;
    job.familyId = row.familyId;
    job.modelId = row.modelId;
    job.device = row.device;
    job.mixer = row.mixer;
    job.adapterIndex = row.index;
    job.rookAdapter = row.rookAdapter.get();
    job.serialNumber = &serialNumber;
    job.optionSerialNumber = optionSerialNumber;
    job.pcieState = &row.pcieProgState;
    job.pcieProgress = &row.pcieProgProgress;
    return job;
}

uint8_t RowProgrammingThread::programRow()
{
    const ProgrammingJob job = jobFromRow();
    return tarn::app::updaterFor(job.kind, job.familyId).program(job, reporter);
}
