#pragma once

// The devices a Weft search's browse reported, as candidates for
// connections: the maker's by vendor id (or, without one, by the "Tarn-DNT"
// host name), and any not yet known to be another maker's. At most 16.

#include "weft/aud_id.h"

#include <cstddef>

namespace tarn::weft
{

class WeftFoundTable
{
public:
    static constexpr int kMaxFound = 16;

    struct Entry
    {
        char name[32];
        char target[32];
        aud_id64_t vendor;
        aud_instance_id_t instance;
    };

    explicit WeftFoundTable(const aud_id64_t& maker) : m_Maker(maker) {}

    void clear();
    // A device added or changed: a later report of a name replaces the
    // earlier one, keeping what it does not say.
    void add(const char* name, const char* target, const aud_id64_t* vendor, const aud_instance_id_t* instance);
    // A stable exchange sort by byte comparison of the names.
    void sortByName();

    int size() const { return m_nCount; }
    const Entry& operator[](int i) const { return m_Entries[i]; }
    bool isMakers(const Entry& e) const { return aud_id64_equal(&e.vendor, &m_Maker) != 0; }

private:
    aud_id64_t m_Maker;
    int m_nCount = 0;
    Entry m_Entries[kMaxFound] {};
};

// Copies at most size - 1 bytes of a terminated text (null: empty).
void copyTerminated(char* dst, size_t size, const char* src);

} // namespace tarn::weft
