/*
 * Tests the intrusive doubly linked list and the time helpers. List nodes live inside Item and
 * carry an owner pointer back to it, which values() follows to read a list in both directions. The
 * time tests check carry and borrow between seconds and microseconds, and millisecond conversion.
 * They also check the installed clock behind aud_time_now and the wall-clock text.
 */
#include "weft/aud_list.h"
#include "weft/aud_time.h"

#include "tests/weft/WeftTestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace
{

// Test element with an embedded list node; the node's owner points back to the Item.
struct Item
{
    int value;
    aud_list_node_t node;
};

// Reads the values front to back, rebuilds them back to front and checks that both orders and
// list.count agree, so every step is also checked for broken links.
std::vector<int> values(const aud_list_t& list)
{
    std::vector<int> out;
    for (const aud_list_node_t* n = list.first; n != nullptr; n = n->next)
        out.push_back(static_cast<Item*>(n->owner)->value);
    // The backward links agree.
    std::vector<int> back;
    for (const aud_list_node_t* n = list.last; n != nullptr; n = n->prev)
        back.insert(back.begin(), static_cast<Item*>(n->owner)->value);
    EXPECT_EQ(out, back);
    EXPECT_EQ(out.size(), list.count);
    return out;
}

TEST(WeftList, PushInsertRemoveAndMove)
{
    Item items[5];
    for (int i = 0; i < 5; ++i)
    {
        items[i].value = i;
        // The owner given here is what values() casts back to Item.
        aud_list_node_init(&items[i].node, &items[i]);
    }
    aud_list_t a, b;
    aud_list_init(&a);
    aud_list_init(&b);

    aud_list_push_back(&a, &items[1].node);
    aud_list_push_front(&a, &items[0].node);
    aud_list_push_back(&a, &items[3].node);
    // Inserting after node 1 takes no list argument; the node carries its own list.
    aud_list_insert_after(&items[1].node, &items[2].node);
    EXPECT_EQ(values(a), (std::vector<int> { 0, 1, 2, 3 }));
    // Inserting after the last node must move the list's last pointer.
    aud_list_insert_after(&items[3].node, &items[4].node);
    EXPECT_EQ(a.last, &items[4].node);

    // Removing a node on no list changes nothing.
    Item loose { 9, {} };
    aud_list_node_init(&loose.node, &loose);
    aud_list_remove(&loose.node);
    EXPECT_EQ(a.count, 5u);

    // Pushing a node that is on another list moves it: both counts change.
    aud_list_push_back(&b, &items[2].node);
    EXPECT_EQ(values(a), (std::vector<int> { 0, 1, 3, 4 }));
    EXPECT_EQ(values(b), (std::vector<int> { 2 }));
    EXPECT_EQ(items[2].node.list, &b);

    // Inserting after a node of another list moves the node there.
    aud_list_insert_after(&items[2].node, &items[0].node);
    EXPECT_EQ(values(a), (std::vector<int> { 1, 3, 4 }));
    EXPECT_EQ(values(b), (std::vector<int> { 2, 0 }));

    // Pushing a node onto its own list moves it to that end.
    aud_list_push_front(&a, &items[4].node);
    EXPECT_EQ(values(a), (std::vector<int> { 4, 1, 3 }));

    // Inserting after a node that is on no list, or after itself, does nothing.
    aud_list_insert_after(&loose.node, &items[1].node);
    aud_list_insert_after(&items[1].node, &items[1].node);
    EXPECT_EQ(values(a), (std::vector<int> { 4, 1, 3 }));

    // Popping returns the front node and detaches it, so its list pointer reads null.
    EXPECT_EQ(aud_list_pop_front(&a), &items[4].node);
    EXPECT_EQ(items[4].node.list, nullptr);
    aud_list_remove(&items[3].node);
    aud_list_remove(&items[1].node);
    EXPECT_EQ(a.count, 0u);
    EXPECT_EQ(a.first, nullptr);
    EXPECT_EQ(a.last, nullptr);
    // An empty list pops null.
    EXPECT_EQ(aud_list_pop_front(&a), nullptr);
}

TEST(WeftTime, Arithmetic)
{
    // Each row gives a+b, a-b and the sign of comparing a with b.
    const struct
    {
        aud_time_t a;
        aud_time_t b;
        aud_time_t sum;
        aud_time_t diff;
        int cmp;
    } rows[] = {
        { { 1, 500000 }, { 0, 700000 }, { 2, 200000 }, { 0, 800000 }, 1 },
        { { 0, 0 }, { 0, 1 }, { 0, 1 }, { -1, 999999 }, -1 },
        { { 5, 0 }, { 5, 0 }, { 10, 0 }, { 0, 0 }, 0 },
        { { 1, 999999 }, { 0, 1 }, { 2, 0 }, { 1, 999998 }, 1 },
    };
    for (const auto& row : rows)
    {
        aud_time_t sum {}, diff {};
        // Row one carries, 1.5 s + 0.7 s giving {2, 200000}; row two borrows, 0 - 1 µs giving {-1,
        // 999999}, with microseconds kept in [0, 1000000).
        aud_time_add(&sum, &row.a, &row.b);
        aud_time_sub(&diff, &row.a, &row.b);
        EXPECT_EQ(sum.sec, row.sum.sec);
        EXPECT_EQ(sum.usec, row.sum.usec);
        EXPECT_EQ(diff.sec, row.diff.sec);
        EXPECT_EQ(diff.usec, row.diff.usec);
        EXPECT_EQ(aud_time_compare(&row.a, &row.b), row.cmp);
    }
    aud_time_t t { 0, 2500000 };
    // 2500000 µs carries 2 s into sec, leaving 500000.
    aud_time_normalise(&t);
    EXPECT_EQ(t.sec, 2);
    EXPECT_EQ(t.usec, 500000);
    t = { 3, -5 };
    // -5 µs borrows a second: {3, -5} becomes {2, 999995}.
    aud_time_normalise(&t);
    EXPECT_EQ(t.sec, 2);
    EXPECT_EQ(t.usec, 999995);
    // 2.999995 s truncates to 2999 ms.
    EXPECT_EQ(aud_time_to_ms(&t), 2999);
    const aud_time_t ms = aud_time_from_ms(1250);
    EXPECT_EQ(ms.sec, 1);
    EXPECT_EQ(ms.usec, 250000);
}

TEST(WeftTime, NowReadsTheInstalledClockAndTextsTheWallClock)
{
    aud_time_t a {}, b {};
    ASSERT_EQ(aud_time_now(&a), AUD_SUCCESS);
    ASSERT_EQ(aud_time_now(&b), AUD_SUCCESS);
    // Two reads of the real clock never go backwards.
    EXPECT_LE(aud_time_compare(&a, &b), 0);
    {
        // While this clock lives, aud_time_now reads it: starting at 5000 ms it gives 5 s, and
        // 1500 ms later 6500 ms.
        weft_test::ManualClock clock(5000);
        ASSERT_EQ(aud_time_now(&a), AUD_SUCCESS);
        EXPECT_EQ(a.sec, 5);
        clock.advanceMs(1500);
        ASSERT_EQ(aud_time_now(&a), AUD_SUCCESS);
        EXPECT_EQ(aud_time_to_ms(&a), 6500);
    }
    // Back on the monotonic clock.
    ASSERT_EQ(aud_time_now(&a), AUD_SUCCESS);
    // b came from the real clock before the manual one was installed, so a later real read is not
    // earlier.
    EXPECT_GE(aud_time_compare(&a, &b), 0);

    // Texts show the time of day, even while a manual clock is installed.
    weft_test::ManualClock clock(5000);
    const aud_time_t when { 1700000000, 0 };
    char buf[AUD_CTIME_SIZE], expected[AUD_CTIME_SIZE];
    const time_t secs = 1700000000;
    // A given time prints exactly as ctime_r prints it.
    EXPECT_STREQ(aud_time_to_ctime(&when, buf), ctime_r(&secs, expected));
    const time_t now = time(nullptr);
    aud_time_to_ctime(nullptr, buf);
    ctime_r(&now, expected);
    // A null time prints the current wall-clock time; from character 20 on, ctime text is the year
    // and newline, so a second ticking between the two reads does not fail the check.
    EXPECT_EQ(std::string(buf).substr(20), std::string(expected).substr(20));
    EXPECT_EQ(aud_time_now(nullptr), AUD_ERR_INVALIDPARAMETER);
    const aud_time_t bad { -1, 0 };
    // A negative duration is rejected.
    EXPECT_EQ(aud_time_sleep(&bad), AUD_ERR_INVALIDPARAMETER);
}

} // namespace
