// Arbitrary bytes as a TXT record: through the item reader, both key sets
// and the 'safe' probe. An item taken as text holds no NUL in its key or value.
#include "weft/browse/dt_txt.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dt_txt_iter_t it;
    dt_txt_item_t item;
    dt_txt_iter_init(&it, data, size);
    size_t total = 0;
    while (dt_txt_next_item(&it, &item) > 0)
    {
        size_t len = 0;
        const char* v = dt_txt_item_get_value(&item, &len);
        if (v != nullptr)
            total += len + static_cast<unsigned char>(v[0]);
        if (dt_txt_item_is_text(&item))
        {
            const size_t key = v != nullptr ? item.value_offset - 1 : item.length;
            if (std::strlen(item.text) != key || (v != nullptr && std::strlen(v) != len))
                std::abort();
        }
    }
    media_device_txt_t m;
    parse_media_device_txt_record(&m, data, size);
    conmon_device_txt_t c;
    parse_conmon_device_txt_record(&c, data, size);
    total += dt_txt_has_key(data, size, "safe");
    return total == static_cast<size_t>(-1) ? 1 : 0;
}
