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
#include <unistd.h>
#include <vector>

extern char** environ;

namespace weft_test
{

inline bool insideNamespace()
{
    const char* v = std::getenv("WEFT_NETNS_INSIDE");
    return v != nullptr && std::string(v) == "1" && std::getenv("DBUS_SYSTEM_BUS_ADDRESS") != nullptr;
}

// One avahi-publish process: the service (or address) is announced while it runs.
class Publisher
{
public:
    // A service; with a host, its SRV record names that host (publish the
    // host's address too, or a resolve cannot finish).
    Publisher(const std::string& name, const char* type, int port, const std::vector<std::string>& txt,
              const std::string& host = "")
    {
        std::vector<std::string> args = { "avahi-publish", "-s" };
        if (!host.empty())
            args.push_back("--host=" + host);
        args.insert(args.end(), { name, type, std::to_string(port) });
        args.insert(args.end(), txt.begin(), txt.end());
        spawn(args);
    }
    // Any avahi-publish command line.
    explicit Publisher(const std::vector<std::string>& args) { spawn(args); }
    // A host's address, without the reverse record the daemon's own host holds.
    static std::vector<std::string> address(const std::string& host, const std::string& ip)
    {
        return { "avahi-publish", "-a", "-R", host, ip };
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
    // The exit status once the process ended within ms; -1 while it runs.
    int exitStatus(int ms)
    {
        for (int waited = 0; pid > 0 && waited <= ms; waited += 20)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            }
            usleep(20000);
        }
        return -1;
    }

private:
    void spawn(const std::vector<std::string>& given)
    {
        std::vector<std::string> args = given;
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

    pid_t pid = -1;
};

} // namespace weft_test
