/*
 * Tests the event loop's per-set descriptor watches: adding, changing and removing them with
 * aud_event_loop_watch_socket, dispatching a ready fd_set to their callbacks, and copying a
 * watched set back out. Each test gets a fresh loop from the fixture. Probes write each callback
 * to a shared log as name:reason:set, and an optional action lets a callback call back into the
 * loop during dispatch. Dispatch takes two calls: aud_event_loop_dispatch_set runs the callbacks,
 * and a removal made during dispatch only takes effect in aud_event_loop_finish_dispatch, so some
 * tests check the state between the two calls and again after them.
 */
#include "weft/aud_event_loop_impl.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

struct Calls
{
    // One log shared by all probes, so its order shows the order of callbacks across watches.
    std::vector<std::string> log;
};

struct WatchProbe
{
    Calls* calls;
    std::string name;
    aud_event_loop_t* loop = nullptr;
    // An optional hook that runs after the log entry is written, so a callback can add or remove
    // watches during dispatch; tests clear it to stop a second re-entry.
    void (*action)(WatchProbe&) = nullptr;
    int otherFd = -1;
    WatchProbe* otherProbe = nullptr;
};

void onReady(int reason, int fd, int set, void* ctx)
{
    auto* p = static_cast<WatchProbe*>(ctx);
    // Entry format is "name:reason:set", with "!" appended when the descriptor passed is negative;
    // every expectation here has reason 0 and set 0 for read or 1 for write.
    p->calls->log.push_back(p->name + ":" + std::to_string(reason) + ":" + std::to_string(set) +
                            (fd >= 0 ? "" : "!"));
    if (p->action != nullptr)
        p->action(*p);
}

// Each test gets its own loop, created in SetUp and deleted in TearDown, so no watch survives from
// one test to the next.
class WeftWatch : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(aud_event_loop_new(&loop), AUD_SUCCESS); }
    void TearDown() override { aud_event_loop_delete(loop); }

    // One dispatch of the read set with the given descriptors ready.
    void dispatchRead(std::initializer_list<int> readyFds)
    {
        fd_set ready;
        FD_ZERO(&ready);
        int nfds = 0;
        for (int fd : readyFds)
        {
            FD_SET(fd, &ready);
            // nfds is one past the highest ready descriptor, following select's convention; for
            // example, {4, 5} gives 6.
            nfds = std::max(nfds, fd + 1);
        }
        // ASSERT inside a void helper returns only from the helper, so the calling test goes on
        // after a failed dispatch.
        ASSERT_EQ(aud_event_loop_dispatch_set(loop, AUD_WATCH_READ, nfds, &ready), AUD_SUCCESS);
        ASSERT_EQ(aud_event_loop_finish_dispatch(loop), AUD_SUCCESS);
    }

    bool watched(int fd, int set = AUD_WATCH_READ)
    {
        fd_set copy;
        FD_ZERO(&copy);
        int nfds = 0;
        // Starting from zero and an empty copy makes the result reflect only the loop's set,
        // because copy_set ORs bits in and only raises nfds.
        aud_event_loop_copy_set(loop, set, &nfds, &copy);
        return fd < nfds && FD_ISSET(fd, &copy);
    }

    aud_event_loop_t* loop = nullptr;
    Calls calls;
};

