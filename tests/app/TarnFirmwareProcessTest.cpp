// Starts the real program on the test display with a home folder of its own.
#include "tests/app/TestHome.h"

#include "tests/common/HelperWait.h"
#include "tests/common/TempFolder.h"
#include "tests/app/downloads/DownloadTestSupport.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace
{

using namespace std::chrono_literals;

std::string output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        pclose(p);
    }
    return out;
}

// The program's environment: ours, with HOME redirected, a French locale and
// the download server at base.
std::vector<std::string> childEnvironment(const juce::File& home, const std::string& base)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string s(*e);
        for (const char* drop : {"HOME=", "XDG_STATE_HOME=", "XDG_CONFIG_HOME=", "LC_ALL=", "LC_MESSAGES=", "LANG=", "LANGUAGE=",
                                 "TARN_FIRMWARE_BASE_ADDRESS="})
            if (s.rfind(drop, 0) == 0)
                goto skip;
        env.push_back(s);
    skip:;
    }
    env.push_back("HOME=" + home.getFullPathName().toStdString());
    env.push_back("LANG=fr_FR.UTF-8");
    env.push_back("TARN_FIRMWARE_BASE_ADDRESS=" + base);
    return env;
}

// The program's single-instance lock: a file in /var/tmp (the framework's
// lock folder), held by any TarnFirmware that runs on this machine.
constexpr const char* kLockFolder = "/var/tmp";
constexpr const char* kLockFile = "/var/tmp/juceAppLock_TarnFirmware";

