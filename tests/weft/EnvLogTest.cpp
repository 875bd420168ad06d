/*
 * Exercises the env object and the logger it can own. The env tests cover the reference-counted
 * process-wide env, private envs built from option bits, their flag words and user data, and the
 * order in which deleting an env tears down its event loop and its log. The log tests drive one
 * log object through its level thresholds, its text buffer, its stdout, stderr, file and callback
 * sinks, timestamps and level names. A fixture binds a nonblocking loopback socket as the network
 * target and drains its datagrams. Those drained datagrams show how long text is split, how it is
 * stamped and how send failures come back through the log's own callback.
 */
#include "weft/aud_env.h"
#include "weft/aud_event_loop.h"
#include "weft/aud_log.h"
#include "weft/aud_socket.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace
{

using weft_test::LogRecorder;
using weft_test::StreamCapture;

TEST(WeftEnv, GlobalEnvIsSharedAndFreesItsLogOnLastRelease)
{
    // Both acquires return the same object, and a stays readable after its releases: only the log
    // it owns is freed, not the global env itself.
    aud_env_t* a = nullptr;
    aud_env_t* b = nullptr;
    ASSERT_EQ(aud_env_acquire_global(&a), AUD_SUCCESS);
    ASSERT_EQ(aud_env_acquire_global(&b), AUD_SUCCESS);
    EXPECT_EQ(a, b);
    // Two acquires give a count of 2. The first acquire created the log and set
    // AUD_ENV_FLAG_OWNS_LOG, and the process-wide env never gets an event loop.
    EXPECT_EQ(a->refcount, 2u);
    ASSERT_NE(a->log, nullptr);
    EXPECT_EQ(a->event_loop, nullptr);
    EXPECT_NE(a->flags & AUD_ENV_FLAG_OWNS_LOG, 0u);
    aud_log_t* log = a->log;

    // Dropping one of two references, 2 to 1, keeps the same log object alive.
    aud_env_release(a);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_EQ(a->log, log);

    // The last release, 1 to 0, frees the log, nulls the pointer and clears the ownership flag.
    aud_env_release(b);
    EXPECT_EQ(a->refcount, 0u);
    EXPECT_EQ(a->log, nullptr);
    EXPECT_EQ(a->flags & AUD_ENV_FLAG_OWNS_LOG, 0u);

    // A release without a reference does not wrap the count.
    aud_env_release(a);
    EXPECT_EQ(a->refcount, 0u);

    // The next first acquire makes a new log object.
    ASSERT_EQ(aud_env_acquire_global(&a), AUD_SUCCESS);
    EXPECT_EQ(a->refcount, 1u);
    EXPECT_NE(a->log, nullptr);
    aud_env_release(a);
    EXPECT_EQ(aud_env_acquire_global(nullptr), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftEnv, PrivateEnvOptions)
{
    // Each row gives the option bits and whether the resulting env should own a log and an event
    // loop.
    const struct
    {
        uint32_t options;
        bool log;
        bool loop;
    } rows[] = {
        { 0, false, false },
        { AUD_ENV_OPTION_LOG, true, false },
        { AUD_ENV_OPTION_EVENT_LOOP, false, true },
        { AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, true, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.options);
        aud_env_t* env = nullptr;
        ASSERT_EQ(aud_env_new(row.options, &env), AUD_SUCCESS);
        EXPECT_EQ(env->refcount, 1u);
        // Every private env carries HEAP and PRIVATE, and each requested object adds its own OWNS
        // flag. For example, both options together give HEAP|PRIVATE|OWNS_LOG|OWNS_EVENT_LOOP.
        uint32_t flags = AUD_ENV_FLAG_HEAP | AUD_ENV_FLAG_PRIVATE;
        if (row.log)
            flags |= AUD_ENV_FLAG_OWNS_LOG;
        if (row.loop)
            flags |= AUD_ENV_FLAG_OWNS_EVENT_LOOP;
        EXPECT_EQ(env->flags, flags);
        EXPECT_EQ(aud_env_get_log(env) != nullptr, row.log);
        EXPECT_EQ(aud_env_get_event_loop(env) != nullptr, row.loop);
        aud_env_delete(env);
    }
    // A null out pointer fails whatever the options are, and deleting a null env simply returns.
    EXPECT_EQ(aud_env_new(6, nullptr), AUD_ERR_INVALIDPARAMETER);
    aud_env_delete(nullptr);
}

TEST(WeftEnv, ReleasingAPrivateEnvIsRefused)
{
    aud_env_t* env = nullptr;
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG, &env), AUD_SUCCESS);
    aud_log_t* log = env->log;
    weft_test::LogRecorder rec;
    rec.attach(log);
    StreamCapture err(stderr);
    // aud_env_release does not apply to a private env: it logs an error and changes nothing. The
    // refcount stays 1, the log stays attached, and aud_env_delete is still needed afterwards.
    aud_env_release(env);
    // The refusal goes through the env's own log, not standard error.
    EXPECT_EQ(err.finish(), "");
    ASSERT_EQ(rec.records.size(), 1u);
    EXPECT_EQ(rec.records[0].level, AUD_LOG_ERROR);
    EXPECT_EQ(rec.records[0].text, "Error: This env cannot be cleaned up using aud_env_release!\n");
    EXPECT_EQ(env->refcount, 1u);
    EXPECT_EQ(env->log, log);
    aud_env_delete(env);
}

