// The programming starts: the checks, warnings and confirmation before a job.
#include "app/MainComponent.h"

#include "base/Log.h"

void MainComponent::startPCIeProgramming(DeviceRow& row)
{
    tarn::log("startPCIeProgramming: not available yet [" + row.name + "]");
}

void MainComponent::startRemoteProgramming(DeviceRow& row)
{
    tarn::log("startRemoteProgramming: not available yet [" + row.name + "]");
}
