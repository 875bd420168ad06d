// Fuzz target: any datagram from the ConMon server through the validator
// and, when it passes (or not), every reader. Nothing may read past it.

#include "weft/conmon/conmon_ipc.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > CONMON_IPC_AREA_SIZE)
        return 0;
    // An exact-size copy, so the sanitizer sees any read past the datagram.
    std::vector<uint8_t> copy(data, data + size);
    const uint8_t* m = copy.data();
    const uint16_t status = conmon_ipc_validate(m, size);
    (void)conmon_ipc_status_name(status);
    (void)conmon_ipc_status_to_error(status);
    if (size < CONMON_IPC_HEADER_SIZE)
        return 0;
    conmon_ipc_connect_response_t response;
    conmon_ipc_read_connect_response(m, size, &response);
    uint16_t count = 0, kind = 0;
    conmon_ipc_interface_t list[CONMON_IPC_INTERFACE_MAX];
    conmon_ipc_read_interfaces(m, size, &count, list);
    if (conmon_ipc_read_subscription_header(m, size, &count, &kind) == AUD_SUCCESS)
    {
        conmon_ipc_subscription_entry_t e;
        for (uint32_t i = 0; i < count && i < 200; ++i)
            if (conmon_ipc_read_subscription_entry(m, size, static_cast<uint16_t>(i), &e) != AUD_SUCCESS)
                break;
    }
    // Readers terminate what they copy.
    if (std::strlen(response.name) >= sizeof response.name || std::strlen(response.text) >= sizeof response.text)
        __builtin_trap();
    return 0;
}
