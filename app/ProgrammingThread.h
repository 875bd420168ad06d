#pragma once

#include <juce_core/juce_core.h>

// The worker of one programming job. While one exists the application
// neither quits nor rescans, because the job uses the row, the device and
// its transport. Its job and procedures come with the programming work.
class ProgrammingThread : public juce::Thread
{
public:
    using juce::Thread::Thread;
};
