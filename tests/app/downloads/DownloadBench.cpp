// Times the program's own SHA-256 of a file and its download of an address,
// for scripts/bench-downloads to set beside sha256sum and curl.
//   downloads_bench sha256 <file>
//   downloads_bench get <url> <target>
#include "app/library/FileDigest.h"
#include "app/downloads/HttpDownload.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace
{

// Listener that keeps only the outcome of the transfer; progress reports are ignored.
class Waiter final : public tarn::app::HttpDownloadListener
{
public:
    void progress(tarn::app::HttpDownload&, int64_t, int64_t) override {}
    void finished(tarn::app::HttpDownload&, bool ok) override { success = ok; }
    std::atomic<bool> success { false };
};

} // namespace

int main(int argc, char** argv)
{
    // The clock starts before either branch, so a get's time also covers building the options and
    // starting the transfer.
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    if (argc == 3 && std::strcmp(argv[1], "sha256") == 0)
    {
        ok = tarn::app::sha256OfFile(argv[2]).has_value();
    }
    else if (argc == 4 && std::strcmp(argv[1], "get") == 0)
    {
        Waiter w;
        tarn::app::HttpDownload::Options o;
        o.url = argv[2];
        o.targetPath = argv[3];
        o.userAgent = tarn::app::HttpDownload::userAgentFor("bench");
        auto d = tarn::app::HttpDownload::start(o, &w);
        // A null download, which start can return, skips the wait; polling every millisecond adds
        // at most about that much to the measured time.
        while (d != nullptr && ! d->isFinished())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A transfer that finishes with a 404 still fails here, since only status 200 counts.
        ok = d != nullptr && w.success.load() && d->statusCode() == 200;
    }
    else
    {
        std::fprintf(stderr, "usage: downloads_bench sha256 <file> | get <url> <target>\n");
        // Exit code 2 marks bad usage, apart from 1 for a failed run.
        return 2;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time is printed even when the run failed; only the exit code tells the two apart.
    std::printf("%.4f\n", seconds);
    return ok ? 0 : 1;
}
