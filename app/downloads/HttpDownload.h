#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tarn::app
{

class HttpDownload;

// Told on the download thread how the transfer goes: before each block
// written (total -1 while the server has not told the length), and once at
// the end (not when the download is cancelled).
class HttpDownloadListener
{
public:
    virtual ~HttpDownloadListener() = default;
    virtual void progress(HttpDownload& download, int64_t bytesDownloaded, int64_t totalLength) = 0;
    virtual void finished(HttpDownload& download, bool success) = 0;
};

// The shown progress of a transfer: bytes / total, or -1 (busy) when the
// total is unknown or zero.
double progressFraction(int64_t bytesDownloaded, int64_t totalLength);

// One GET into a file, on a thread of its own, so that nothing of it
// (connecting included) waits on the caller's thread. HTTPS always verifies
// the server's certificate and name; plain http only when the address says so.
class HttpDownload
{
public:
    static constexpr int connectTimeoutMs = 15000;
    static constexpr int stallTimeoutMs = 30000; // no byte for this long fails the transfer

    struct Options
    {
        std::string url;
        std::string targetPath;   // written from empty; the caller decides what becomes of it
        std::string userAgent;
        int connectTimeoutMs = HttpDownload::connectTimeoutMs;
        int stallTimeoutMs = HttpDownload::stallTimeoutMs;
        // Tests only: an authority file trusted besides the system's.
        std::string extraAuthorityFile;
    };

    // Nothing when the transfer cannot be started (an address that is not
    // http or https, or a target that cannot be created).
    static std::unique_ptr<HttpDownload> start(Options options, HttpDownloadListener* listener);

    // Cancels a transfer still running.
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // Ends the transfer at once (a stalled one included), waits for its
    // thread and removes the partial file. The listener is not told.
    void cancel();

    bool isFinished() const { return done.load(); }
    // Finished without success (also set before the listener is told).
    bool hadError() const { return failed.load(); }
    // The response's status code; 0 before one arrived.
    long statusCode() const { return status.load(); }
    const std::string& targetPath() const { return opts.targetPath; }
    const std::string& url() const { return opts.url; }

    // The User-Agent every request of this program sends.
    static std::string userAgentFor(const std::string& operatingSystemText);

private:
    HttpDownload(Options options, HttpDownloadListener* listener);
    void run();

    Options opts;
    HttpDownloadListener* listener;
    std::atomic<bool> cancelled { false };
    std::atomic<bool> done { false };
    std::atomic<bool> failed { false };
    std::atomic<long> status { 0 };
    struct Transfer;
    std::unique_ptr<Transfer> transfer;
    std::thread thread;
};

} // namespace tarn::app
