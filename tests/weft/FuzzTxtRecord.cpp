// Arbitrary bytes as a TXT record: through the item reader, both key sets
// and the 'safe' probe.
#include "weft/browse/dt_txt.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    dt_txt_iter_t it;
    dt_txt_item_t item;
    dt_txt_iter_init(&it, data, size);
    size_t total = 0;
    while (dt_txt_next_item(&it, &item) > 0)
    {
        size_t len = 0;
        if (const char* v = dt_txt_item_get_value(&item, &len))
            total += len + static_cast<unsigned char>(v[0]);
    }
    media_device_txt_t m;
    parse_media_device_txt_record(&m, data, size);
    conmon_device_txt_t c;
    parse_conmon_device_txt_record(&c, data, size);
    total += dt_txt_has_key(data, size, "safe");
    return total == static_cast<size_t>(-1) ? 1 : 0;
}
