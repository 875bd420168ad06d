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
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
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
// certificate it speaks TLS. It dies with the thread that started it (a
// parent-death signal): a test that crashes leaves no server behind holding
// ctest's output until the time-out.
class PythonHttpServer
{
public:
    explicit PythonHttpServer(const juce::File& root, const juce::File& certificate = {}, const juce::File& key = {})
        : work("PyServer")
    {
        const auto script = work.write("serve.py", R"PY(
import ctypes, functools, http.server, os, signal, ssl, sys
# PR_SET_PDEATHSIG: killed when the test goes; a test already gone is not waited for.
ctypes.CDLL(None).prctl(1, signal.SIGKILL)
if os.getppid() != int(sys.argv[4]):
    sys.exit(1)
root, portfile, logfile = sys.argv[1], sys.argv[2], sys.argv[3]
cert = sys.argv[5] if len(sys.argv) > 6 else None
key = sys.argv[6] if len(sys.argv) > 6 else None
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
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)PY");
        std::vector<std::string> args = { "python3", script.getFullPathName().toStdString(),
                                          root.getFullPathName().toStdString(),
                                          work.file("port").getFullPathName().toStdString(),
                                          work.file("requests").getFullPathName().toStdString(),
                                          std::to_string(::getpid()) };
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
    // The server's own files (its script, port and request log), and its process.
    const juce::File& folder() const { return work.path(); }
    pid_t processId() const { return pid; }

private:
    ScratchFolder work;
    pid_t pid = 0;
};

// A TCP socket bound to a free loopback port (the port is set).
inline int loopbackSocket(int& port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return s;
}

// A loopback server on a free port whose thread of its own accepts each
// connection, reads the request and hands the connection to answer, then
// closes it. A server of the tests' own holds one as its last member, so the
// thread has ended before anything answer uses is destroyed.
class LoopbackServer
{
public:
    explicit LoopbackServer(std::function<void(int connection)> answerConnection)
        : answer(std::move(answerConnection))
    {
        listener = loopbackSocket(port);
        ::listen(listener, 4);
        thread = std::thread([this] { serve(); });
    }

    ~LoopbackServer()
    {
        stopping.store(true);
        ::shutdown(listener, SHUT_RDWR);
        thread.join();
        ::close(listener);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }
    bool stopped() const { return stopping.load(); }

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
            answer(c);
            ::close(c);
        }
    }

    std::function<void(int connection)> answer;
    int listener = -1;
    std::atomic<bool> stopping { false };
    std::thread thread;
};

// True when the client has closed the connection (or sent more), waiting up
// to ms for it.
inline bool clientLeft(int connection, int ms)
{
    char scratch[4096];
    pollfd p { connection, POLLIN, 0 };
    return ::poll(&p, 1, ms) > 0 && ::recv(connection, scratch, sizeof scratch, MSG_DONTWAIT) <= 0;
}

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
    }

    std::string base() const { return server.base(); }

    // A port on which nothing listens.
    static int closedPort()
    {
        int port = 0;
        ::close(loopbackSocket(port));
        return port;
    }

private:
    void answer(int c)
    {
        const std::string reply = head + bodyBytes;
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        // Holds the connection until the client gives up on it.
        while (holdOpen && ! server.stopped())
        {
            if (clientLeft(c, 10))
                break;
        }
    }

    std::string head, bodyBytes;
    bool holdOpen;
    LoopbackServer server { [this](int c) { answer(c); } };
};

// A loopback server that answers every connection with the header and then
// sends the chunk again and again, one every intervalMs (0: as fast as the
// client takes it), until the client closes or the server is destroyed: an
// endless body, or a slow drip.
class StreamingServer
{
public:
    StreamingServer(std::string header, std::string chunk, int intervalMs)
        : head(std::move(header)), piece(std::move(chunk)), interval(intervalMs)
    {
    }

