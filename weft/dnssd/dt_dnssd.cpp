/*
 * Keeps the installed operations table in an atomic pointer and hands it out, falling back to the
 * system table while none is installed.
 */
#include "weft/dnssd/dt_dnssd.h"

#include <atomic>

namespace
{
std::atomic<const dt_dnssd_ops_t*> installed { nullptr };
}

const dt_dnssd_ops_t* dt_dnssd_ops(void)
{
    const dt_dnssd_ops_t* ops = installed.load();
    return ops != nullptr ? ops : dt_dnssd_system_ops();
}

void dt_dnssd_set_ops(const dt_dnssd_ops_t* ops_or_null)
{
    installed.store(ops_or_null);
}

uint32_t dt_dnssd_capabilities(void)
{
    return dt_dnssd_ops()->capabilities;
}
