#pragma once

#include <atomic>

namespace mivo {

// The process-wide instance of one platform service: the Linux implementation, made on first use
// by `fallback`, unless a test installed a double with install(). Installing is not synchronised
// with callers that are still using the previous instance: tests install doubles before starting
// any workers.
template <typename Service>
class ServiceSlot {
public:
    using Fallback = Service& (*)();

    explicit constexpr ServiceSlot(Fallback fallback) : m_fallback(fallback) {}
    ServiceSlot(const ServiceSlot&) = delete;
    ServiceSlot& operator=(const ServiceSlot&) = delete;

    Service& get() const
    {
        Service* installed = m_installed.load(std::memory_order_acquire);
        return installed ? *installed : m_fallback();
    }

    // nullptr restores the Linux implementation.
    void install(Service* service) { m_installed.store(service, std::memory_order_release); }

private:
    std::atomic<Service*> m_installed{nullptr};
    Fallback m_fallback;
};

} // namespace mivo
