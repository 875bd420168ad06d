#pragma once

#include "base/Service.h"

#include <juce_core/juce_core.h>

namespace tarn::desktop
{

// Other running applications, found by their bundle identifier.
class RunningApplications
{
public:
    virtual ~RunningApplications() = default;

    // Asks every running application with this bundle identifier to
    // terminate. Neither waits nor reports the outcome.
    virtual void terminate(const juce::String& bundleIdentifier) = 0;
};

// Linux has no bundle identifiers and the maker's other applications do not
// run here, so there is nobody to ask. Deliberately not a kill by process
// name: an unrelated program could carry the same name.
class SystemRunningApplications final : public RunningApplications
{
public:
    void terminate(const juce::String& bundleIdentifier) override;
};

// Remembers every request, in order, for tests.
class RecordingRunningApplications final : public RunningApplications
{
public:
    void terminate(const juce::String& bundleIdentifier) override { requests.add(bundleIdentifier); }

    juce::StringArray requests;
};

// The process-wide instance; the system one unless a test installed another.
tarn::ServiceSlot<RunningApplications>& runningApplicationsSlot();
RunningApplications& runningApplications();
void setRunningApplications(RunningApplications* replacement); // nullptr restores; caller keeps ownership

} // namespace tarn::desktop
