#include "platform/desktop/RunningApplications.h"

#include <atomic>

namespace tarn::desktop
{

void SystemRunningApplications::terminate(const juce::String&) {}

namespace
{
SystemRunningApplications systemApplications;
std::atomic<RunningApplications*> current{nullptr};
} // namespace

RunningApplications& runningApplications()
{
    RunningApplications* r = current.load();
    return r != nullptr ? *r : systemApplications;
}

void setRunningApplications(RunningApplications* replacement) { current.store(replacement); }

} // namespace tarn::desktop
