// A test's ctest entry in a checking tree (TARN_BATCH_TESTS): given the
// folder where its program's shards record their tests and the test's own
// command, it reports the outcome a shard recorded during this same ctest
// run, or else runs the command (the test alone, as without batching).
//   tarn_test_check <results folder> -- <command...> --gtest_filter=NAME ...
// A record counts only when it was written after this ctest run started (its
// parent, ctest, tells its start), so an earlier run's record never stands
// for this one.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// When the parent process started, in seconds since the epoch (0: unknown).
double parentStart()
{
    std::ifstream stat("/proc/" + std::to_string(::getppid()) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    // starttime is the 22nd field, the 20th after the command name.
    for (int i = 1; i <= 20 && fields >> field; ++i)
        if (i == 20)
            ticks = std::stoull(field);
    std::ifstream system("/proc/stat");
    std::string key;
    unsigned long long boot = 0;
    while (system >> key)
        if (key == "btime" && system >> boot)
            break;
    if (ticks == 0 || boot == 0)
        return 0;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

[[noreturn]] void runAlone(char** command)
{
    ::execvp(command[0], command);
    std::perror(command[0]);
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[2], "--") != 0)
    {
        std::cerr << "usage: tarn_test_check <results folder> -- <command...>\n";
        return 2;
    }
    const std::filesystem::path results = argv[1];
    char** command = argv + 3;
    std::string name;
    for (char** a = command; *a != nullptr; ++a)
    {
        if (std::strcmp(*a, "--gtest_list_tests") == 0)
            runAlone(command);
        if (std::strncmp(*a, "--gtest_filter=", 15) == 0)
            name = *a + 15;
    }
    const double since = parentStart();
    std::error_code error;
    if (! name.empty() && since > 0 && std::filesystem::is_directory(results, error))
    {
        for (const auto& shard : std::filesystem::directory_iterator(results, error))
        {
            const auto file = shard.path() / "results.txt";
            struct stat info {};
            if (::stat(file.c_str(), &info) != 0
                || static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9 < since)
                continue;
            std::ifstream lines(file);
            for (std::string line; std::getline(lines, line);)
            {
                const auto a = line.find('\t');
                const auto b = line.rfind('\t');
                if (a == std::string::npos || b == a || line.compare(a + 1, b - a - 1, name) != 0)
                    continue;
                const std::string state = line.substr(0, a);
                std::cout << "[ RUN      ] " << name << " (recorded by " << shard.path().string() << ")\n";
                if (state == "PASS")
                {
                    std::cout << "[       OK ] " << name << "\n";
                    return 0;
                }
                if (state == "SKIP")
                {
                    std::cout << "[  SKIPPED ] " << name << "\n";
                    return 0;
                }
                std::ifstream messages(shard.path() / ("fail-" + line.substr(b + 1) + ".txt"));
                if (messages)
                    std::cout << messages.rdbuf();
                std::cout << "[  FAILED  ] " << name
                          << " (its shard's entry has the whole output; `ctest -R` on its name alone runs it in a process of its own)\n";
                return 1;
            }
        }
    }
    std::cout.flush();
    runAlone(command);
}
