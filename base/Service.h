#pragma once

#include <atomic>

// One way to replace a process-wide service (the clock, the prompter, the
// driver provider, ...): an atomic pointer to the installed instance, a
// default used while none is, and a scope that puts back what it found, so
// scopes nest. Header-only and free of other dependencies, so every layer
// can use it.
namespace tarn
{

template <typename Interface>
class ServiceSlot
{
public:
    using Fallback = Interface& (*)();

    // Constant-initialised: a slot at namespace scope is ready before any
    // static constructor runs. The fallback makes the default on first use.
    constexpr explicit ServiceSlot(Fallback fallback) : makeDefault(fallback) {}

    Interface& get() const
    {
        Interface* installed = current.load(std::memory_order_acquire);
        return installed != nullptr ? *installed : makeDefault();
    }

    // The installed instance, or nullptr while the default serves.
    Interface* installed() const { return current.load(std::memory_order_acquire); }

    // Installs replacement (nullptr: the default) and returns what it replaced.
    // The caller keeps ownership of both.
    Interface* exchange(Interface* replacement) { return current.exchange(replacement, std::memory_order_acq_rel); }

    ServiceSlot(const ServiceSlot&) = delete;
    ServiceSlot& operator=(const ServiceSlot&) = delete;

private:
    std::atomic<Interface*> current{nullptr};
    Fallback makeDefault;
};

// Installs a service for the life of a scope and then restores the one that
// was installed before, which may itself be a scope's.
template <typename Interface>
class ScopedService
{
public:
    ScopedService(ServiceSlot<Interface>& s, Interface& replacement) : slot(s), previous(s.exchange(&replacement)) {}
    ~ScopedService() { slot.exchange(previous); }

    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    ServiceSlot<Interface>& slot;
    Interface* previous;
};

} // namespace tarn