TEST_F(WeftWatch, DescriptorsOutsideTheSetAreRefused)
{
    // Aggregate initialisation leaves loop and action null, so this probe only logs.
    WatchProbe p { &calls, "p" };
    const struct
    {
        int fd;
        int set;
        int mode;
        aud_error_t result;
    } rows[] = {
        { FD_SETSIZE, AUD_WATCH_READ, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { 1024, AUD_WATCH_WRITE, AUD_WATCH_MODE_ADD, AUD_ERR_INVALIDPARAMETER },
        { 5000, AUD_WATCH_READ, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { -1, AUD_WATCH_READ, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { -2, AUD_WATCH_EXCEPT, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { 3, 3, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { 3, -1, AUD_WATCH_MODE_ANY, AUD_ERR_INVALIDPARAMETER },
        { 3, AUD_WATCH_READ, 3, AUD_ERR_INVALIDPARAMETER },
        { FD_SETSIZE - 1, AUD_WATCH_READ, AUD_WATCH_MODE_ANY, AUD_SUCCESS },
        { 0, AUD_WATCH_EXCEPT, AUD_WATCH_MODE_ADD, AUD_SUCCESS },
    };
    // The rows cover descriptors at or beyond FD_SETSIZE, negative descriptors, sets other than
    // read, write and except, and mode 3; only FD_SETSIZE - 1 and descriptor 0 are accepted.
    for (const auto& row : rows)
        EXPECT_EQ(aud_event_loop_watch_socket(loop, row.fd, row.set, onReady, &p, row.mode), row.result)
            << row.fd << "/" << row.set << "/" << row.mode;
    // A null loop is refused even though set 0 and mode 0 are accepted elsewhere.
    EXPECT_EQ(aud_event_loop_watch_socket(nullptr, 3, 0, onReady, &p, 0), AUD_ERR_INVALIDPARAMETER);
    EXPECT_TRUE(watched(FD_SETSIZE - 1));
    // Accepting the highest allowed descriptor raises the read set's nfds to FD_SETSIZE, one past
    // it.
    EXPECT_EQ(loop->sets[AUD_WATCH_READ].nfds, FD_SETSIZE);
}

TEST_F(WeftWatch, Modes)
{
    WatchProbe p { &calls, "p" }, q { &calls, "q" };
    const struct
    {
        const char* what;
        aud_socket_fn callback;
        WatchProbe* ctx;
        int mode;
        aud_error_t result;
        bool watchedAfter;
    } steps[] = {
        { "change a missing watch", onReady, &p, AUD_WATCH_MODE_CHANGE, AUD_ERR_NOTFOUND, false },
        { "remove a missing watch", nullptr, nullptr, AUD_WATCH_MODE_ANY, AUD_SUCCESS, false },
        { "remove a missing watch, change mode", nullptr, nullptr, AUD_WATCH_MODE_CHANGE, AUD_ERR_NOTFOUND, false },
        { "add", onReady, &p, AUD_WATCH_MODE_ADD, AUD_SUCCESS, true },
        { "add again", onReady, &q, AUD_WATCH_MODE_ADD, AUD_ERR_ALREADY, true },
        { "change", onReady, &q, AUD_WATCH_MODE_CHANGE, AUD_SUCCESS, true },
        { "remove", nullptr, nullptr, AUD_WATCH_MODE_CHANGE, AUD_SUCCESS, false },
        { "add with mode 0", onReady, &p, AUD_WATCH_MODE_ANY, AUD_SUCCESS, true },
    };
    // Each step acts on descriptor 7 and depends on the state left by the one before. A null
    // callback removes. CHANGE needs an existing watch. ADD refuses an existing one. ANY succeeds
    // both when removing a missing watch and when adding.
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(aud_event_loop_watch_socket(loop, 7, AUD_WATCH_READ, step.callback, step.ctx, step.mode),
                  step.result);
        EXPECT_EQ(watched(7), step.watchedAfter);
    }
    // One watch, with the callback of the last add.
    EXPECT_EQ(loop->sets[AUD_WATCH_READ].watches.count, 1u);
    // The log shows p because the last step added p again after q's change and the removal.
    dispatchRead({ 7 });
    EXPECT_EQ(calls.log, (std::vector<std::string> { "p:0:0" }));
    // Sets are separate: the write set knows nothing of 7.
    EXPECT_FALSE(watched(7, AUD_WATCH_WRITE));
    // CHANGE on the write set reports NOT FOUND, which confirms the write set has no watch on 7.
    EXPECT_EQ(aud_event_loop_watch_socket(loop, 7, AUD_WATCH_WRITE, nullptr, nullptr, AUD_WATCH_MODE_CHANGE),
              AUD_ERR_NOTFOUND);
}

TEST_F(WeftWatch, ReadyWatchesAreCalledInOrderAndTheirBitsCleared)
{
    WatchProbe a { &calls, "a" }, b { &calls, "b" }, c { &calls, "c" };
    // Registration order (9, 4, 6) differs from descriptor order.
    aud_event_loop_watch_socket(loop, 9, AUD_WATCH_READ, onReady, &a, 0);
    aud_event_loop_watch_socket(loop, 4, AUD_WATCH_READ, onReady, &b, 0);
    aud_event_loop_watch_socket(loop, 6, AUD_WATCH_READ, onReady, &c, 0);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(4, &ready);
    FD_SET(9, &ready);
    FD_SET(12, &ready);
    // nfds 13 covers descriptor 12; 6 is watched but not ready, so c is not called.
    aud_event_loop_dispatch_set(loop, AUD_WATCH_READ, 13, &ready);
    aud_event_loop_finish_dispatch(loop);
    // a (fd 9) is called before b (fd 4), so callbacks follow registration order, not descriptor
    // order.
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0", "b:0:0" }));
    // Dispatch clears the bit of each descriptor it handled.
    EXPECT_FALSE(FD_ISSET(4, &ready));
    EXPECT_FALSE(FD_ISSET(9, &ready));
    // Not ours: left for the caller.
    EXPECT_TRUE(FD_ISSET(12, &ready));
}

TEST_F(WeftWatch, RemovingALaterWatchDuringDispatch)
{
    WatchProbe a { &calls, "a" }, b { &calls, "b" };
    a.loop = loop;
    a.otherFd = 5;
    // A lambda without captures converts to the plain function pointer the probe holds.
    a.action = [](WatchProbe& p) {
        EXPECT_EQ(aud_event_loop_watch_socket(p.loop, p.otherFd, AUD_WATCH_READ, nullptr, nullptr, 0), AUD_SUCCESS);
    };
    aud_event_loop_watch_socket(loop, 4, AUD_WATCH_READ, onReady, &a, 0);
    aud_event_loop_watch_socket(loop, 5, AUD_WATCH_READ, onReady, &b, 0);
    // a is called first and removes 5, so b is skipped even though 5 is ready in the same
    // dispatch.
    dispatchRead({ 4, 5 });
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0" }));
    // Gone for good once the dispatch ended.
    EXPECT_FALSE(watched(5));
    EXPECT_EQ(loop->sets[AUD_WATCH_READ].watches.count, 1u);
    // nfds never decreases.
    EXPECT_EQ(loop->sets[AUD_WATCH_READ].nfds, 6);
    a.action = nullptr;
    // With the action cleared, only a runs again, so the log grows to two entries.
    dispatchRead({ 4, 5 });
    EXPECT_EQ(calls.log.size(), 2u);
}

TEST_F(WeftWatch, AWatchAddedDuringDispatchWaitsForTheNextOne)
{
    WatchProbe a { &calls, "a" }, b { &calls, "b" };
    a.loop = loop;
    a.otherProbe = &b;
    a.action = [](WatchProbe& p) {
        EXPECT_EQ(aud_event_loop_watch_socket(p.loop, 8, AUD_WATCH_READ, onReady, p.otherProbe, AUD_WATCH_MODE_ADD),
                  AUD_SUCCESS);
        // Clearing the action stops the second dispatch from adding 8 again, which would get
        // AUD_ERR_ALREADY.
        p.action = nullptr;
    };
    aud_event_loop_watch_socket(loop, 4, AUD_WATCH_READ, onReady, &a, 0);
    // 8 is ready, but its watch was added during this dispatch, so b is not called yet.
    dispatchRead({ 4, 8 });
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0" }));
    EXPECT_TRUE(watched(8));
    dispatchRead({ 4, 8 });
    // On the next dispatch b is called after a, in registration order.
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0", "a:0:0", "b:0:0" }));
}

TEST_F(WeftWatch, AWatchRemovedAndRevivedWithinOneDispatch)
{
    WatchProbe a { &calls, "a" }, b { &calls, "b" }, b2 { &calls, "b2" };
    a.loop = loop;
    a.otherProbe = &b2;
    a.action = [](WatchProbe& p) {
        EXPECT_EQ(aud_event_loop_watch_socket(p.loop, 5, AUD_WATCH_READ, nullptr, nullptr, 0), AUD_SUCCESS);
        // A removed watch cannot be changed...
        EXPECT_EQ(aud_event_loop_watch_socket(p.loop, 5, AUD_WATCH_READ, onReady, p.otherProbe,
                                              AUD_WATCH_MODE_CHANGE),
                  AUD_ERR_NOTFOUND);
        // ... but it can be added again.
        EXPECT_EQ(aud_event_loop_watch_socket(p.loop, 5, AUD_WATCH_READ, onReady, p.otherProbe, AUD_WATCH_MODE_ADD),
                  AUD_SUCCESS);
        p.action = nullptr;
    };
    aud_event_loop_watch_socket(loop, 4, AUD_WATCH_READ, onReady, &a, 0);
    aud_event_loop_watch_socket(loop, 5, AUD_WATCH_READ, onReady, &b, 0);
    // Neither the removed watch with b nor the new one with b2 is called in this dispatch.
    dispatchRead({ 4, 5 });
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0" }));
    EXPECT_TRUE(watched(5));
    // The count is a's watch plus the new watch on 5; the removed entry is gone after finish.
    EXPECT_EQ(loop->sets[AUD_WATCH_READ].watches.count, 2u);
    dispatchRead({ 5 });
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:0", "b2:0:0" }));
}

TEST_F(WeftWatch, CallbackRemovingItsOwnWatch)
{
    WatchProbe a { &calls, "a" };
    a.loop = loop;
    a.action = [](WatchProbe& p) { aud_event_loop_watch_socket(p.loop, 4, AUD_WATCH_WRITE, nullptr, nullptr, 0); };
    aud_event_loop_watch_socket(loop, 4, AUD_WATCH_WRITE, onReady, &a, 0);
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(4, &ready);
    aud_event_loop_dispatch_set(loop, AUD_WATCH_WRITE, 5, &ready);
    // A callback removing its own watch does not drop the entry at once; it is still counted until
    // finish_dispatch.
    EXPECT_EQ(loop->sets[AUD_WATCH_WRITE].watches.count, 1u);
    aud_event_loop_finish_dispatch(loop);
    EXPECT_EQ(loop->sets[AUD_WATCH_WRITE].watches.count, 0u);
    EXPECT_FALSE(watched(4, AUD_WATCH_WRITE));
    // Set 1 in the entry is the write set the watch was on.
    EXPECT_EQ(calls.log, (std::vector<std::string> { "a:0:1" }));
}

TEST_F(WeftWatch, CopySetOrsIntoTheCallersSet)
{
    WatchProbe p { &calls, "p" };
    aud_event_loop_watch_socket(loop, 3, AUD_WATCH_READ, onReady, &p, 0);
    aud_event_loop_watch_socket(loop, 10, AUD_WATCH_READ, onReady, &p, 0);
    // Bit 0 of changed_mask matches the read set's index and is set by the adds.
    EXPECT_NE(loop->changed_mask & 1u, 0u);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(20, &set);
    int nfds = 21;
    ASSERT_EQ(aud_event_loop_copy_set(loop, AUD_WATCH_READ, &nfds, &set), AUD_SUCCESS);
    // nfds is only raised, so the caller's 21, already above 11, stays.
    EXPECT_EQ(nfds, 21);
    EXPECT_TRUE(FD_ISSET(3, &set));
    EXPECT_TRUE(FD_ISSET(10, &set));
    EXPECT_TRUE(FD_ISSET(20, &set));
    EXPECT_FALSE(FD_ISSET(4, &set));
    // Copying the set clears its changed bit.
    EXPECT_EQ(loop->changed_mask & 1u, 0u);
    nfds = 0;
    aud_event_loop_copy_set(loop, AUD_WATCH_READ, &nfds, &set);
    // Starting from zero, nfds becomes 11, one past the highest watched descriptor, 10.
    EXPECT_EQ(nfds, 11);
    EXPECT_EQ(aud_event_loop_copy_set(loop, 3, &nfds, &set), AUD_ERR_INVALIDPARAMETER);
}

TEST(WeftWatchDelete, DeletingTheLoopFreesItsWatches)
{
    aud_event_loop_t* loop = nullptr;
    ASSERT_EQ(aud_event_loop_new(&loop), AUD_SUCCESS);
    Calls calls;
    WatchProbe p { &calls, "p" };
    for (int fd = 3; fd < 40; ++fd)
        aud_event_loop_watch_socket(loop, fd, fd % 3, onReady, &p, 0);
    // LeakSanitizer reports any watch left behind.
    EXPECT_EQ(aud_event_loop_delete(loop), AUD_SUCCESS);
    // Deleting the loop frees the watches without calling any callback.
    EXPECT_TRUE(calls.log.empty());
}

} // namespace