TEST(WeftEnv, UserDataIsKeptAndNotFreedByTheEnv)
{
    // Static so the captureless lambda, which converts to a plain function pointer, can count
    // calls to the user-data free function.
    static int frees = 0;
    aud_env_t* env = nullptr;
    ASSERT_EQ(aud_env_new(0, &env), AUD_SUCCESS);
    int data = 7;
    aud_env_set_user_data(env, &data, [](void*) { ++frees; });
    EXPECT_EQ(aud_env_get_user_data(env), &data);
    // Deleting the env must not call the function given with the user data, so the data stays the
    // caller's.
    aud_env_delete(env);
    EXPECT_EQ(frees, 0);
}

// The loop's dropped deferred calls may still log: the env deletes the loop
// before the log object (under AddressSanitizer the other order is a
// use after free).
TEST(WeftEnv, DeleteRunsDroppedCallsWhileTheLogStillExists)
{
    aud_env_t* env = nullptr;
    ASSERT_EQ(aud_env_new(AUD_ENV_OPTION_LOG | AUD_ENV_OPTION_EVENT_LOOP, &env), AUD_SUCCESS);
    LogRecorder recorder;
    recorder.attach(env->log);
    // The deferred call receives the env as its context so it can reach env->log at the moment it
    // is dropped.
    ASSERT_EQ(aud_event_loop_defer_call(
                  env->event_loop, nullptr,
                  [](int reason, aud_event_loop_t*, aud_deferred_handle_t, void* ctx) {
                      aud_log_printf(static_cast<aud_env_t*>(ctx)->log, AUD_LOG_DEBUG, "dropped with reason %d",
                                     reason);
                  },
                  env),
              AUD_SUCCESS);
    // Deleting the env drops the still-pending call, which runs with reason 1 and logs exactly one
    // record.
    aud_env_delete(env);
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].text, "dropped with reason 1");
}

TEST(WeftLog, NewLogIsSilentAndAllocatesNothing)
{
    aud_log_t* log = aud_log_new();
    ASSERT_NE(log, nullptr);
    // A fresh log has level NONE, so no message passes, and both network destinations start with
    // no socket (-1).
    EXPECT_EQ(log->level, AUD_LOG_NONE);
    EXPECT_EQ(log->timestamp_mask, 14u);
    EXPECT_EQ(log->network[0].socket, -1);
    EXPECT_EQ(log->network[1].socket, -1);
    StreamCapture out(stdout);
    StreamCapture err(stderr);
    // Levels 0 through 8, one past Verbose, all stay silent, as does a direct aud_log call at
    // CRITICAL.
    for (int level = 0; level <= 8; ++level)
        aud_log_printf(log, static_cast<aud_log_level_t>(level), "message %d", level);
    aud_log(log, AUD_LOG_CRITICAL, "text", 4, nullptr);
    EXPECT_EQ(out.finish(), "");
    EXPECT_EQ(err.finish(), "");
    // No text buffer exists afterwards, because no message passed the level check.
    EXPECT_EQ(log->buffer, nullptr);
    aud_log_free(log);
    // Freeing or printing to a null log is accepted and does nothing.
    aud_log_free(nullptr);
    aud_log_printf(nullptr, AUD_LOG_ERROR, "ignored");
}