    std::string base() const { return server.base(); }
    int64_t bytesSent() const { return sent.load(); }

private:
    // Sends all of data unless the client goes or the server stops.
    bool sendAll(int c, const std::string& data)
    {
        for (size_t done = 0; done < data.size();)
        {
            if (server.stopped())
                return false;
            pollfd p { c, POLLOUT, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            if ((p.revents & (POLLERR | POLLHUP)) != 0)
                return false;
            const ssize_t n = ::send(c, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
            sent.fetch_add(n);
        }
        return true;
    }

    void answer(int c)
    {
        bool open = sendAll(c, head);
        while (open && ! server.stopped())
        {
            open = sendAll(c, piece);
            // Waits, and notices a client that has closed.
            if (open && interval > 0 && clientLeft(c, interval))
                open = false;
        }
    }

    std::string head, piece;
    int interval;
    std::atomic<int64_t> sent { 0 };
    LoopbackServer server { [this](int c) { answer(c); } };
};

// Writes a ZIP archive of raw bytes with one stored-as-deflate entry of
// zeros (megabytes of them, packed to about a thousandth), declaring the
// given unpacked size (-1: the true one): a bomb, honest or lying.
inline bool writeZerosArchive(const juce::File& archive, const std::string& entryName, int megabytes,
                              int64_t declaredSize = -1)
{
    ScratchFolder work("Bomb");
    const auto script = work.write("bomb.py", R"PY(
import struct, sys, zlib
path, name, mb, declared = sys.argv[1], sys.argv[2].encode(), int(sys.argv[3]), int(sys.argv[4])
chunk = bytes(1 << 20)
c = zlib.compressobj(9, zlib.DEFLATED, -15)
block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
again = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
assert block == again
data = block * mb + c.flush(zlib.Z_FINISH)
crc = 0
for i in range(mb):
    crc = zlib.crc32(chunk, crc)
size = (mb << 20) if declared < 0 else declared
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(data), size, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0, crc, len(data), size, len(name),
                      0, 0, 0, 0, 0, 0) + name
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + len(data), 0)
with open(path, 'wb') as f:
    f.write(local + data + central + end)
)PY");
    return run({ "python3", script.getFullPathName().toStdString(), archive.getFullPathName().toStdString(), entryName,
                 std::to_string(megabytes), std::to_string(declaredSize) })
           == 0;
}

// An archive of count empty entries (e00000.bin, e00001.bin, ...), written
// by Python's zipfile.
inline bool writeManyEntriesArchive(const juce::File& archive, int count)
{
    ScratchFolder work("Many");
    const auto script = work.write("many.py", "import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                              "    for i in range(int(sys.argv[2])):\n"
                                              "        z.writestr('e%05d.bin' % i, b'')\n");
    return run({ "python3", script.getFullPathName().toStdString(), archive.getFullPathName().toStdString(),
                 std::to_string(count) })
           == 0;
}

// Every file below a folder (links not followed) with its bytes: a folder
// compared before and after must match byte for byte.
inline std::map<std::string, std::string> folderSnapshot(const juce::File& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
    {
        juce::MemoryBlock m;
        if (! f.isDirectory())
            f.loadFileAsData(m);
        files[f.getRelativePathFrom(folder).toStdString()] =
            f.isSymbolicLink() ? std::string("link")
            : f.isDirectory() ? std::string("folder")
                              : std::string(static_cast<const char*>(m.getData()), m.getSize());
    }
    return files;
}

// Signs an update archive as a release is signed: its file name, a line
// feed, then its bytes (the command the README gives).
inline bool signUpdate(const juce::File& archive, const std::string& name, const std::string& keyPath,
                       const juce::File& signature)
{
    return run({ "sh", "-c", "{ echo \"$1\"; cat \"$2\"; } | openssl dgst -sha256 -sign \"$3\" -out \"$4\"", "sh", name,
                 archive.getFullPathName().toStdString(), keyPath, signature.getFullPathName().toStdString() })
           == 0;
}

} // namespace tarn::test
