/*
 * Tests HttpDownload against local servers: real Python servers, servers that misbehave on
 * purpose, and a scripted loopback server. Covered are a good transfer, each way a transfer can
 * end badly, cancelling, a link planted at the target, the allowed schemes and HTTPS authorities,
 * along with the address and URL-encoding helpers. Recorder is the listener that every transfer
 * reports to, and get builds the usual Options around it. The timed rules run on a ManualClock
 * wrapped in a WatchedClock, whose count of readings tells the test that the transfer thread has
 * taken a turn, so nothing waits in real time. One test checks that a Python server dies with the
 * process that started it.
 */
#include "app/downloads/DownloadAddresses.h"
#include "app/downloads/HttpDownload.h"

#include "tests/app/downloads/DownloadTestSupport.h"
#include "tests/common/WatchedClock.h"

#include "base/Clock.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <climits>
#include <csignal>

#include <cmath>
#include <mutex>
#include <string_view>

using tarn::app::HttpDownload;
using tarn::test::MisbehavingServer;
using tarn::test::PythonHttpServer;
using tarn::test::ScratchFolder;
using tarn::test::StreamingServer;
using tarn::test::waitFor;

namespace
{

// Progress and finished come from the transfer while the test reads, hence the lock on fractions
// and the atomics; finishedCalls lets a test check that finished came exactly once, or not at all.
class Recorder final : public tarn::app::HttpDownloadListener
{
public:
    void progress(HttpDownload&, int64_t bytes, int64_t total) override
    {
        std::lock_guard<std::mutex> l(lock);
        fractions.push_back(tarn::app::progressFraction(bytes, total));
    }
    void finished(HttpDownload&, bool ok) override
    {
        std::lock_guard<std::mutex> l(lock);
        success = ok;
        ++finishedCalls;
    }
    std::vector<double> fractionsSeen()
    {
        std::lock_guard<std::mutex> l(lock);
        return fractions;
    }

    std::mutex lock;
    std::vector<double> fractions;
    std::atomic<bool> success { false };
    std::atomic<int> finishedCalls { 0 };
};

// The usual request: the test user agent, a 30 s stall time-out unless given, and an extra
// authority file only for the HTTPS test.
std::unique_ptr<HttpDownload> get(const std::string& url, const juce::File& target, Recorder& r, int stallMs = 30000,
                                  const std::string& authority = {})
{
    HttpDownload::Options o;
    o.url = url;
    o.targetPath = target.getFullPathName().toStdString();
    o.userAgent = HttpDownload::userAgentFor("Test OS 1");
    o.stallTimeoutMs = stallMs;
    o.extraAuthorityFile = authority;
    return HttpDownload::start(o, &r);
}

} // namespace

TEST(HttpDownload, FetchesAFileWithTheUserAgentAndStatus)
{
    ScratchFolder root("Served");
    std::string body;
    // 20000 lines make a body large enough for progress to be reported before the end.
    for (int i = 0; i < 20000; ++i)
        body += "line " + std::to_string(i) + "\n";
    root.write("file.bin", juce::String(body));
    PythonHttpServer server(root.path());
    ASSERT_GT(server.port, 0);

    ScratchFolder out;
    Recorder r;
    auto d = get(server.base() + "file.bin?SN=-", out.file("file.bin.download"), r);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
    EXPECT_TRUE(r.success.load());
    EXPECT_FALSE(d->hadError());
    EXPECT_EQ(d->statusCode(), 200);
    EXPECT_EQ(out.file("file.bin.download").loadFileAsString().toStdString(), body);
    const auto fractions = r.fractionsSeen();
    ASSERT_FALSE(fractions.empty());
    // Progress never reports a whole 1.0: the end is told by finished, not by a fraction.
    for (double f : fractions)
        EXPECT_TRUE(f >= 0.0 && f < 1.0) << f;
    ASSERT_EQ(server.requests().size(), 1);
    // The Python server records each request as the path with its query, a tab, then the user
    // agent that userAgentFor built from the OS text.
    EXPECT_EQ(server.requests()[0], "/file.bin?SN=-\tTarnFirmware/1.0.8 (Test OS 1)");
}

