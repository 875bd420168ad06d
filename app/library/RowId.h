#pragma once

#include <cstdint>

namespace tarn::app
{

// A listed row's name for whoever must find it again later: a download, a
// press whose file is being read, a start across its boxes, a job. Ids are
// never reused, so a row that a rescan replaced is simply not found; an
// address could name a new row in the old one's place. In the lowest of the
// application's folders, so that every concern above can keep one.
struct RowId
{
    uint64_t value = 0; // 0: no row

    constexpr bool valid() const { return value != 0; }
    friend constexpr bool operator==(RowId, RowId) = default;
};

} // namespace tarn::app
