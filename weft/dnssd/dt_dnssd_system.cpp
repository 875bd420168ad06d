// The system's DNS-SD client library behind the seam. On Debian that is
// Avahi's compatibility library: one socket, worker and bus client per
// reference, flags 0 only, no shared connection and no reconfirm, and
// subtypes only with a leading '_'. The capability bits say so, and the
// callers choose their per-reference mode from them.

#include "weft/dnssd/dt_dnssd.h"

#include <dns_sd.h>

#include <cstdlib>
#include <new>

struct dt_dnssd_ref_impl
{
    DNSServiceRef sd = nullptr;
    void* callback = nullptr;
    void* context = nullptr;
};

namespace
{

void quietCompatLayer()
{
    // The compatibility layer writes a warning to standard error on its
    // first use unless this is set; the library keeps its output in its log.
    setenv("AVAHI_COMPAT_NOWARN", "1", 0);
}

dt_dnssd_ref_impl* newRef(void* callback, void* context)
{
    quietCompatLayer();
    auto* r = new (std::nothrow) dt_dnssd_ref_impl;
    if (r != nullptr)
    {
        r->callback = callback;
        r->context = context;
    }
    return r;
}

// With the share flag the system library wants the connection copied in.
DNSServiceRef* prepare(dt_dnssd_ref_impl* r, dt_dnssd_ref_t* in, uint32_t flags)
{
    if ((flags & DT_DNSSD_FLAG_SHARE_CONNECTION) != 0 && in != nullptr && *in != nullptr)
        r->sd = (*in)->sd;
    return &r->sd;
}

void DNSSD_API browseTrampoline(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                                const char* name, const char* type, const char* domain, void* ctx)
{
    auto* r = static_cast<dt_dnssd_ref_impl*>(ctx);
    // The callback may deallocate r: read nothing from it afterwards.
    auto fn = reinterpret_cast<dt_dnssd_browse_reply_fn>(r->callback);
    fn(r, flags, ifindex, error, name, type, domain, r->context);
}

void DNSSD_API resolveTrampoline(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                                 const char* full_name, const char* host, uint16_t port, uint16_t txt_len,
                                 const unsigned char* txt, void* ctx)
{
    auto* r = static_cast<dt_dnssd_ref_impl*>(ctx);
    auto fn = reinterpret_cast<dt_dnssd_resolve_reply_fn>(r->callback);
    fn(r, flags, ifindex, error, full_name, host, port, txt_len, txt, r->context);
}

void DNSSD_API queryTrampoline(DNSServiceRef, DNSServiceFlags flags, uint32_t ifindex, DNSServiceErrorType error,
                               const char* full_name, uint16_t rr_type, uint16_t rr_class, uint16_t rdlen,
                               const void* rdata, uint32_t ttl, void* ctx)
{
    auto* r = static_cast<dt_dnssd_ref_impl*>(ctx);
    auto fn = reinterpret_cast<dt_dnssd_query_reply_fn>(r->callback);
    fn(r, flags, ifindex, error, full_name, rr_type, rr_class, rdlen, rdata, ttl, r->context);
}

dt_dnssd_error_t sysCreateConnection(dt_dnssd_ref_t* out)
{
    if (out == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    *out = nullptr;
    // The compatibility library has no shared connection; its stub would
    // write warnings to standard error and the system log.
    return DT_DNSSD_ERR_UNSUPPORTED;
}

int sysSockFd(dt_dnssd_ref_t ref)
{
    return ref != nullptr && ref->sd != nullptr ? DNSServiceRefSockFD(ref->sd) : -1;
}

dt_dnssd_error_t sysProcess(dt_dnssd_ref_t ref)
{
    if (ref == nullptr || ref->sd == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    return DNSServiceProcessResult(ref->sd);
}

void sysDeallocate(dt_dnssd_ref_t ref)
{
    if (ref == nullptr)
        return;
    if (ref->sd != nullptr)
        DNSServiceRefDeallocate(ref->sd);
    delete ref;
}

dt_dnssd_error_t finish(dt_dnssd_ref_impl* r, DNSServiceErrorType e, dt_dnssd_ref_t* out)
{
    if (e != kDNSServiceErr_NoError || r->sd == nullptr)
    {
        delete r;
        *out = nullptr;
        return e != kDNSServiceErr_NoError ? e : DT_DNSSD_ERR_UNKNOWN;
    }
    *out = r;
    return DT_DNSSD_NOERROR;
}

// Makes our reference, lets `call` start the operation on its DNS-SD
// reference, and hands it out on success.
template <typename Call>
dt_dnssd_error_t start(dt_dnssd_ref_t* ref, uint32_t flags, void* cb, void* ctx, Call call)
{
    if (ref == nullptr || cb == nullptr)
        return DT_DNSSD_ERR_BADPARAM;
    dt_dnssd_ref_impl* r = newRef(cb, ctx);
    if (r == nullptr)
        return DT_DNSSD_ERR_UNKNOWN;
    const DNSServiceErrorType e = call(prepare(r, ref, flags), r);
    return finish(r, e, ref);
}

dt_dnssd_error_t sysBrowse(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* type,
                           const char* domain, dt_dnssd_browse_reply_fn cb, void* ctx)
{
    return start(ref, flags, reinterpret_cast<void*>(cb), ctx, [&](DNSServiceRef* sd, dt_dnssd_ref_impl* r) {
        return DNSServiceBrowse(sd, flags, ifindex, type, domain, browseTrampoline, r);
    });
}

dt_dnssd_error_t sysResolve(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* name,
                            const char* type, const char* domain, dt_dnssd_resolve_reply_fn cb, void* ctx)
{
    return start(ref, flags, reinterpret_cast<void*>(cb), ctx, [&](DNSServiceRef* sd, dt_dnssd_ref_impl* r) {
        return DNSServiceResolve(sd, flags, ifindex, name, type, domain, resolveTrampoline, r);
    });
}

dt_dnssd_error_t sysQuery(dt_dnssd_ref_t* ref, uint32_t flags, uint32_t ifindex, const char* full_name,
                          uint16_t rr_type, uint16_t rr_class, dt_dnssd_query_reply_fn cb, void* ctx)
{
    return start(ref, flags, reinterpret_cast<void*>(cb), ctx, [&](DNSServiceRef* sd, dt_dnssd_ref_impl* r) {
        return DNSServiceQueryRecord(sd, flags, ifindex, full_name, rr_type, rr_class, queryTrampoline, r);
    });
}

int sysFullName(char* out, const char* service, const char* type, const char* domain)
{
    return DNSServiceConstructFullName(out, service, type, domain);
}

dt_dnssd_error_t sysReconfirm(uint32_t, uint32_t, const char*, uint16_t, uint16_t, uint16_t, const void*)
{
    // A stub in the compatibility library that writes warnings; never called.
    return DT_DNSSD_ERR_UNSUPPORTED;
}

const dt_dnssd_ops_t systemOps = {
    "system", 0u,        sysCreateConnection, sysSockFd, sysProcess, sysDeallocate,
    sysBrowse, sysResolve, sysQuery,           sysFullName, sysReconfirm,
};

} // namespace

const dt_dnssd_ops_t* dt_dnssd_system_ops(void)
{
    return &systemOps;
}
