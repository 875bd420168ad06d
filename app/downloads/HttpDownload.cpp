#include "app/downloads/HttpDownload.h"

#include "app/AppInfo.h"
#include "base/Clock.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace tarn::app
{

namespace
{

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

} // namespace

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
    bool writeFailed = false;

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

std::unique_ptr<HttpDownload> HttpDownload::start(Options options, HttpDownloadListener* listener)
{
    if (! schemeAllowed(options.url) || options.targetPath.empty())
        return nullptr;
    initialiseCurlOnce();

    std::unique_ptr<HttpDownload> download(new HttpDownload(std::move(options), listener));
    auto& t = *download->transfer;
    t.file = ::open(download->opts.targetPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    t.multi = curl_multi_init();
    t.easy = curl_easy_init();
    if (t.file < 0 || t.multi == nullptr || t.easy == nullptr)
    {
        download->transfer.reset();
        std::remove(download->opts.targetPath.c_str());
        return nullptr;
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
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openSocket);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, download.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t n, void* user) -> size_t {
        auto& d = *static_cast<HttpDownload*>(user);
        auto& tr = *d.transfer;
        tr.lastByteMs = tarn::nowMs();
        long code = 0;
        curl_easy_getinfo(tr.easy, CURLINFO_RESPONSE_CODE, &code);
        d.status.store(code);
        curl_off_t total = -1;
        curl_easy_getinfo(tr.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        if (d.listener != nullptr)
            d.listener->progress(d, tr.received, total);
        for (size_t done = 0; done < n;)
        {
            const ssize_t w = ::write(tr.file, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
            {
                tr.writeFailed = true;
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        tr.received += static_cast<int64_t>(n);
        return n;
    });
    curl_multi_add_handle(t.multi, e);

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
    t.lastByteMs = tarn::nowMs();
    CURLcode result = CURLE_OK;
    bool stalled = false;
    bool connected = false;

    for (;;)
    {
        int running = 0;
        curl_multi_perform(t.multi, &running);
        if (running == 0)
        {
            int queued = 0;
            while (CURLMsg* m = curl_multi_info_read(t.multi, &queued))
                if (m->msg == CURLMSG_DONE)
                    result = m->data.result;
            break;
        }
        if (cancelled.load())
            return;
        // Connecting is bounded by curl's own time-out; after that, a
        // server that sends nothing for too long fails the transfer.
        long code = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
        if (code != 0)
            status.store(code);
        curl_off_t connectTime = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        if ((connectTime > 0 || code != 0) && ! connected)
        {
            connected = true;
            if (t.received == 0)
                t.lastByteMs = tarn::nowMs();
        }
        if (connected && static_cast<int32_t>(tarn::nowMs() - t.lastByteMs) > opts.stallTimeoutMs)
        {
            stalled = true;
            break;
        }
        curl_multi_poll(t.multi, nullptr, 0, 100, nullptr);
    }
    if (cancelled.load())
        return;

    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    status.store(code);
    const bool closed = ::close(t.file) == 0;
    t.file = -1;
    const bool success = ! stalled && result == CURLE_OK && closed && ! t.writeFailed;
    failed.store(! success);
    if (listener != nullptr)
        listener->finished(*this, success);
    done.store(true);
}

void HttpDownload::cancel()
{
    if (! thread.joinable())
        return;
    cancelled.store(true);
    curl_multi_wakeup(transfer->multi);
    thread.join();
    if (! done.load())
    {
        transfer.reset();
        std::remove(opts.targetPath.c_str());
    }
}

} // namespace tarn::app
