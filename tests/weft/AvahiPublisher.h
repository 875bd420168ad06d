#pragma once

// Helpers of the tests against a real Avahi daemon in the namespace that
// scripts/weft-netns --avahi makes: whether this program runs there, and
// one avahi-publish process per announced service.

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace weft_test
{

inline bool insideNamespace()
{
    const char* v = std::getenv("WEFT_NETNS_INSIDE");
    return v != nullptr && std::string(v) == "1" && std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

// One avahi-publish process: the service is announced while it runs.
class Publisher
{
public:
    Publisher(const std::string& name, const char* type, int port, const std::vector<std::string>& txt)
    {
        std::vector<std::string> args = { "avahi-publish", "-s", name, type, std::to_string(port) };
        args.insert(args.end(), txt.begin(), txt.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&pid, "avahi-publish", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Publisher() { stop(); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;
    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    bool running() const { return pid > 0; }

private:
    pid_t pid = -1;
};

} // namespace weft_test
