#pragma once

// The library's seam to a DNS-SD client. Every DNS-SD call of the browse
// and the routing devices goes through one table of these operations, so
// a test can put a scripted service behind it and the system library's
// symbols never meet ours. The capability bits tell what the service
// behind the table can do; callers choose their mode from them.

#include <cstdint>

typedef struct dt_dnssd_ref_impl* dt_dnssd_ref_t;

typedef int32_t dt_dnssd_error_t;

#define DT_DNSSD_NOERROR 0
#define DT_DNSSD_ERR_UNKNOWN (-65537)
#define DT_DNSSD_ERR_BADPARAM (-65540)
#define DT_DNSSD_ERR_UNSUPPORTED (-65544)

// Flags as the DNS-SD interface defines them.
#define DT_DNSSD_FLAG_MORE_COMING 0x1u
#define DT_DNSSD_FLAG_ADD 0x2u
#define DT_DNSSD_FLAG_LONG_LIVED_QUERY 0x100u
#define DT_DNSSD_FLAG_FORCE_MULTICAST 0x400u
#define DT_DNSSD_FLAG_SHARE_CONNECTION 0x4000u

#define DT_DNSSD_RR_TYPE_A 1
#define DT_DNSSD_RR_TYPE_PTR 12
#define DT_DNSSD_RR_CLASS_IN 1

// Room for a full name (the interface's kDNSServiceMaxDomainName).
#define DT_DNSSD_MAX_DOMAIN_NAME 1009

// Capability bits.
// One connection carries every reference made on it (share-connection flag).
#define DT_DNSSD_CAP_SHARED_CONNECTION 0x01u
// ReconfirmRecord does its work.
#define DT_DNSSD_CAP_RECONFIRM 0x02u
// Operations accept non-zero flags (else only 0 is accepted).
#define DT_DNSSD_CAP_FLAGS 0x04u
// Subtype labels need not start with '_'.
#define DT_DNSSD_CAP_PLAIN_SUBTYPES 0x08u

typedef void (*dt_dnssd_browse_reply_fn)(dt_dnssd_ref_t ref, uint32_t flags, uint32_t interface_index,
                                         dt_dnssd_error_t error, const char* name, const char* type,
                                         const char* domain, void* context);
// The port is in network order; the TXT record in wire form.
typedef void (*dt_dnssd_resolve_reply_fn)(dt_dnssd_ref_t ref, uint32_t flags, uint32_t interface_index,
                                          dt_dnssd_error_t error, const char* full_name, const char* host_target,
                                          uint16_t port_net, uint16_t txt_length, const unsigned char* txt,
                                          void* context);
typedef void (*dt_dnssd_query_reply_fn)(dt_dnssd_ref_t ref, uint32_t flags, uint32_t interface_index,
                                        dt_dnssd_error_t error, const char* full_name, uint16_t rr_type,
                                        uint16_t rr_class, uint16_t rdata_length, const void* rdata, uint32_t ttl,
                                        void* context);

// For browse, resolve and query: with DT_DNSSD_FLAG_SHARE_CONNECTION in
// flags, *ref holds the shared connection on entry and the new reference
// is made on it; otherwise *ref is only written.
typedef struct dt_dnssd_ops
{
    const char* name;
    uint32_t capabilities;
    dt_dnssd_error_t (*create_connection)(dt_dnssd_ref_t* out);
    int (*ref_sock_fd)(dt_dnssd_ref_t ref);
    dt_dnssd_error_t (*process_result)(dt_dnssd_ref_t ref);
    void (*ref_deallocate)(dt_dnssd_ref_t ref);
    dt_dnssd_error_t (*browse)(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t interface_index, const char* type,
                               const char* domain, dt_dnssd_browse_reply_fn callback, void* context);
    dt_dnssd_error_t (*resolve)(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t interface_index, const char* name,
                                const char* type, const char* domain, dt_dnssd_resolve_reply_fn callback,
                                void* context);
    dt_dnssd_error_t (*query_record)(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t interface_index,
                                     const char* full_name, uint16_t rr_type, uint16_t rr_class,
                                     dt_dnssd_query_reply_fn callback, void* context);
    // 0 on success, -1 otherwise; out holds DT_DNSSD_MAX_DOMAIN_NAME bytes.
    int (*construct_full_name)(char* out, const char* service, const char* type, const char* domain);
    dt_dnssd_error_t (*reconfirm_record)(uint32_t flags, uint32_t interface_index, const char* full_name,
                                         uint16_t rr_type, uint16_t rr_class, uint16_t rdata_length,
                                         const void* rdata);
} dt_dnssd_ops_t;

// The system's DNS-SD client library.
const dt_dnssd_ops_t* dt_dnssd_system_ops(void);
// The table every DNS-SD user of the library calls: the system's unless a
// test installed another. Null restores the system's. Install only while
// no browse or routing device is open.
const dt_dnssd_ops_t* dt_dnssd_ops(void);
void dt_dnssd_set_ops(const dt_dnssd_ops_t* ops_or_null);
// Capabilities of the installed table.
uint32_t dt_dnssd_capabilities(void);
