#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace tarn::test
{

// Runs body in a child process of its own (gtest's thread-safe death-test
// style: the test program started again for this one test), for a test
// that must change what the whole process shares, such as its environment:
// the test process itself, with its threads, is never changed. A failure
// in the child ends it with exit code 1, which fails the test.
inline void inChildProcess(const std::function<void()>& body)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
        body();
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

} // namespace tarn::test
