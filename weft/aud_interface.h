#pragma once

// The host's usable network interfaces with their kind, addresses, link
// speed and link state. Each listing is a fresh snapshot owned by the caller.

#include "weft/aud_error.h"
#include "weft/aud_sockaddr.h"

#include <cstdint>

struct aud_env;

#define AUD_INTERFACE_NAME_SIZE 64
#define AUD_INTERFACE_LIST_MAX 32

enum : uint32_t
{
    AUD_INTERFACE_KIND_UNUSABLE = 0,
    AUD_INTERFACE_KIND_ETHERNET = 1,
    AUD_INTERFACE_KIND_LOOPBACK = 2,
    AUD_INTERFACE_KIND_WIRELESS = 3,
    // Ethernet without a known medium, VLAN, link aggregate, bridge.
    AUD_INTERFACE_KIND_OTHER = 4
};

typedef struct aud_interface
{
    char name[AUD_INTERFACE_NAME_SIZE];
    uint32_t index;
    uint32_t kind;
    uint8_t mac[6];
    // Unset when the interface has no IPv4 address.
    aud_sockaddr_t address;
    aud_sockaddr_t netmask;
    // Mbit/s, 0 when the medium gives none.
    uint32_t speed;
    uint32_t link_up;
    uint32_t loopback;
    uint32_t multicast;
} aud_interface_t;

// Flags of an interface request.
#define AUD_INTERFACE_REQUEST_BY_NAME 1u
#define AUD_INTERFACE_REQUEST_BY_INDEX 2u
#define AUD_INTERFACE_REQUEST_MATCHED 3u

typedef struct aud_interface_request
{
    uint32_t flags;
    char name[AUD_INTERFACE_NAME_SIZE];
    uint32_t index;
} aud_interface_request_t;

// Lists at most 32 interfaces; the env (or null) only gives the log object
// for the warning about an interface whose media cannot be read, which is
// left out. On failure the list is null and the count 0.
aud_error_t aud_interface_list_with_env(struct aud_env* env, aud_interface_t** list, unsigned* count);
aud_error_t aud_interface_list(aud_interface_t** list, unsigned* count);
void aud_interface_list_free(aud_interface_t* list);

// 1 when the system knows a link of that name and does not hide it.
int aud_interface_is_visible(const char* name);

// Copies the listed record with that index (out may be null); NOTFOUND.
aud_error_t aud_interface_find_by_index(aud_interface_t* out, uint32_t index);
// Copies the first listed record whose loopback flag is set; NOTFOUND.
aud_error_t aud_interface_find_loopback(aud_interface_t* out);
// Completes requests by name (the index is filled) or by index (the name is
// filled): flags become 3 on a match and 0 otherwise; requests already
// matched stay so. NOTFOUND when the host lists no interface.
aud_error_t aud_interface_resolve_list(aud_interface_request_t* requests, unsigned count);
