#pragma once

// Waits for a helper process that a test starts (a server, the program
// under test, a launched child) to get somewhere. The bound is stated by
// the caller and generous for a loaded two-core machine; when it passes, or
// the helper ends first, the failure says what was waited for, how long, and
// how the helper ended.

#include <gtest/gtest.h>

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tarn::test
{

// What a helper start-up may take on a loaded two-core machine.
constexpr int kHelperStartBoundMs = 60000;

// True once ready() holds. A pid of a child of ours (0: none) is watched:
// a helper that ended cannot get ready, so the wait stops there. The child
// is not reaped, so its owner still can.
inline bool waitForHelper(const std::string& what, int boundMs, const std::function<bool()>& ready, pid_t pid = 0)
{
    const auto began = std::chrono::steady_clock::now();
    const auto end = began + std::chrono::milliseconds(boundMs);
    for (;;)
    {
        if (ready())
            return true;
        if (pid > 0)
        {
            siginfo_t info {};
            if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            {
                ADD_FAILURE() << "gave up waiting for " << what << ": the helper (pid " << pid << ") ended first, "
                              << (info.si_code == CLD_EXITED ? "with exit status " : "by signal ") << info.si_status;
                return false;
            }
        }
        if (std::chrono::steady_clock::now() >= end)
        {
            ADD_FAILURE() << "gave up waiting for " << what << " after " << boundMs << " ms";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace tarn::test