TEST(WeftLog, PassRule)
{
    // A message is delivered only when its level is not NONE and is at most both the global level
    // and the callback sink's level, with levels running from None 0 to Verbose 7. For example, an
    // ERROR (2) global level refuses a WARNING (3) message.
    const struct
    {
        aud_log_level_t global;
        aud_log_level_t sink;
        aud_log_level_t message;
        bool delivered;
    } rows[] = {
        // None means off, as a threshold and as a message level.
        { AUD_LOG_NONE, AUD_LOG_VERBOSE, AUD_LOG_CRITICAL, false },
        { AUD_LOG_VERBOSE, AUD_LOG_VERBOSE, AUD_LOG_NONE, false },
        { AUD_LOG_ERROR, AUD_LOG_VERBOSE, AUD_LOG_ERROR, true },
        { AUD_LOG_ERROR, AUD_LOG_VERBOSE, AUD_LOG_WARNING, false },
        { AUD_LOG_VERBOSE, AUD_LOG_WARNING, AUD_LOG_WARNING, true },
        { AUD_LOG_VERBOSE, AUD_LOG_WARNING, AUD_LOG_NOTICE, false },
        { AUD_LOG_VERBOSE, AUD_LOG_NONE, AUD_LOG_CRITICAL, false },
        { AUD_LOG_VERBOSE, AUD_LOG_VERBOSE, AUD_LOG_VERBOSE, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(testing::Message() << row.global << "/" << row.sink << "/" << row.message);
        aud_log_t* log = aud_log_new();
        LogRecorder recorder;
        recorder.attach(log);
        aud_log_set_level(log, row.global);
        aud_log_set_sink_level(log, AUD_LOG_SINK_CALLBACK, row.sink);
        aud_log_printf(log, row.message, "x");
        EXPECT_EQ(recorder.records.size(), row.delivered ? 1u : 0u);
        aud_log_free(log);
    }
}

TEST(WeftLog, CallbackGetsTheKeptTextAsData)
{
    aud_log_t* log = aud_log_new();
    LogRecorder recorder;
    recorder.attach(log);
    // Timestamps are off for every sink, so records arrive unstamped.
    aud_log_set_timestamp_mask(log, 0);
    const std::string longText(20000, 'a');
    // The 20000-character message is cut to 16383 characters rather than dropped.
    aud_log_printf(log, AUD_LOG_INFO, "%s", longText.c_str());
    // The callback receives the formatted result as data: the '%d' and '%s' inside the argument
    // are not expanded a second time.
    aud_log_printf(log, AUD_LOG_INFO, "%s", "100%d of %s");
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].text.size(), 16383u);
    EXPECT_EQ(recorder.records[0].level, AUD_LOG_INFO);
    EXPECT_FALSE(recorder.records[0].stamped);
    EXPECT_EQ(recorder.records[1].text, "100%d of %s");

    // A caller's buffer is used as it is; a missing one drops the message.
    char small[8];
    // With an 8-byte caller buffer, the 10-digit text keeps 7 characters plus the terminator,
    // giving 0123456. Once the buffer is removed, the next message produces no record, so the
    // count stays at 3.
    aud_log_set_buffer(log, small, sizeof small);
    aud_log_printf(log, AUD_LOG_INFO, "%s", "0123456789");
    aud_log_set_buffer(log, nullptr, 0);
    aud_log_printf(log, AUD_LOG_INFO, "dropped");
    ASSERT_EQ(recorder.records.size(), 3u);
    EXPECT_EQ(recorder.records[2].text, "0123456");
    aud_log_free(log);
}

