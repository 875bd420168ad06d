/*
 * Provides the process-wide DriverUserClient through a service slot. Its default, AbsentDriver,
 * finds no services, opens only handle 0, fails every call and maps no buffer, so callers see no
 * adapters until setUserClient installs another provider.
 */
#include "platform/driver/DriverUserClient.h"

#include <atomic>

namespace tarn::driver
{

namespace
{

// The production provider on Linux: there is no maker driver to find.
class AbsentDriver final : public DriverUserClient
{
public:
    std::vector<ServiceId> MatchServices(MatchBy, const char*) override { return {}; }
    Handle OpenService(ServiceId) override { return 0; }
    void CloseConnection(Handle) override {}
    bool Call(Handle, uint32_t, CallKind, const CallArgs&) override { return false; }
    std::span<uint8_t> MappedBuffer(Handle, const uint8_t*, size_t) override { return {}; }
};

DriverUserClient& absentDriver()
{
    // The default is created on first use as a function-local static.
    static AbsentDriver d;
    return d;
}
tarn::ServiceSlot<DriverUserClient> slot{absentDriver};

} // namespace

tarn::ServiceSlot<DriverUserClient>& userClientSlot() { return slot; }

DriverUserClient& userClient() { return slot.get(); }

void setUserClient(DriverUserClient* provider) { slot.exchange(provider); }

} // namespace tarn::driver
