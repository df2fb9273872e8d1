#pragma once

#include "platform/usbdevicewatcher.h"

#include <optional>
#include <vector>

namespace mivo::test {

// A USB bus driven by the test, installed process-wide for the life of the object. Devices attached
// before a watch starts are reported as already present; later ones through the notifications.
class FakeUsbDeviceWatcher final : public UsbDeviceWatcher {
public:
    FakeUsbDeviceWatcher();
    ~FakeUsbDeviceWatcher() override;

    // A device with these properties ("USB Product Name" and "USB Serial Number"); none leaves
    // the property out.
    static UsbDevice device(std::uint64_t id, const std::optional<QString>& product,
                            const std::optional<QString>& serial = std::nullopt);

    Started watch(Handler matched, Handler terminated) override;

    // Attaches devices (together, as one notification when watching).
    void attach(const std::vector<UsbDevice>& devices);
    void attach(const UsbDevice& device) { attach(std::vector<UsbDevice>{device}); }
    // Detaches the devices with these identifiers; the terminate notification carries only the
    // identifier, as a device that is going away has no properties left to read.
    void detach(const std::vector<std::uint64_t>& ids);
    void detach(std::uint64_t id) { detach(std::vector<std::uint64_t>{id}); }

    bool watching() const { return watching_; }
    int watchCount() const { return watchCount_; }

private:
    class Watch;
    std::vector<UsbDevice> attached_;
    Handler matched_;
    Handler terminated_;
    bool watching_ = false;
    int watchCount_ = 0;
};

} // namespace mivo::test
