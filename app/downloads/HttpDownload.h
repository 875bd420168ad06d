#pragma once

#include "base/Clock.h"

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
    // A transfer that brings fewer than this many bytes per second, averaged
    // over a window of this length, fails: a server cannot hold the one
    // download slot with a drip.
    static constexpr int64_t lowSpeedBytesPerSecond = 1024;
    static constexpr int lowSpeedWindowMs = 30000;

    struct Options
    {
        std::string url;
        std::string targetPath;   // made new; the caller decides what becomes of it
        std::string userAgent;
        int connectTimeoutMs = HttpDownload::connectTimeoutMs;
        int stallTimeoutMs = HttpDownload::stallTimeoutMs;
        int64_t lowSpeedBytesPerSecond = HttpDownload::lowSpeedBytesPerSecond;
        int lowSpeedWindowMs = HttpDownload::lowSpeedWindowMs;
        int64_t maximumBytes = 0; // 0: no bound; a larger announced length is refused before writing
        int deadlineMs = 0;       // 0: none; the whole transfer, connecting included
        // Tests only: an authority file trusted besides the system's.
        std::string extraAuthorityFile;
        // What the time-outs and the deadline are measured on: the slot's
        // clock; options made without one take the process's as it stands then.
        tarn::Clock* clock = &tarn::clock();
    };

    // How a transfer ended.
    enum class End
    {
        running,
        completed,      // the response arrived whole (whatever its status)
        cancelled,
        tooLarge,       // announced or sent more than maximumBytes
        writeFailed,    // the file could not be written (a full disk)
        stalled,        // no byte for stallTimeoutMs
        tooSlow,        // below the low-speed limit for a window
        pastDeadline,   // the deadline passed
        transferFailed  // the connection or the protocol failed
    };

    // Nothing when the transfer cannot be started (an address that is not
    // http or https, or a target that cannot be created); whyNot then says
    // why. Whatever is at the target path is removed first, a link without
    // following it.
    static std::unique_ptr<HttpDownload> start(Options options, HttpDownloadListener* listener,
                                               std::string* whyNot = nullptr);

    // Cancels a transfer still running.
    ~HttpDownload();
    HttpDownload(const HttpDownload&) = delete;
    HttpDownload& operator=(const HttpDownload&) = delete;

    // Ends the transfer at once (a stalled one included), waits for its
    // thread and removes the partial file. The listener is not told.
    void cancel();

    bool isFinished() const { return done.load(); }
    // Finished without success (also set before the listener is told). The
    // partial file is gone then.
    bool hadError() const { return failed.load(); }
    // The response's status code; 0 before one arrived.
    long statusCode() const { return status.load(); }
    // Once finished: how, and for an end other than completed, why, for the log.
    End end() const { return ended.load(); }
    const std::string& endText() const { return endReason; }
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
    std::atomic<End> ended { End::running };
    std::string endReason; // written by the transfer thread before done is set
    struct Transfer;
    std::unique_ptr<Transfer> transfer;
    std::thread thread;
};

} // namespace tarn::app