// The programs under test get a /var/tmp of their own, so no other
// TarnFirmware's lock can make them quit at once: this thread (the one that
// starts them, and they inherit it) moves into a mount namespace of its own
// with an empty tmpfs there. Empty when done, else why it could not be.
std::string makePrivateLockFolder()
{
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making the mounts private: ") + std::strerror(errno);
    if (::mount("tmpfs", kLockFolder, "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        return std::string("mounting a tmpfs on /var/tmp: ") + std::strerror(errno);
    return {};
}

// Without a namespace the shared lock must be free; otherwise the holder is named.
std::string lockHolder()
{
    const int fd = ::open(kLockFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    std::string holder;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK)
    {
        std::ifstream cmdline("/proc/" + std::to_string(probe.l_pid) + "/cmdline");
        std::string command;
        std::getline(cmdline, command, '\0');
        holder = "process " + std::to_string(probe.l_pid) + " (" + (command.empty() ? "?" : command) + ")";
    }
    ::close(fd);
    return holder;
}

int windowWidth(const std::string& window);

class Program
{
public:
    Program(const juce::File& home, const std::vector<std::string>& args,
            const std::string& base = tarn::test::TestHome::refusedBaseAddress)
    {
        std::vector<std::string> argStore{TARN_FIRMWARE_EXECUTABLE};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        auto envStore = childEnvironment(home, base);
        std::vector<char*> envp;
        for (auto& e : envStore)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        if (posix_spawn(&pid, TARN_FIRMWARE_EXECUTABLE, nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
    }

    ~Program()
    {
        if (pid > 0 && ! exitStatus)
        {
            kill(pid, SIGKILL); // only a test run gone wrong gets here
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit code once the program has ended within the time.
    std::optional<int> waitForExit(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (! exitStatus && std::chrono::steady_clock::now() < end)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                std::this_thread::sleep_for(50ms);
        }
        return exitStatus;
    }

    bool running() { return ! waitForExit(0ms).has_value(); }

    // The program's top-level windows with the application's title.
    std::vector<std::string> windows() const
    {
        juce::StringArray ids;
        ids.addLines(output("xdotool search --all --pid " + std::to_string(pid) + " --name '^TarnFirmware 1\\.0\\.8$' 2>/dev/null"));
        ids.removeEmptyStrings();
        std::vector<std::string> result;
        for (const auto& id : ids)
            result.push_back(id.trim().toStdString());
        return result;
    }

    // The program's one window once it has settled: a slow start may show a
    // window that is replaced before the last one is placed, so the same
    // single window must be seen, with a size, on two looks a second apart.
    std::optional<std::string> waitForWindow(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string seen;
        while (std::chrono::steady_clock::now() < end && running())
        {
            const auto w = windows();
            const bool placed = w.size() == 1 && windowWidth(w.front()) > 0;
            if (placed && w.front() == seen)
                return seen;
            seen = placed ? w.front() : std::string();
            std::this_thread::sleep_for(placed ? 1000ms : 100ms);
        }
        return std::nullopt;
    }

    pid_t pid = -1;

private:
    std::optional<int> exitStatus;
};

std::string geometry(const std::string& window)
{
    juce::StringArray lines;
    lines.addLines(output("xwininfo -id " + window + " 2>/dev/null"));
    juce::String g;
    for (const auto& l : lines)
        if (l.contains("Width:") || l.contains("Height:") || l.contains("Absolute upper-left"))
            g << l.trim() << ";";
    return g.toStdString();
}

int widthOf(const std::string& g)
{
    return juce::String(g).fromFirstOccurrenceOf("Width:", false, false).getIntValue();
}

int windowWidth(const std::string& window) { return widthOf(geometry(window)); }

juce::StringArray logLines(const juce::File& log) { return tarn::test::logLinesOf(log); }

int countContaining(const juce::StringArray& lines, const juce::String& text)
{
    int n = 0;
    for (const auto& l : lines)
        n += l.contains(text) ? 1 : 0;
    return n;
}

class TarnFirmwareProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* d = std::getenv("DISPLAY");
        if (d == nullptr || d[0] == '\0')
            GTEST_SKIP() << "no DISPLAY";
        static const std::string noNamespace = makePrivateLockFolder();
        if (! noNamespace.empty())
        {
            const std::string holder = lockHolder();
            ASSERT_TRUE(holder.empty()) << "the single-instance lock " << kLockFile << " is held by " << holder
                                        << ", and no private " << kLockFolder << " could be made ("
                                        << noNamespace << "): the program under test would quit at once";
        }
        home = tarn::test::uniqueTempFolder("TarnProcessHome");
        ASSERT_TRUE(home.createDirectory());
        log = home.getChildFile(".local/state/Tarn/TarnFirmware.log");
    }
    void TearDown() override { home.deleteRecursively(); }

    juce::File home, log;
};

TEST_F(TarnFirmwareProcess, StartsOnceWritesItsLogAndQuitsOnItsKey)
{
    Program first(home, {"PROM1", "SN=1A17051234"});
    ASSERT_GT(first.pid, 0);
    const auto window = first.waitForWindow(30s);
    ASSERT_TRUE(window.has_value()) << "no window appeared within 30 s (the program " << (first.running() ? "still runs" : "ended") << ")";
    const std::string placed = geometry(*window);
    EXPECT_GE(widthOf(placed), 1024) << placed;

    // The header entry and the system information.
    ASSERT_TRUE(log.existsAsFile());
    const auto lines = logLines(log);
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[1], juce::String::repeatedString("*", 58));
    EXPECT_TRUE(lines[2].startsWith("TarnFirmware 1.0.8 Build date: ")) << lines[2];
    EXPECT_TRUE(lines[3].startsWith("Log started: ")) << lines[3];
    EXPECT_TRUE(lines[4].contains(" Operating system: ")) << lines[4];
    EXPECT_TRUE(lines[4].contains("\nUser Language: fr\nUser Region: FR\n")) << lines[4];
    EXPECT_TRUE(lines[4].contains("\nCurrent executable file: " + juce::String(TARN_FIRMWARE_EXECUTABLE) + "\n"));

    // A second start ends at once, shows nothing and leaves the first alone.
    {
        Program second(home, {});
        const auto code = second.waitForExit(30s);
        ASSERT_TRUE(code.has_value()) << "the second instance kept running for 30 s";
        EXPECT_EQ(*code, 0);
        EXPECT_TRUE(second.windows().empty());
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.windows(), std::vector<std::string>{*window});
    EXPECT_EQ(geometry(*window), placed);
    EXPECT_EQ(countContaining(logLines(log), "Log started: "), 1);

    // The quit key on the focused window, once the first tick's scan has
    // ended (its thread would log after the key). The scan says only when
    // it starts, so a pause stands for its end; the next scan is 15 s away.
    ASSERT_TRUE(tarn::test::waitForHelper("the program's first tick to start its scan", 30000,
        [&] { return countContaining(logLines(log), "scanForRemoteDevices") >= 1; }, first.pid));
    std::this_thread::sleep_for(2s);
    output("xdotool windowfocus --sync " + *window + " 2>/dev/null");
    output("xdotool key --clearmodifiers ctrl+q 2>/dev/null");
    const auto code = first.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << "did not quit within 30 s of its quit key";
    EXPECT_EQ(*code, 0);

    const auto after = logLines(log);
    ASSERT_GE(after.size(), 2);
    EXPECT_TRUE(after[after.size() - 2].endsWith(" Close Button Pressed")) << after[after.size() - 2];
    EXPECT_TRUE(after[after.size() - 1].endsWith(" Application Closed")) << after[after.size() - 1];
}

// An unattended run on a computer without a device: once the scans and the
// catalogue request are over, nothing needs a job, and the program ends by
// itself with exit code 0.
TEST_F(TarnFirmwareProcess, UnattendedRunWithoutADeviceEndsByItselfWithZero)
{
    Program program(home, {"AUTOUPDATE"});
    ASSERT_GT(program.pid, 0);
    const auto code = program.waitForExit(60s);
    ASSERT_TRUE(code.has_value()) << "the unattended run did not end by itself";
    EXPECT_EQ(*code, 0);
    const auto lines = logLines(log);
    EXPECT_EQ(countContaining(lines, " AUTOUPDATE: no device needs programming.  Closing application."), 1);
    ASSERT_GE(lines.size(), 1);
    EXPECT_TRUE(lines[lines.size() - 1].endsWith(" Application Closed")) << lines[lines.size() - 1];
}

// A stalled server must never hold the user: the quit key during the
// catalogue download ends the program at once, with exit code 0, and the
// partial file goes.
TEST_F(TarnFirmwareProcess, QuitDuringAStalledDownloadQuitsAtOnce)
{
    tarn::test::MisbehavingServer stalling("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "<?xml", true);
    Program program(home, {}, stalling.base());
    ASSERT_GT(program.pid, 0);
    const auto window = program.waitForWindow(30s);
    ASSERT_TRUE(window.has_value()) << "no window appeared within 30 s (the program " << (program.running() ? "still runs" : "ended") << ")";
    const juce::File partial = home.getChildFile(".config/Tarn/TarnFirmware.xml.download");
    ASSERT_TRUE(tarn::test::waitForHelper("the program to start writing the catalogue download", 30000,
        [&] { return partial.getSize() > 0; }, program.pid));
    // The key goes in once the first tick's scan has ended, as above.
    ASSERT_TRUE(tarn::test::waitForHelper("the program's first tick to start its scan", 30000,
        [&] { return countContaining(logLines(log), "scanForRemoteDevices") >= 1; }, program.pid));
    std::this_thread::sleep_for(2s);

    output("xdotool windowfocus --sync " + *window + " 2>/dev/null");
    const auto before = std::chrono::steady_clock::now();
    output("xdotool key --clearmodifiers ctrl+q 2>/dev/null");
    const auto code = program.waitForExit(30s);
    ASSERT_TRUE(code.has_value()) << "did not quit within 30 s of its quit key during the download";
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(partial.exists());
    const auto lines = logLines(log);
    EXPECT_EQ(countContaining(lines, " Close Button Pressed"), 1);
    EXPECT_EQ(countContaining(lines, " Download of the catalogue cancelled."), 1);
}

} // namespace
