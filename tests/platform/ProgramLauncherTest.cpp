#include "platform/update/ProgramLauncher.h"
#include "tests/common/HelperWait.h"
#include "tests/common/TempFolder.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace
{

// A folder with a program that writes what each descriptor it was started
// with refers to, and two files this process holds open: one through the
// framework's stream (as the log is written), one opened without
// close-on-exec.
struct Rig
{
    Rig()
    {
        dir = tarn::test::uniqueTempFolder("tarn-fds");
        dir.createDirectory();
        held = dir.getChildFile("held.log");
        plain = dir.getChildFile("plain.bin");
        plain.create();
    }
    ~Rig() { dir.deleteRecursively(); }

    juce::File lister(const juce::String& name) const
    {
        const juce::File out = dir.getChildFile(name + ".txt");
        const juce::File script = dir.getChildFile(name);
        script.replaceWithText("#!/bin/sh\nls -l /proc/self/fd/ > '" + out.getFullPathName() + ".part'\nmv '"
                               + out.getFullPathName() + ".part' '" + out.getFullPathName() + "'\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        return script;
    }

    // What the child listed; the child is not waited for, so its list is.
    static juce::String listed(const juce::File& script)
    {
        const juce::File out = script.getSiblingFile(script.getFileName() + ".txt");
        tarn::test::waitForHelper("the launched child to list its descriptors in " + out.getFileName().toStdString(),
                                  tarn::test::kHelperStartBoundMs, [&] { return out.existsAsFile(); });
        return out.loadFileAsString();
    }

    juce::File dir, held, plain;
};

} // namespace

// The self-update's child gets the standard streams only: neither a file the
// framework's streams hold open nor one opened without close-on-exec.
TEST(SpawnLauncher, TheChildInheritsNoFileOfThisProcess)
{
    Rig rig;
    juce::FileOutputStream log(rig.held);
    ASSERT_TRUE(log.openedOk());
    const int plainFd = ::open(rig.plain.getFullPathName().toRawUTF8(), O_RDONLY); // no O_CLOEXEC
    ASSERT_GE(plainFd, 3);

    // Started without the launcher's close step, the child lists both: the
    // check sees a leak when there is one.
    const juce::File control = rig.lister("control");
    std::string controlPath = control.getFullPathName().toStdString();
    char* controlArgv[] = {controlPath.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, controlPath.c_str(), nullptr, nullptr, controlArgv, environ), 0);
    const juce::String leaked = Rig::listed(control);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(leaked.contains(rig.plain.getFullPathName())) << leaked;
    EXPECT_TRUE(leaked.contains(rig.held.getFullPathName())) << leaked;

    const juce::File update = rig.lister("update");
    tarn::update::SpawnLauncher launcher;
    ASSERT_TRUE(launcher.launch(update.getFullPathName().toStdString()));
    const juce::String seen = Rig::listed(update);
    ::close(plainFd);

    ASSERT_TRUE(seen.contains(" 0 -> ") && seen.contains(" 2 -> ")) << seen;
    EXPECT_FALSE(seen.contains(rig.plain.getFullPathName())) << seen;
    EXPECT_FALSE(seen.contains(rig.held.getFullPathName())) << seen;
}
