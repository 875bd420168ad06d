#include "app/programming/ProgrammingWorker.h"

#include "app/rows/DeviceRow.h"
#include "base/Settings.h"

namespace
{

constexpr uint8_t kFamilyRook = 97;

} // namespace

RowProgrammingThread::RowProgrammingThread(DeviceRow& row)
    : ProgrammingThread(row, "PCIeProgramThead"), serialNumber(row.serialNumber)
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

uint8_t RowProgrammingThread::runJob()
{
    const ProgrammingJob job = jobFromRow();
    if (job.kind != DeviceRow::kindPciExpress)
        return CNProgramEEPROM(job, reporter);
    if (job.familyId == kFamilyRook)
        return RookProgramEEPROM(job, reporter);
    return PCIeProgramEEPROM(job, reporter);
}