TEST(WeftLog, StreamSinksWriteStampLevelAndText)
{
    aud_log_t* log = aud_log_new();
    aud_log_set_level(log, AUD_LOG_VERBOSE);
    // Thresholds: stdout at WARNING takes Error and Warning, stderr at ERROR takes only Error, and
    // the file at DEBUG takes all three.
    aud_log_set_sink_level(log, AUD_LOG_SINK_STDOUT, AUD_LOG_WARNING);
    aud_log_set_sink_level(log, AUD_LOG_SINK_STDERR, AUD_LOG_ERROR);
    FILE* file = std::tmpfile();
    aud_log_set_file(log, file);
    aud_log_set_sink_level(log, AUD_LOG_SINK_FILE, AUD_LOG_DEBUG);
    // Only standard error and the file are stamped.
    aud_log_set_timestamp_mask(log, AUD_LOG_TIMESTAMP_STDERR | AUD_LOG_TIMESTAMP_FILE);

    // The expected stamp is the month, day and time part of ctime_r's form: 15 characters from
    // offset 4, with no weekday or year.
    const aud_time_t when { 1700000000, 0 };
    char full[AUD_CTIME_SIZE];
    const time_t secs = static_cast<time_t>(when.sec);
    ctime_r(&secs, full);
    const std::string stamp(full + 4, 15);

    StreamCapture out(stdout);
    StreamCapture err(stderr);
    aud_log(log, AUD_LOG_ERROR, "first", 5, &when);
    // Text that already ends in a newline gets no second one; the other messages get one appended.
    aud_log(log, AUD_LOG_WARNING, "second\n", 7, &when);
    aud_log(log, AUD_LOG_DEBUG, "third", 5, &when);
    // Stdout lines carry the level name and text but no stamp, since only the stderr and file
    // timestamp bits are set.
    EXPECT_EQ(out.finish(), "Error first\nWarning second\n");
    EXPECT_EQ(err.finish(), stamp + " Error first\n");

    // The file is read back from its start to check all three stamped lines.
    std::rewind(file);
    char buf[256] {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, file);
    EXPECT_EQ(std::string(buf, n), stamp + " Error first\n" + stamp + " Warning second\n" + stamp + " Debug third\n");
    std::fclose(file);
    aud_log_free(log);
}

TEST(WeftLog, LevelNames)
{
    // Names are indexed by level value 0 to 7, and 8 or any larger value gives Undef.
    const char* const names[] = { "None", "Critical", "Error", "Warning", "Notice", "Info", "Debug", "Verbose" };
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(aud_log_level_name(static_cast<aud_log_level_t>(i)), names[i]);
    EXPECT_STREQ(aud_log_level_name(static_cast<aud_log_level_t>(8)), "Undef");
    EXPECT_STREQ(aud_log_level_name(static_cast<aud_log_level_t>(200)), "Undef");
}

class WeftLogNetwork : public testing::Test
{
protected:
    // Binds a nonblocking socket to an ephemeral loopback port and reads back the chosen address
    // to use as the log's network target. It also enables the network sink at VERBOSE and turns
    // timestamps off, so datagram contents can be compared exactly.
    void SetUp() override
    {
        aud_sockaddr_t any {};
        ASSERT_EQ(aud_sockaddr_init_text(&any, AUD_AF_INET, "127.0.0.1", 0), AUD_SUCCESS);
        ASSERT_EQ(aud_socket_open_bound(&receiver, &any), AUD_SUCCESS);
        ASSERT_EQ(aud_socket_get_local_address(receiver, &address), AUD_SUCCESS);
        ASSERT_EQ(aud_socket_set_blocking(receiver, 0), AUD_SUCCESS);
        log = aud_log_new();
        recorder.attach(log);
        aud_log_set_sink_level(log, AUD_LOG_SINK_NETWORK, AUD_LOG_VERBOSE);
        aud_log_set_timestamp_mask(log, 0);
    }
    void TearDown() override
    {
        aud_log_free(log);
        aud_socket_close(&receiver);
    }

    // Drains every queued datagram. Because the socket is nonblocking, recv fails once the queue
    // is empty, and that ends the loop.
    std::vector<std::string> receiveAll()
    {
        std::vector<std::string> out;
        for (;;)
        {
            char buf[2048];
            size_t size = sizeof buf;
            if (aud_socket_recv(receiver, buf, &size) != AUD_SUCCESS)
                return out;
            out.emplace_back(buf, size);
        }
    }