TEST(HttpDownload, NotFoundIsATransferWithItsStatus)
{
    ScratchFolder root("Served");
    PythonHttpServer server(root.path());
    ScratchFolder out;
    Recorder r;
    auto d = get(server.base() + "missing.zip", out.file("x"), r);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
    // A 404 is a transfer that finished, its status kept for the caller to judge.
    EXPECT_EQ(d->statusCode(), 404);
}

TEST(HttpDownload, RefusedConnectionCutBodyAndStallFail)
{
    ScratchFolder out;
    {
        Recorder r;
        // closedPort gives a port nothing listens on, so the connection is refused.
        auto d = get("http://127.0.0.1:" + std::to_string(MisbehavingServer::closedPort()) + "/x", out.file("a"), r);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_FALSE(r.success.load());
        EXPECT_TRUE(d->hadError());
    }
    {
        // Announces 1000 bytes, sends 10 and closes: a cut body fails, and finished is still
        // called exactly once.
        MisbehavingServer cut("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "only ten b", false);
        Recorder r;
        auto d = get(cut.base() + "x", out.file("b"), r);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_FALSE(r.success.load());
        EXPECT_EQ(r.finishedCalls.load(), 1);
    }
    {
        // Sends the header, then holds the connection open with no body; a 300 ms stall time-out
        // must end it, and not before 300 ms.
        MisbehavingServer stall("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", "", true);
        Recorder r;
        const auto started = std::chrono::steady_clock::now();
        auto d = get(stall.base() + "x", out.file("c"), r, 300);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }, 5000));
        EXPECT_FALSE(r.success.load());
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    }
}

