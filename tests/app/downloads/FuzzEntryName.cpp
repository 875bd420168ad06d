// libFuzzer target: the archive entry-name check on arbitrary bytes. A name
// it accepts must never climb out of the target folder.
#include "app/downloads/ZipExtract.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const bool flat = tarn::app::isSafeEntryName(name, false);
    const bool nested = tarn::app::isSafeEntryName(name, true);
    if (flat && ! nested)
        std::abort();
    if (nested && (name.front() == '/' || name == ".." || name.find("../") == 0 || name.find("/../") != std::string_view::npos
                   || name.find('\0') != std::string_view::npos))
        std::abort();
    return 0;
}
