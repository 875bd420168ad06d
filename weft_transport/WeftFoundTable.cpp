/*
 * Keeps the devices found by the search, one entry per name and only the maker's: add merges
 * repeated reports of a name, drops a name when a report gives another vendor, and sortByName
 * orders the entries for listing.
 */
#include "weft_transport/WeftFoundTable.h"

#include <cstring>
#include <utility>

namespace tarn::weft
{

void copyTerminated(char* dst, size_t size, const char* src)
{
    if (src == nullptr)
    {
        dst[0] = '\0';
        return;
    }
    // Bounding strnlen at size - 1 leaves room for the terminator, so a longer source is cut; with
    // size 8, at most 7 characters are kept.
    const size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

void WeftFoundTable::clear()
{
    std::memset(m_Entries, 0, sizeof(m_Entries));
    m_nCount = 0;
}

void WeftFoundTable::add(const char* name, const char* target, const aud_id64_t* vendor,
                         const aud_instance_id_t* instance)
{
    if (name == nullptr)
        return;
    Entry entry {};
    copyTerminated(entry.name, sizeof(entry.name), name);
    copyTerminated(entry.target, sizeof(entry.target), target);
    if (instance != nullptr)
        entry.instance = *instance;
    bool candidate = true;
    // An absent or zero vendor id does not count as another maker's; in that case only a target
    // that starts with Tarn-DNT gets the maker's id filled in.
    if (vendor != nullptr && !aud_id64_is_zero(vendor))
    {
        entry.vendor = *vendor;
        candidate = aud_id64_equal(vendor, &m_Maker) != 0;
    }
    else if (std::strncmp(entry.target, "Tarn-DNT", 8) == 0)
        entry.vendor = m_Maker;

    int at = -1;
    for (int i = 0; i < m_nCount; ++i)
        if (std::strcmp(m_Entries[i].name, entry.name) == 0)
            at = i;
    if (!candidate)
    {
        // Another maker's: it gives up its place.
        if (at >= 0)
        {
            for (int i = at; i + 1 < m_nCount; ++i)
                m_Entries[i] = m_Entries[i + 1];
            --m_nCount;
        }
        return;
    }
    if (at >= 0)
    {
        // A later report that lacks an instance or a target keeps the one already known for that
        // name.
        if (instance == nullptr)
            entry.instance = m_Entries[at].instance;
        if (entry.target[0] == '\0')
            std::memcpy(entry.target, m_Entries[at].target, sizeof(entry.target));
        m_Entries[at] = entry;
    }
    else if (m_nCount < kMaxFound)
        m_Entries[m_nCount++] = entry;
}

void WeftFoundTable::sortByName()
{
    for (int pass = 0; pass < m_nCount; ++pass)
        for (int j = 0; j + 1 < m_nCount; ++j)
            if (std::strcmp(m_Entries[j].name, m_Entries[j + 1].name) > 0)
                std::swap(m_Entries[j], m_Entries[j + 1]);
}

} // namespace tarn::weft