TEST(HttpDownload, CancelDuringAStallReturnsAtOnceAndRemovesThePartialFile)
{
    MisbehavingServer stall("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(500, 'x'), true);
    ScratchFolder out;
    Recorder r;
    auto d = get(stall.base() + "x", out.file("partial"), r);
    // The server holds the connection after 500 bytes, so the transfer is stuck waiting when
    // cancel is called.
    ASSERT_TRUE(waitFor([&] { return out.file("partial").getSize() == 500; }));
    const auto before = std::chrono::steady_clock::now();
    d->cancel();
    // Cancel must not wait out the stall: within 250 ms it has returned, the partial file is gone,
    // and finished is never called.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
    EXPECT_FALSE(out.file("partial").exists());
    EXPECT_EQ(r.finishedCalls.load(), 0);
}

TEST(HttpDownload, UnknownOrZeroLengthShowsBusyNeverNaN)
{
    // With an unknown (-1) or zero total the fraction is -1, the busy value, so 0/0 never gives
    // NaN; 5 of 10 gives 0.5.
    EXPECT_EQ(tarn::app::progressFraction(10, -1), -1.0);
    EXPECT_EQ(tarn::app::progressFraction(0, 0), -1.0);
    EXPECT_EQ(tarn::app::progressFraction(5, 10), 0.5);

    MisbehavingServer noLength("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "some body without a length", false);
    ScratchFolder out;
    Recorder r;
    auto d = get(noLength.base() + "x", out.file("n"), r);
    ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
    EXPECT_TRUE(r.success.load());
    for (double f : r.fractionsSeen())
        EXPECT_EQ(f, -1.0);
}

TEST(HttpDownload, BoundsAndWriteErrorsEndTheTransferWithTheirCauseAndNoFile)
{
    const std::string chunk(65536, 'x');
    StreamingServer endless("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", chunk, 0);
    StreamingServer announced("HTTP/1.1 200 OK\r\nContent-Length: 10737418240\r\n\r\n", chunk, 0);
    ScratchFolder out;
    // 1 << 20 is 1048576 bytes, the figure both causes name.
    constexpr int64_t bound = 1 << 20;

    struct Case
    {
        const char* what;
        std::string url;
        HttpDownload::End end;
        const char* cause;
        bool written; // bytes reached the file before the bound ended it
    };
    // The endless body passes the bound while it is written, so progress was seen; the announced
    // 10 GB is refused on its header before any byte reaches the file.
    const Case cases[] = {
        { "endless body", endless.base() + "x", HttpDownload::End::tooLarge, "too large: more than 1048576 bytes", true },
        { "10 GB announced", announced.base() + "x", HttpDownload::End::tooLarge,
          "too large: the server announced more than 1048576 bytes", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Recorder r;
        HttpDownload::Options o;
        o.url = c.url;
        o.targetPath = out.file("bounded").getFullPathName().toStdString();
        o.maximumBytes = bound;
        auto d = HttpDownload::start(o, &r);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_FALSE(r.success.load());
        EXPECT_EQ(d->end(), c.end);
        EXPECT_EQ(d->endText(), c.cause);
        EXPECT_FALSE(out.file("bounded").exists());
        EXPECT_EQ(! r.fractionsSeen().empty(), c.written);
    }

    // A full disk, as the file-size limit shows it: the write error is the cause.
    StreamingServer body("HTTP/1.1 200 OK\r\nContent-Length: 4194304\r\n\r\n", chunk, 0);
    rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // With SIGXFSZ ignored, a write past the file-size limit fails with EFBIG, "File too large",
    // instead of killing the test.
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    // 256 KB, well under the 4194304-byte body.
    small.rlim_cur = 256 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Recorder r;
    HttpDownload::Options o;
    o.url = body.base() + "x";
    o.targetPath = out.file("full").getFullPathName().toStdString();
    auto d = HttpDownload::start(o, &r);
    // The limit and the signal are restored before any ASSERT, which would return early and leave
    // them in force for later tests.
    const bool finished = d != nullptr && waitFor([&] { return d->isFinished(); });
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, oldSignal);
    ASSERT_TRUE(finished);
    EXPECT_EQ(d->end(), HttpDownload::End::writeFailed);
    EXPECT_EQ(d->endText(), "cannot write [" + o.targetPath + "]: File too large");
    EXPECT_FALSE(out.file("full").exists());
}

// The real rules (1 KB/s over 30 s, the deadline) on the injectable clock,
// so that the test does not wait for them in real time.
TEST(HttpDownload, ASlowDripAndAPassedDeadlineEndOnTheInjectableClock)
{
    tarn::ManualClock clock;
    tarn::test::WatchedClock watched(clock);
    StreamingServer drip("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", 50);
    ScratchFolder out;

    struct Case
    {
        const char* what;
        int deadlineMs;
        uint32_t advanceMs;
        HttpDownload::End end;
        const char* cause;
    };
    // 30720 is 30 × 1024: 1 KB/s over a 30 s window. The deadline case allows 300000 ms and
    // advances to 300001 ms.
    const Case cases[] = {
        { "slow drip", 0, 30000, HttpDownload::End::tooSlow, "too slow: fewer than 30720 bytes in 30 s" },
        { "deadline", 5 * 60 * 1000, 5 * 60 * 1000 + 1, HttpDownload::End::pastDeadline, "took longer than 300 s" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        Recorder r;
        HttpDownload::Options o;
        o.url = drip.base() + "x";
        o.targetPath = out.file("drip").getFullPathName().toStdString();
        o.clock = &watched;
        o.deadlineMs = c.deadlineMs;
        // The drip's one byte at a time would trip the low-speed rule first, so that rule is
        // switched off and the stall time-out made endless.
        if (c.deadlineMs > 0)
        {
            // The deadline alone: the drip passes the other rules long before.
            o.lowSpeedWindowMs = 0;
            o.stallTimeoutMs = INT32_MAX;
        }
        auto d = HttpDownload::start(o, &r);
        ASSERT_NE(d, nullptr);
        // Two bytes in the file show the transfer is under way before the clock moves.
        ASSERT_TRUE(waitFor([&] { return out.file("drip").getSize() >= 2; }));
        // Just short of the rule, nothing ends: two whole turns at that time
        // (a turn reads the clock once more for a byte that came in it).
        clock.advance(c.advanceMs - 1000);
        const int seen = watched.readings();
        ASSERT_TRUE(waitFor([&] { return watched.readings() >= seen + 4 || d->isFinished(); }));
        EXPECT_FALSE(d->isFinished());
        clock.advance(1000);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_FALSE(r.success.load());
        EXPECT_EQ(d->end(), c.end);
        EXPECT_EQ(d->endText(), c.cause);
        EXPECT_FALSE(out.file("drip").exists());
    }
}

// The low-speed rule counts each window's bytes on their own: a fast first
// window does not carry a drip through the next one.
TEST(HttpDownload, TheLowSpeedRuleCountsEachWindowAfresh)
{
    tarn::ManualClock clock;
    tarn::test::WatchedClock watched(clock);

    // The header, then when told 40 KB at once, then when told 2 KB, then
    // nothing until the client leaves.
    std::atomic<int> stage { 0 };
    // stage tells the server what to send next; sendWhenTold checks every 10 ms whether the client
    // has left, and gives up if it has.
    tarn::test::LoopbackServer server([&stage, &server](int c) {
        const auto sendWhenTold = [&](int wanted, const std::string& bytes) {
            while (stage.load() < wanted && ! server.stopped())
                if (tarn::test::clientLeft(c, 10))
                    return false;
            return ::send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        };
        if (sendWhenTold(0, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n") && sendWhenTold(1, std::string(40000, 'f'))
            && sendWhenTold(2, std::string(2000, 's')))
            while (! server.stopped() && ! tarn::test::clientLeft(c, 10))
            {
            }
    });
    ScratchFolder out;
    Recorder r;
    HttpDownload::Options o;
    o.url = server.base() + "x";
    o.targetPath = out.file("windows").getFullPathName().toStdString();
    o.clock = &watched;
    // INT32_MAX keeps the stall time-out from ending the transfer while the server waits between
    // stages.
    o.stallTimeoutMs = INT32_MAX; // the low-speed rule alone
    auto d = HttpDownload::start(o, &r);
    ASSERT_NE(d, nullptr);
    // The transfer thread reads the clock once a turn while no byte comes:
    // the next reading gives the time as it is now, and the one after it
    // comes once that turn is over (or the transfer has ended, which the
    // test then sees).
    const auto aWholeTurn = [&] {
        const int seen = watched.readings();
        return waitFor([&] { return watched.readings() >= seen + 2 || d->isFinished(); });
    };
    // The window starts when the transfer sees its connection (the status
    // is read in the same turn): only then does the body come.
    ASSERT_TRUE(waitFor([&] { return d->statusCode() == 200; }));
    ASSERT_TRUE(aWholeTurn());
    stage.store(1);
    ASSERT_TRUE(waitFor([&] { return out.file("windows").getSize() == 40000; }));
    ASSERT_TRUE(aWholeTurn());

    // The first window brought 40 KB: more than 30 KB, so it goes on.
    clock.advance(30000);
    ASSERT_TRUE(aWholeTurn());
    EXPECT_FALSE(d->isFinished());

    // The second brings 2 KB: too slow, whatever the first brought.
    stage.store(2);
    ASSERT_TRUE(waitFor([&] { return out.file("windows").getSize() == 42000; }));
    ASSERT_TRUE(aWholeTurn());
    // Only 2000 bytes came in the second window, fewer than 30720, so it ends even though 42000
    // came in all.
    clock.advance(30000);
    ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
    EXPECT_EQ(d->end(), HttpDownload::End::tooSlow);
    EXPECT_EQ(d->endText(), "too slow: fewer than 30720 bytes in 30 s");
    EXPECT_FALSE(r.success.load());
    EXPECT_FALSE(out.file("windows").exists());
}

TEST(HttpDownload, ALinkPlantedAtTheTargetIsReplacedNeverWrittenThrough)
{
    ScratchFolder root("Served");
    root.write("file.bin", "the body");
    PythonHttpServer server(root.path());
    ScratchFolder out;
    // A link at the target pointing at another file: the download must replace the link with a
    // regular file and leave the victim unchanged.
    const auto victim = out.write("victim", "the victim's own bytes");
    const auto target = out.file("file.bin.download");
    ASSERT_TRUE(victim.createSymbolicLink(target, true));

    Recorder r;
    auto d = get(server.base() + "file.bin", target, r);
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
    EXPECT_TRUE(r.success.load());
    EXPECT_EQ(victim.loadFileAsString(), "the victim's own bytes");
    EXPECT_FALSE(target.isSymbolicLink());
    EXPECT_EQ(target.loadFileAsString(), "the body");
}

// A test that crashes takes its HTTP server with it: a server left behind
// would hold ctest's output open until the time-out.
TEST(PythonHttpServer, DiesWithTheTestThatStartedIt)
{
    ScratchFolder root("Orphan");
    int fds[2];
    // The Python server does not inherit the write end, so the read below ends when the child dies
    // and does not wait for the server.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0); // not inherited by the server: the read ends with the child
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(fds[0]);
        // Never destroyed: the process ends as a crash ends it.
        auto* server = new PythonHttpServer(root.path());
        // The child tells its parent the port, the served folder and the server's pid, one per
        // line.
        const std::string said = std::to_string(server->port) + "\n" + server->folder().getFullPathName().toStdString()
                                 + "\n" + std::to_string(server->processId());
        (void)! ::write(fds[1], said.data(), said.size());
        ::close(fds[1]);
        ::kill(::getpid(), SIGKILL);
    }
    ::close(fds[1]);
    std::string said;
    char buffer[4096];
    // Reads until end of file, which comes once the child's write end is closed.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto lines = juce::StringArray::fromLines(juce::String(said));
    ASSERT_EQ(lines.size(), 3) << said;
    const int port = lines[0].getIntValue();
    const pid_t server = lines[2].getIntValue();
    ASSERT_GT(port, 0);
    ASSERT_GT(server, 0);
    const auto accepting = [port] {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        const bool connected = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        return connected;
    };
    // The server's port refusing connections is the sign that it is gone; up to 20000 is allowed.
    const bool gone = waitFor([&] { return ! accepting(); }, 20000);
    EXPECT_TRUE(gone) << "the server on port " << port << " outlived its test";
    if (! gone)
        ::kill(server, SIGKILL); // not left holding this test's output
    // The child never destroyed its server, so the served folder is removed here.
    juce::File(lines[1]).deleteRecursively();
}

TEST(HttpDownload, OnlyHttpAndHttpsAreStarted)
{
    ScratchFolder out;
    Recorder r;
    // Only http and https are started: any other scheme gives nullptr and no file.
    EXPECT_EQ(get("file:///etc/passwd", out.file("f"), r), nullptr);
    EXPECT_EQ(get("ftp://127.0.0.1/x", out.file("f"), r), nullptr);
    EXPECT_FALSE(out.file("f").exists());
}

TEST(HttpDownload, HttpsVerifiesTheServerAgainstTheAuthorities)
{
    ScratchFolder pki("Pki");
    const auto p = [&](const char* n) { return pki.file(n).getFullPathName().toStdString(); };
    pki.write("ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ASSERT_EQ(tarn::test::run({ "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p("ca.key"),
                                "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=Test Authority" }),
              0);
    ASSERT_EQ(tarn::test::run({ "openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out",
                                p("server.csr"), "-subj", "/CN=127.0.0.1" }),
              0);
    ASSERT_EQ(tarn::test::run({ "openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey",
                                p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile",
                                p("ext.cnf") }),
              0);

    ScratchFolder root("Served");
    root.write("TarnFirmware.xml", "<TarnFirmware Version=\"1.0.0\"/>");
    PythonHttpServer server(root.path(), pki.file("server.pem"), pki.file("server.key"));
    ASSERT_GT(server.port, 0);

    ScratchFolder out;
    {
        Recorder r;
        // Without the test authority the server's certificate is not trusted, so the transfer
        // fails and no 200 is seen.
        auto d = get(server.base(true) + "TarnFirmware.xml", out.file("refused"), r);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_FALSE(r.success.load());
        EXPECT_NE(d->statusCode(), 200);
    }
    {
        Recorder r;
        // The same request, with the test's CA file as an extra authority, is accepted.
        auto d = get(server.base(true) + "TarnFirmware.xml", out.file("accepted"), r, 30000, p("ca.pem"));
        ASSERT_TRUE(waitFor([&] { return d->isFinished(); }));
        EXPECT_TRUE(r.success.load());
        EXPECT_EQ(d->statusCode(), 200);
        EXPECT_EQ(out.file("accepted").loadFileAsString(), "<TarnFirmware Version=\"1.0.0\"/>");
    }
}

TEST(DownloadAddresses, BaseAddressAndRequestAddresses)
{
    EXPECT_EQ(tarn::app::baseAddressFrom("https://h.example/firmware/"), "https://h.example/firmware/");
    // A missing trailing slash is added; schemes other than http or https, a missing host, spaces,
    // a query, no scheme or a 0xff byte are refused.
    EXPECT_EQ(tarn::app::baseAddressFrom("http://127.0.0.1:8000/f"), "http://127.0.0.1:8000/f/");
    for (const char* bad : { "", "ftp://h/", "file:///x/", "https://", "https:///x", "https://h/ x/", "https://h/?a",
                             "h.example/firmware/", "https://h/\xff/" })
        EXPECT_FALSE(tarn::app::baseAddressFrom(bad)) << bad;

    // The variable's value overrides the build's address only when it is one.
    EXPECT_EQ(tarn::app::firmwareBaseAddress("http://127.0.0.1:9/demo/"), "http://127.0.0.1:9/demo/");
    // A value that is not a base address, or none, falls back to an https address.
    EXPECT_EQ(tarn::app::firmwareBaseAddress("javascript:alert(1)").rfind("https://", 0), 0u);
    EXPECT_EQ(tarn::app::firmwareBaseAddress(nullptr).rfind("https://", 0), 0u);

    const std::string base = "https://h.example/firmware/";
    // The OS text is put in single quotes, then encoded as a whole.
    EXPECT_EQ(tarn::app::catalogueAddress(base, "Debian GNU/Linux 12"),
              base + "TarnFirmware.xml?OS=%27Debian%20GNU%2FLinux%2012%27");
    // An empty serial number is sent as "-".
    EXPECT_EQ(tarn::app::firmwareAddress(base, "QCTB 0107B.zip", ""), base + "QCTB%200107B.zip?SN=-");
    EXPECT_EQ(tarn::app::firmwareAddress(base, "a.zip", "14010123"), base + "a.zip?SN=14010123");
    EXPECT_EQ(tarn::app::applicationAddress(base, "1.0.9"), base + "TarnFirmware.Linux.1.0.9.zip");
}

// The encoding of every text the requests carry: the unreserved characters
// stay, every other byte (a NUL, UTF-8, the query's own signs) becomes %XX
// in upper-case hexadecimal.
TEST(DownloadAddresses, UrlEncodingOfTheNamesTheRequestsCarry)
{
    using namespace std::string_view_literals;
    const struct
    {
        std::string_view text;
        std::string_view encoded;
    } cases[] = {
        {"", ""},
        {std::string_view("abc", 0), ""},
        {"-", "-"},
        {"QCTB0107B.zip", "QCTB0107B.zip"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"'Debian GNU/Linux 12'", "%27Debian%20GNU%2FLinux%2012%27"},
        {"TarnFirmware.Linux.1.0.9.zip.sig", "TarnFirmware.Linux.1.0.9.zip.sig"},
        {"a?b#c&d=e+f%g", "a%3Fb%23c%26d%3De%2Bf%25g"},
        {"\"<>\\^`{|}!*();:@$,[]", "%22%3C%3E%5C%5E%60%7B%7C%7D%21%2A%28%29%3B%3A%40%24%2C%5B%5D"},
        {"a\0b"sv, "a%00b"},
        {"\t\r\n\x1f\x7f", "%09%0D%0A%1F%7F"},
        {"Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x8f", "Gr%C3%BC%C3%9Fe%20%E2%80%8F"},
        {"\x80\xfe\xff", "%80%FE%FF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarn::app::urlEncode(c.text), c.encoded) << c.encoded;
}
