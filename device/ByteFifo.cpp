/*
 * Implements the locked byte ring. Put copies a block in at the write position and Get copies it
 * out from the read position, each in at most two memcpy pieces when the block wraps past the
 * buffer's end. Count tracks the held bytes, so full and empty never depend on comparing the two
 * positions. Every method takes the recursive lock, which lets GetUpTo call Get while already
 * holding it.
 */
#include "device/ByteFifo.h"

#include <algorithm>
#include <cstring>

class CByteFifo::Lock
{
public:
    explicit Lock(pthread_mutex_t& m) : mutex(m) { pthread_mutex_lock(&mutex); }
    ~Lock() { pthread_mutex_unlock(&mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& mutex;
};

// A capacity of 0 leaves no buffer. Put then refuses every block, since any length is at least
// capacity - count.
CByteFifo::CByteFifo(uint32_t capacity)
    : m_pBuffer(capacity > 0 ? new uint8_t[capacity] : nullptr), m_nCapacity(capacity)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT);
    pthread_mutex_init(&m_Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CByteFifo::~CByteFifo() { pthread_mutex_destroy(&m_Mutex); }

bool CByteFifo::Put(const uint8_t* bytes, uint32_t length)
{
    Lock lock(m_Mutex);
    // Example: with capacity 8 and count 3, five bytes are free, so a 4-byte block is stored and a
    // 5-byte one is dropped whole.
    if (length == 0 || bytes == nullptr || length >= m_nCapacity - m_nCount)
        return false;
    // With capacity 8, write position 6 and length 4, two bytes go to 6-7 and two to 0-1, and the
    // write position becomes 2. Without a wrap, the second memcpy copies 0 bytes.
    const uint32_t first = std::min(length, m_nCapacity - m_nWritePos);
    std::memcpy(m_pBuffer.get() + m_nWritePos, bytes, first);
    std::memcpy(m_pBuffer.get(), bytes + first, length - first);
    m_nWritePos = (m_nWritePos + length) % m_nCapacity;
    m_nCount += length;
    return true;
}

bool CByteFifo::Get(uint8_t* dest, uint32_t length)
{
    Lock lock(m_Mutex);
    if (m_nCount < length)
        return false;
    // Returning here, before the modulus, keeps a zero-capacity fifo from dividing by zero.
    if (length == 0)
        return true;
    const uint32_t first = std::min(length, m_nCapacity - m_nReadPos);
    if (dest != nullptr)
    {
        std::memcpy(dest, m_pBuffer.get() + m_nReadPos, first);
        std::memcpy(dest + first, m_pBuffer.get(), length - first);
    }
    m_nReadPos = (m_nReadPos + length) % m_nCapacity;
    m_nCount -= length;
    return true;
}

uint32_t CByteFifo::GetUpTo(uint8_t* dest, uint32_t maxLength)
{
    Lock lock(m_Mutex);
    const uint32_t n = std::min(maxLength, m_nCount);
    // Get cannot fail here because n never exceeds the count, and the recursive lock lets it lock
    // again.
    Get(dest, n);
    return n;
}

int32_t CByteFifo::Find(uint8_t value, uint32_t from) const
{
    Lock lock(m_Mutex);
    for (uint32_t i = from; i < m_nCount; ++i)
        if (m_pBuffer[(m_nReadPos + i) % m_nCapacity] == value)
            return static_cast<int32_t>(i);
    return -1;
}

bool CByteFifo::PeekAt(uint32_t offset, uint8_t& value) const
{
    Lock lock(m_Mutex);
    if (offset >= m_nCount)
        return false;
    value = m_pBuffer[(m_nReadPos + offset) % m_nCapacity];
    return true;
}

uint32_t CByteFifo::Count() const
{
    Lock lock(m_Mutex);
    return m_nCount;
}

void CByteFifo::Clear()
{
    Lock lock(m_Mutex);
    m_nCount = 0;
    m_nReadPos = 0;
    m_nWritePos = 0;
}
