#pragma once

#include "tests/common/HelperWait.h"
#include "tests/common/TempFolder.h"

#include <juce_core/juce_core.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarn::test
{

// A fresh folder under the system's temporary folder, removed afterwards.
class ScratchFolder
{
public:
    explicit ScratchFolder(const juce::String& prefix = "DownloadTest") : dir(uniqueTempFolder(prefix))
    {
        dir.createDirectory();
    }
    ~ScratchFolder() { dir.deleteRecursively(); }
    const juce::File& path() const { return dir; }
    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    juce::File write(const juce::String& name, const juce::String& text) const
    {
        auto f = file(name);
        f.getParentDirectory().createDirectory();
        f.replaceWithText(text, false, false, nullptr);
        return f;
    }

private:
    juce::File dir;
};

// Runs a program (no shell) and returns its exit status.
inline int run(const std::vector<std::string>& args, const juce::File& cwd = {})
{
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (cwd != juce::File())
        posix_spawn_file_actions_addchdir_np(&actions, cwd.getFullPathName().toRawUTF8());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The digest that the system's sha256sum gives a file (64 hexadecimal
// digits; empty when it failed).
inline juce::String sha256sumOf(const juce::File& file)
{
    ScratchFolder out("Sum");
    const auto script = out.write("sum.sh", "sha256sum \"$1\" | cut -c1-64 > \"$2\"\n");
    if (run({ "sh", script.getFullPathName().toStdString(), file.getFullPathName().toStdString(),
              out.file("sum").getFullPathName().toStdString() })
        != 0)
        return {};
    return out.file("sum").loadFileAsString().trim();
}

// Packs the named files of a folder into an archive with Info-ZIP zip.
inline bool zipFiles(const juce::File& archive, const juce::File& folder, const std::vector<std::string>& names)
{
    std::vector<std::string> args = { "zip", "-q", "-X", archive.getFullPathName().toStdString() };
    args.insert(args.end(), names.begin(), names.end());
    return run(args, folder) == 0;
}

inline bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The stock HTTP server of the system's Python (its http.server module),
// serving a folder on a free loopback port, with a handler of the test's
// own that records each request's path, query and User-Agent. With a
// certificate it speaks TLS.
class PythonHttpServer
{
public:
    explicit PythonHttpServer(const juce::File& root, const juce::File& certificate = {}, const juce::File& key = {})
        : work("PyServer")
    {
        const auto script = work.write("serve.py", R"PY(
import functools, http.server, ssl, sys
root, portfile, logfile = sys.argv[1], sys.argv[2], sys.argv[3]
cert = sys.argv[4] if len(sys.argv) > 5 else None
key = sys.argv[5] if len(sys.argv) > 5 else None
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        with open(logfile, "a") as f:
            f.write(self.path + "\t" + self.headers.get("User-Agent", "") + "\n")
        super().do_GET()
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Handler, directory=root))
if cert:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)PY");
        std::vector<std::string> args = { "python3", script.getFullPathName().toStdString(),
                                          root.getFullPathName().toStdString(),
                                          work.file("port").getFullPathName().toStdString(),
                                          work.file("requests").getFullPathName().toStdString() };
        if (certificate != juce::File())
        {
            args.push_back(certificate.getFullPathName().toStdString());
            args.push_back(key.getFullPathName().toStdString());
        }
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, argv.data(), environ) != 0)
        {
            pid = 0;
            ADD_FAILURE() << "could not start python3 for the test's HTTP server";
            return;
        }
        if (waitForHelper("the python3 http.server helper to listen and write its port", kHelperStartBoundMs,
                          [this] { return work.file("port").existsAsFile(); }, pid))
            port = work.file("port").loadFileAsString().getIntValue();
    }

    ~PythonHttpServer()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }

    std::string base(bool tls = false) const
    {
        return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/";
    }

    // "path?query<TAB>user agent" per request, in order.
    juce::StringArray requests() const
    {
        juce::StringArray lines;
        lines.addLines(work.file("requests").loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    int port = 0;

private:
    ScratchFolder work;
    pid_t pid = 0;
};

// A loopback server of our own for what a stock server does not do: it
// answers every connection with the given header, then the given body
// bytes, then either closes (a cut body) or holds the connection open
// without sending more (a stall) until it is destroyed.
class MisbehavingServer
{
public:
    MisbehavingServer(std::string header, std::string body, bool stall)
        : head(std::move(header)), bodyBytes(std::move(body)), holdOpen(stall)
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 4);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] { serve(); });
    }

    ~MisbehavingServer()
    {
        stopping.store(true);
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

    // A port on which nothing listens.
    static int closedPort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        return ntohs(a.sin_port);
    }

    int port = 0;

private:
    void serve()
    {
        while (! stopping.load())
        {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            char request[4096];
            (void)::recv(c, request, sizeof request, 0);
            const std::string reply = head + bodyBytes;
            (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            // Holds the connection until the client gives up on it.
            while (holdOpen && ! stopping.load())
            {
                pollfd p { c, POLLIN, 0 };
                if (::poll(&p, 1, 10) > 0 && ::recv(c, request, sizeof request, MSG_DONTWAIT) <= 0)
                    break;
            }
            ::close(c);
        }
    }

    std::string head, bodyBytes;
    bool holdOpen;
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

} // namespace tarn::test
