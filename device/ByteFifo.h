#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>

// A fixed-capacity byte ring buffer with its own lock (recursive, with
// priority inheritance), in which a transport or a device parks received
// bytes until a reader takes them. A block is stored only whole and only
// when it is strictly smaller than the free space, so at most capacity - 1
// bytes are ever held.
class CByteFifo
{
public:
    explicit CByteFifo(uint32_t capacity);
    ~CByteFifo();
    CByteFifo(const CByteFifo&) = delete;
    CByteFifo& operator=(const CByteFifo&) = delete;

    // Stores the block when 0 < length < capacity - count; otherwise drops
    // it. Returns whether it was stored.
    bool Put(const uint8_t* bytes, uint32_t length);
    // Takes length bytes when that many are held (dest null discards them);
    // otherwise takes nothing and returns false. A length of 0 gives true.
    bool Get(uint8_t* dest, uint32_t length);
    // Takes at most maxLength bytes; returns how many it took.
    uint32_t GetUpTo(uint8_t* dest, uint32_t maxLength);
    // Offset from the read position of the first byte equal to value at or
    // after offset from; -1 when there is none.
    int32_t Find(uint8_t value, uint32_t from = 0) const;
    // Copies the byte at an offset from the read position; false beyond the held bytes.
    bool PeekAt(uint32_t offset, uint8_t& value) const;
    uint32_t Count() const;
    uint32_t Capacity() const { return m_nCapacity; }
    // Forgets every held byte.
    void Clear();

private:
    class Lock;

    std::unique_ptr<uint8_t[]> m_pBuffer;
    uint32_t m_nCapacity;
    uint32_t m_nCount = 0;
    uint32_t m_nWritePos = 0;
    uint32_t m_nReadPos = 0;
    mutable pthread_mutex_t m_Mutex;
};
