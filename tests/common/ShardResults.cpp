// With TARN_TEST_RESULTS set (a shard of a checking tree, see
// tests/CMakeLists.txt), each test's outcome is written as it ends, one
// line each ("PASS|FAIL|SKIP<TAB>Suite.Test<TAB>n"), a failure's messages
// in fail-n.txt beside it; the test's own ctest entry then reports it
// (tests/common/TestCheck.cpp). Each line is written whole as its test
// ends, so a crash leaves the tests before it recorded and the rest not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

class ShardResults final : public testing::EmptyTestEventListener
{
public:
    explicit ShardResults(std::string folder) : dir(std::move(folder))
    {
        std::filesystem::create_directories(dir);
        std::ofstream(dir + "/results.txt", std::ios::trunc);
    }

    void OnTestEnd(const testing::TestInfo& info) override
    {
        const auto* result = info.result();
        const char* state = result->Failed() ? "FAIL" : result->Skipped() ? "SKIP" : "PASS";
        if (result->Failed())
        {
            std::ofstream messages(dir + "/fail-" + std::to_string(count) + ".txt", std::ios::trunc);
            for (int i = 0; i < result->total_part_count(); ++i)
            {
                const auto& part = result->GetTestPartResult(i);
                if (part.failed())
                    messages << (part.file_name() != nullptr ? part.file_name() : "") << ":" << part.line_number()
                             << ": Failure\n" << part.message() << "\n\n";
            }
        }
        std::ofstream lines(dir + "/results.txt", std::ios::app);
        lines << state << '\t' << info.test_suite_name() << '.' << info.name() << '\t' << count++ << '\n';
    }

private:
    std::string dir;
    int count = 0;
};

const bool registered = [] {
    const char* folder = std::getenv("TARN_TEST_RESULTS");
    if (folder != nullptr && folder[0] != '\0')
        testing::UnitTest::GetInstance()->listeners().Append(new ShardResults(folder));
    return true;
}();

} // namespace
