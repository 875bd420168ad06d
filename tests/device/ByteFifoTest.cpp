/*
 * Checks CByteFifo's rules: Put and Get move a whole block or nothing, a FIFO of capacity N holds
 * at most N - 1 bytes, positions wrap at the end of the storage, Find and PeekAt count from the
 * oldest byte, and GetUpTo takes what is there. A producer thread and a consumer thread then show
 * the byte order survives concurrent use.
 */
#include "device/ByteFifo.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

namespace
{

// The values count up from first and wrap at 256; Seq(3, 100) gives 100, 101, 102.
std::vector<uint8_t> Seq(size_t n, uint8_t first = 0)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), first);
    return v;
}

} // namespace

TEST(ByteFifo, PutStoresOnlyBlocksSmallerThanTheFreeSpace)
{
    struct Case
    {
        uint32_t held;  // bytes put first (in one block)
        uint32_t put;
        bool stored;
    };
    // Capacity 16 holds at most 15: 10 held plus 6 would make 16 and is refused, plus 5 makes 15
    // and is stored. A zero-length Put is refused even with room to spare.
    const Case cases[] = {
        {0, 15, true}, {0, 16, false}, {0, 0, false}, {10, 6, false}, {10, 5, true}, {10, 0, false}, {14, 1, true}, {15, 1, false},
    };
    for (const auto& c : cases)
    {
        CByteFifo fifo(16);
        if (c.held > 0)
            ASSERT_TRUE(fifo.Put(Seq(c.held).data(), c.held));
        EXPECT_EQ(fifo.Put(Seq(c.put, 100).data(), c.put), c.stored) << c.held << "+" << c.put;
        EXPECT_EQ(fifo.Count(), c.held + (c.stored ? c.put : 0));
    }
}

TEST(ByteFifo, GetTakesWholeBlocksOnly)
{
    CByteFifo fifo(16);
    fifo.Put(Seq(5).data(), 5);
    uint8_t out[8] = {};
    // Asking for 6 of 5 fails and takes nothing, so the count stays 5.
    EXPECT_FALSE(fifo.Get(out, 6));
    EXPECT_EQ(fifo.Count(), 5u);
    EXPECT_TRUE(fifo.Get(out, 0));
    EXPECT_TRUE(fifo.Get(nullptr, 2)); // discards
    EXPECT_EQ(fifo.Count(), 3u);
    // The discard removed 0 and 1, so the next three bytes are 2, 3, 4.
    EXPECT_TRUE(fifo.Get(out, 3));
    EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(fifo.Count(), 0u);
    EXPECT_TRUE(fifo.Get(out, 0));
}

TEST(ByteFifo, PositionsWrapAtCapacity)
{
    CByteFifo fifo(16);
    // With 12 put and 10 taken, the oldest byte sits at storage index 10; the 9 new bytes fill
    // indices 12 to 15 and then 0 to 4.
    fifo.Put(Seq(12).data(), 12);
    ASSERT_TRUE(fifo.Get(nullptr, 10));
    const auto block = Seq(9, 50); // crosses the end of the storage
    ASSERT_TRUE(fifo.Put(block.data(), 9));
    // Eleven bytes are held: 10 and 11 come first, so 50 is at offset 2, 58 at offset 10, and
    // offset 11 is past the end.
    EXPECT_EQ(fifo.Find(50), 2);
    EXPECT_EQ(fifo.Find(58), 10);
    uint8_t v = 0;
    ASSERT_TRUE(fifo.PeekAt(10, v));
    EXPECT_EQ(v, 58);
    EXPECT_FALSE(fifo.PeekAt(11, v));
    std::vector<uint8_t> out(11);
    ASSERT_TRUE(fifo.Get(out.data(), 11));
    std::vector<uint8_t> expected{10, 11};
    expected.insert(expected.end(), block.begin(), block.end());
    EXPECT_EQ(out, expected);
}

TEST(ByteFifo, FindGetUpToAndClear)
{
    CByteFifo fifo(32);
    const std::vector<uint8_t> bytes{1, 0xF0, 2, 0xF7, 0xF0};
    fifo.Put(bytes.data(), 5);
    EXPECT_EQ(fifo.Find(0xF0), 1);
    // Searching from offset 2 skips the 0xF0 at offset 1; 0xF7 sits at offset 3, so a search from
    // 4 finds nothing.
    EXPECT_EQ(fifo.Find(0xF0, 2), 4);
    EXPECT_EQ(fifo.Find(0xF7, 4), -1);
    EXPECT_EQ(fifo.Find(0x55), -1);
    uint8_t out[8];
    // GetUpTo takes min(asked, held): 3 of 5, then the 2 left, then 0 once empty.
    EXPECT_EQ(fifo.GetUpTo(out, 3), 3u);
    EXPECT_EQ(fifo.GetUpTo(out, 8), 2u);
    EXPECT_EQ(fifo.GetUpTo(out, 8), 0u);
    fifo.Put(bytes.data(), 5);
    fifo.Clear();
    EXPECT_EQ(fifo.Count(), 0u);
    // Clear frees the whole space again, so 31 bytes fit while 32 stay refused.
    EXPECT_FALSE(fifo.Put(Seq(32).data(), 32));
    EXPECT_TRUE(fifo.Put(Seq(31).data(), 31)); // at most capacity - 1 bytes are held
}

TEST(ByteFifo, ProducerAndConsumerThreadsKeepTheOrder)
{
    CByteFifo fifo(64);
    // Blocks of 7 go in and up to 5 come out through 64 bytes, so wrapping, full and empty all
    // happen again and again; each byte carries its index modulo 256.
    constexpr uint32_t kTotal = 200000;
    std::thread producer([&] {
        uint32_t next = 0;
        while (next < kTotal)
        {
            uint8_t block[7];
            const uint32_t n = std::min<uint32_t>(7, kTotal - next);
            for (uint32_t i = 0; i < n; ++i)
                block[i] = static_cast<uint8_t>(next + i);
            // A refused block is offered again unchanged, so no index is skipped.
            if (fifo.Put(block, n))
                next += n;
            else
                std::this_thread::yield();
        }
    });
    uint32_t received = 0;
    bool ordered = true;
    while (received < kTotal)
    {
        uint8_t out[5];
        const uint32_t n = fifo.GetUpTo(out, 5);
        for (uint32_t i = 0; i < n; ++i)
            ordered = ordered && out[i] == static_cast<uint8_t>(received + i);
        received += n;
        if (n == 0)
            std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(fifo.Count(), 0u);
}
