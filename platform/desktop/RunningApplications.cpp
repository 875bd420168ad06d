/*
 * Keeps the process-wide RunningApplications in a service slot. By default the slot holds a
 * function-local SystemRunningApplications, which ignores every termination request; a test swaps
 * in its own with setRunningApplications.
 */
#include "platform/desktop/RunningApplications.h"

#include <atomic>

namespace tarn::desktop
{

void SystemRunningApplications::terminate(const juce::String&) {}

namespace
{
RunningApplications& systemApplications()
{
    static SystemRunningApplications s;
    return s;
}
tarn::ServiceSlot<RunningApplications> slot{systemApplications};
} // namespace

tarn::ServiceSlot<RunningApplications>& runningApplicationsSlot() { return slot; }

RunningApplications& runningApplications() { return slot.get(); }

void setRunningApplications(RunningApplications* replacement) { slot.exchange(replacement); }

} // namespace tarn::desktop
