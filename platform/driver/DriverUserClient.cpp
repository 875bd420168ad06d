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

AbsentDriver absentDriver;
std::atomic<DriverUserClient*> current{nullptr};

} // namespace

DriverUserClient& userClient()
{
    DriverUserClient* p = current.load();
    return p != nullptr ? *p : absentDriver;
}

void setUserClient(DriverUserClient* provider) { current.store(provider); }

} // namespace tarn::driver
