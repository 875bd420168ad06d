/*
 * Runs one HTTP or HTTPS GET into a newly created file on a thread of its own, driving a curl
 * multi handle in a polling loop. start checks the address and target, creates the file
 * exclusively, sets up the easy handle with a write callback that enforces the byte bound and
 * writes every block, then starts run on the thread. run watches the deadline, the low-speed
 * window and the stall time-out, keeps the first cause of failure in Transfer, removes the file on
 * failure and tells the listener. cancel sets the flag, wakes curl and joins; if run left early,
 * cancel releases the transfer and removes the file itself.
 */
#include "app/downloads/HttpDownload.h"

#include "app/AppInfo.h"
#include "base/Clock.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tarn::app
{

namespace
{

// curl_global_init must run once before any handle is made; call_once keeps two first starts on
// different threads from both calling it.
void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool schemeAllowed(const std::string& url)
{
    return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0;
}

// Sockets are close-on-exec: a started update must not inherit them.
curl_socket_t openSocket(void*, curlsocktype, struct curl_sockaddr* address)
{
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string bytesText(int64_t n)
{
    return std::to_string(n) + " bytes";
}

} // namespace

// For example, 512 of 2048 bytes gives 0.25; a total of 0 or -1 gives -1, so there is never a
// division by zero.
double progressFraction(int64_t bytesDownloaded, int64_t totalLength)
{
    if (totalLength <= 0)
        return -1.0;
    return static_cast<double>(bytesDownloaded) / static_cast<double>(totalLength);
}

std::string HttpDownload::userAgentFor(const std::string& operatingSystemText)
{
    return std::string(applicationName) + "/" + applicationVersion + " (" + operatingSystemText + ")";
}

struct HttpDownload::Transfer
{
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    int file = -1;
    int64_t received = 0;
    uint32_t lastByteMs = 0;
    // The first cause found wins: curl's own error after a refused write
    // only repeats it.
    End cause = End::running;
    std::string reason;

    // Later calls are ignored, so a cause recorded by the write callback survives curl's generic
    // write error and the close check in run.
    void fail(End why, std::string text)
    {
        if (cause != End::running)
            return;
        cause = why;
        reason = std::move(text);
    }

    // The easy handle leaves the multi handle before either is cleaned up; the file is closed here
    // only while it is still open, since run sets it to -1 after closing.
    ~Transfer()
    {
        if (multi != nullptr && easy != nullptr)
            curl_multi_remove_handle(multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup(easy);
        if (multi != nullptr)
            curl_multi_cleanup(multi);
        if (file >= 0)
            ::close(file);
    }
};

std::unique_ptr<HttpDownload> HttpDownload::start(Options options, HttpDownloadListener* listener, std::string* whyNot)
{
    const auto refuse = [whyNot](std::string why) -> std::unique_ptr<HttpDownload> {
        if (whyNot != nullptr)
            *whyNot = std::move(why);
        return nullptr;
    };
    if (! schemeAllowed(options.url))
        return refuse("not an http or https address");
    if (options.targetPath.empty())
        return refuse("no target file");
    initialiseCurlOnce();

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<HttpDownload> download(new HttpDownload(std::move(options), listener));
    auto& t = *download->transfer;
    const char* target = download->opts.targetPath.c_str();
    // Made new: whatever was at the name goes first (a planted link is
    // removed, never written through), and nothing can take its place unseen.
    if (::unlink(target) != 0 && errno != ENOENT)
        return refuse("cannot create [" + download->opts.targetPath + "]: " + std::strerror(errno));
    // O_EXCL makes the open fail if anything reappeared at the name after the unlink, and
    // O_NOFOLLOW refuses a link there.
    t.file = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (t.file < 0)
        return refuse("cannot create [" + download->opts.targetPath + "]: " + std::strerror(errno));
    t.multi = curl_multi_init();
    t.easy = curl_easy_init();
    if (t.multi == nullptr || t.easy == nullptr)
    {
        // Resetting the transfer closes the file and frees whichever handle was made, before the
        // created file is removed.
        download->transfer.reset();
        std::remove(target);
        return refuse("the transfer library failed");
    }

    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_URL, download->opts.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_USERAGENT, download->opts.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (! download->opts.extraAuthorityFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, download->opts.extraAuthorityFile.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(download->opts.connectTimeoutMs));
    // A larger announced length is refused as soon as the headers are in.
    if (download->opts.maximumBytes > 0)
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(download->opts.maximumBytes));
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    // The callback receives the HttpDownload itself; its address stays fixed because the returned
    // unique_ptr owns it on the heap.
    curl_easy_setopt(e, CURLOPT_WRITEDATA, download.get());
    // The unary plus turns the captureless lambda into the plain function pointer that curl's
    // variadic setopt needs. Returning anything but n makes curl end the transfer with a write
    // error.
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto& d = *static_cast<HttpDownload*>(user);
        auto& tr = *d.transfer;
        tr.lastByteMs = d.opts.clock->nowMs();
        long code = 0;
        curl_easy_getinfo(tr.easy, CURLINFO_RESPONSE_CODE, &code);
        d.status.store(code);
        curl_off_t total = -1;
        curl_easy_getinfo(tr.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // Checked here too, against what really arrives: a body without a
        // length, or longer than it said, ends at the bound.
        const int64_t bound = d.opts.maximumBytes;
        // For example, with a 64 MB bound and 10 bytes short of it received, a 16-byte block
        // exceeds it, so the transfer fails before that block is written.
        if (bound > 0 && (total > bound || tr.received + static_cast<int64_t>(n) > bound))
        {
            tr.fail(End::tooLarge, "too large: more than " + bytesText(bound));
            return 0;
        }
        if (d.listener != nullptr)
            d.listener->progress(d, tr.received, total);
        for (size_t done = 0; done < n;)
        {
            // Loops over short writes and retries on EINTR; a write of 0 bytes is reported as
            // ENOSPC.
            const ssize_t w = ::write(tr.file, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                tr.fail(End::writeFailed, "cannot write [" + d.opts.targetPath + "]: " + std::strerror(w < 0 ? errno : ENOSPC));
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        tr.received += static_cast<int64_t>(n);
        return n;
    });
    curl_multi_add_handle(t.multi, e);

    // The thread holds only the raw pointer; the destructor calls cancel, which joins before the
    // object goes.
    download->thread = std::thread([d = download.get()] { d->run(); });
    return download;
}

HttpDownload::HttpDownload(Options options, HttpDownloadListener* l)
    : opts(std::move(options)), listener(l), transfer(std::make_unique<Transfer>())
{
}

HttpDownload::~HttpDownload()
{
    cancel();
}

void HttpDownload::run()
{
    auto& t = *transfer;
    tarn::Clock& time = *opts.clock;
    const uint32_t startMs = time.nowMs();
    t.lastByteMs = startMs;
    uint32_t windowStartMs = startMs;
    int64_t windowStartBytes = 0;
    CURLcode result = CURLE_OK;
    bool connected = false;
    // For example, 1024 bytes per second over 30000 ms gives 30720 bytes that each window must
    // bring.
    const int64_t windowMinimum = opts.lowSpeedBytesPerSecond * opts.lowSpeedWindowMs / 1000;

    for (;;)
    {
        int running = 0;
        curl_multi_perform(t.multi, &running);
        // No running transfer: curl has ended it, and its result comes from the done message.
        if (running == 0)
        {
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(t.multi, &queued))
                if (m->msg == CURLMSG_DONE)
                    result = m->data.result;
            break;
        }
        // A cancelled run touches neither the file nor the listener; cancel does the cleanup after
        // joining.
        if (cancelled.load())
            return;
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code != 0)
            status.store(code);

        const uint32_t now = time.nowMs();
        // Casting the unsigned difference to int32_t keeps elapsed times right across a wrap of
        // the millisecond counter.
        if (opts.deadlineMs > 0 && static_cast<int32_t>(now - startMs) > opts.deadlineMs)
        {
            t.fail(End::pastDeadline, "took longer than " + std::to_string(opts.deadlineMs / 1000) + " s");
            break;
        }
        // Connecting is bounded by curl's own time-out; after that, a
        // server that sends too little for too long fails the transfer.
        curl_off_t connectTime = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        // The speed window and the stall clock start only once a connection time or a status is
        // seen, so a slow connect is left to curl's connect time-out.
        if ((connectTime > 0 || code != 0) && ! connected)
        {
            connected = true;
            windowStartMs = now;
            windowStartBytes = t.received;
            // With nothing received yet, the time spent connecting would otherwise count toward
            // the stall.
            if (t.received == 0)
                t.lastByteMs = now;
        }
        if (connected && opts.lowSpeedWindowMs > 0 && static_cast<int32_t>(now - windowStartMs) >= opts.lowSpeedWindowMs)
        {
            if (t.received - windowStartBytes < windowMinimum)
            {
                t.fail(End::tooSlow, "too slow: fewer than " + bytesText(windowMinimum) + " in "
                                         + std::to_string(opts.lowSpeedWindowMs / 1000) + " s");
                break;
            }
            windowStartMs = now;
            windowStartBytes = t.received;
        }
        if (connected && static_cast<int32_t>(now - t.lastByteMs) > opts.stallTimeoutMs)
        {
            t.fail(End::stalled, "no data for " + std::to_string(opts.stallTimeoutMs / 1000) + " s");
            break;
        }
        // Waits up to 100 ms for activity; curl_multi_wakeup in cancel ends the wait early.
        curl_multi_poll(t.multi, nullptr, 0, 100, nullptr);
    }
    if (cancelled.load())
        return;

    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    status.store(code);
    // A failed close can report a write error that no earlier write showed, so it fails the
    // transfer too.
    if (::close(t.file) != 0)
        t.fail(End::writeFailed, "cannot write [" + opts.targetPath + "]: " + std::strerror(errno));
    t.file = -1;
    // CURLE_FILESIZE_EXCEEDED comes from the CURLOPT_MAXFILESIZE_LARGE bound on an announced
    // length.
    if (result == CURLE_FILESIZE_EXCEEDED)
        t.fail(End::tooLarge, "too large: the server announced more than " + bytesText(opts.maximumBytes));
    else if (result != CURLE_OK)
        t.fail(End::transferFailed, curl_easy_strerror(result));
    const bool success = t.cause == End::running;
    if (success)
        t.cause = End::completed;
    else
        std::remove(opts.targetPath.c_str()); // no partial file stays behind
    // endReason is written before ended and done are stored, so a reader that sees done also sees
    // the reason.
    endReason = t.reason;
    ended.store(t.cause);
    failed.store(! success);
    if (listener != nullptr)
        listener->finished(*this, success);
    // Set last, after the listener returns, so isFinished never reports true while finished is
    // still running.
    done.store(true);
}

void HttpDownload::cancel()
{
    // Not joinable: never started or already cancelled, so a second cancel or the destructor after
    // cancel does nothing.
    if (! thread.joinable())
        return;
    cancelled.store(true);
    curl_multi_wakeup(transfer->multi);
    thread.join();
    // done is unset only when run returned on the cancelled flag; the file is then still open and
    // is closed with the handles before being removed.
    if (! done.load())
    {
        ended.store(End::cancelled);
        transfer.reset();
        std::remove(opts.targetPath.c_str());
    }
}

} // namespace tarn::app
