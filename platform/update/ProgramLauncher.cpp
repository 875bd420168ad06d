#include "platform/update/ProgramLauncher.h"

#include <spawn.h>
#include <sys/types.h>

extern char** environ;

namespace tarn::update
{

bool SpawnLauncher::launch(const std::string& programPath)
{
    std::string path = programPath;
    char* argv[] = { path.data(), nullptr };
    pid_t pid = 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The started program leads a process group of its own, so that it
    // outlives this one's quit.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Only the standard streams go to the update: no socket or file of this
    // process outlives it there.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const int rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return rc == 0;
}

} // namespace tarn::update