    // Stays -1 until SetUp opens the socket.
    int receiver = -1;
    aud_sockaddr_t address {};
    aud_log_t* log = nullptr;
    LogRecorder recorder;
};

TEST_F(WeftLogNetwork, LongTextGoesOutInDatagramsOfAtMost1458Bytes)
{
    ASSERT_EQ(aud_log_set_network_destination(log, 0, &address), AUD_SUCCESS);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text.push_back(static_cast<char>('a' + i % 26));
    // The 3000 bytes are split three ways. The first datagram is the level letter and space plus
    // 1456 characters, 1458 bytes in all. The second holds the next 1458 characters, and the third
    // holds the remaining 3000 - 2914 = 86.
    aud_log_printf(log, AUD_LOG_ERROR, "%s", text.c_str());
    const auto datagrams = receiveAll();
    ASSERT_EQ(datagrams.size(), 3u);
    EXPECT_EQ(datagrams[0], "E " + text.substr(0, 1456));
    EXPECT_EQ(datagrams[1], text.substr(1456, 1458));
    EXPECT_EQ(datagrams[2], text.substr(2914));

    // With its timestamp bit the first datagram starts with the stamp.
    aud_log_set_timestamp_mask(log, AUD_LOG_TIMESTAMP_NETWORK);
    const aud_time_t when { 1700000000, 0 };
    char full[AUD_CTIME_SIZE];
    const time_t secs = static_cast<time_t>(when.sec);
    ctime_r(&secs, full);
    // Notice is sent as the single letter N after the stamp and a space.
    aud_log(log, AUD_LOG_NOTICE, "short", 5, &when);
    const auto stamped = receiveAll();
    ASSERT_EQ(stamped.size(), 1u);
    EXPECT_EQ(stamped[0], std::string(full + 4, 15) + " N short");
    // The callback sink is not stamped: its mask bit is clear.
    ASSERT_FALSE(recorder.records.empty());
    EXPECT_FALSE(recorder.records.back().stamped);
}

TEST_F(WeftLogNetwork, BadSocketDisablesTheDestinationAndKeepsTheMessage)
{
    // The pipe's write end is placed directly in destination 0, without
    // aud_log_set_network_destination, so sending on it fails with NOTSOCK.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    log->network[0].address = address;
    log->network[0].socket = pipeFds[1];
    aud_log_printf(log, AUD_LOG_ERROR, "original %d", 42);
    // There are two records: first the ERROR report naming the descriptor, then the original
    // message.
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].level, AUD_LOG_ERROR);
    EXPECT_EQ(recorder.records[0].text, "aud_log: bad network logging socket " + std::to_string(pipeFds[1]) +
                                            " - network logging disabled: NOTSOCK (44)");
    // Later sinks still get the message itself.
    EXPECT_EQ(recorder.records[1].text, "original 42");
    // The failing destination is disabled: its socket is reset to -1 and its address family to
    // unset.
    EXPECT_EQ(log->network[0].socket, -1);
    EXPECT_EQ(log->network[0].address.sa.family, AUD_AF_UNSET);
    close(pipeFds[0]);
}

TEST_F(WeftLogNetwork, FailedSendIsReportedAndTheDestinationKept)
{
    // Sending to port 0 fails with INVALIDPARAMETER, a per-send error rather than a bad socket.
    aud_sockaddr_t portZero = address;
    aud_sockaddr_set_port(&portZero, 0);
    ASSERT_EQ(aud_log_set_network_destination(log, 1, &portZero), AUD_SUCCESS);
    const int fd = log->network[1].socket;
    aud_log_printf(log, AUD_LOG_WARNING, "message");
    // That failure is reported at NOTICE rather than ERROR, and slot 1 keeps its socket and IPv4
    // address for later messages.
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].level, AUD_LOG_NOTICE);
    EXPECT_EQ(recorder.records[0].text, "aud_log: network logging to 127.0.0.1:0 (len=16) (fd " + std::to_string(fd) +
                                            ") failed: INVALIDPARAMETER (3)");
    EXPECT_EQ(recorder.records[1].text, "message");
    EXPECT_EQ(log->network[1].socket, fd);
    EXPECT_EQ(log->network[1].address.sa.family, AUD_AF_INET);
}

} // namespace
