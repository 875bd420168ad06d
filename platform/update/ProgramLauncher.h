#pragma once

#include <string>
#include <vector>

namespace tarn::update
{

// Starts a program by its path, with no shell between: no outside text can
// change what runs.
class ProgramLauncher
{
public:
    virtual ~ProgramLauncher() = default;
    // True when the program was started.
    virtual bool launch(const std::string& programPath) = 0;
};

// posix_spawn of the program itself, with this process's environment; the
// child is not waited for.
class SpawnLauncher final : public ProgramLauncher
{
public:
    bool launch(const std::string& programPath) override;
};

// Records what would have been started; for tests.
class RecordingLauncher final : public ProgramLauncher
{
public:
    bool launch(const std::string& programPath) override
    {
        launched.push_back(programPath);
        return result;
    }

    std::vector<std::string> launched;
    bool result = true;
};

} // namespace tarn::update
