#pragma once

#include <charconv>
#include <limits>
#include <string_view>
#include <system_error>

namespace tarn
{

// The number that text starts with, in the given base, as std::from_chars
// reads it (no white space, no '+', a '-' only for a signed type), held at
// the type's bounds when it is beyond them; 0 when text starts with no digit.
template <typename Int>
Int saturatingFromChars(std::string_view text, int base = 10)
{
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    (void)end;
    if (error == std::errc::result_out_of_range)
        return text.front() == '-' ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
    return error == std::errc{} ? value : Int{};
}

} // namespace tarn
