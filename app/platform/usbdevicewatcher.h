#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace mivo {

// Property keys of a USB device. A device carries at most one of each pair; a key is absent when
// the device does not report that value.
inline constexpr char kUsbProductNameKey[] = "USB Product Name";
inline constexpr char kUsbProductStringKey[] = "kUSBProductString";
inline constexpr char kUsbSerialNumberKey[] = "USB Serial Number";
inline constexpr char kUsbSerialNumberStringKey[] = "kUSBSerialNumberString";

// One USB host device as a notification reports it.
struct UsbDevice {
    // Identifies this attachment of this device: a device that is unplugged and plugged in again
    // gets a new identifier. 0 when it could not be read.
    std::uint64_t registryEntryId = 0;
    // The device's registry properties by key. Values are usually strings, but callers must not
    // rely on that.
    QVariantMap properties;
};

// Stops the notifications of one watch when destroyed.
class UsbWatch {
public:
    virtual ~UsbWatch() = default;
};

// Matching and termination notifications for USB host devices.
class UsbDeviceWatcher {
public:
    using Handler = std::function<void(const std::vector<UsbDevice>& devices)>;

    struct Started {
        std::unique_ptr<UsbWatch> watch;
        // The devices attached when the watch started (the first matches of those present).
        std::vector<UsbDevice> attached;
    };

    virtual ~UsbDeviceWatcher() = default;

    // Starts watching. Must be called on the main thread. After it returns, `matched` receives each
    // device that is attached and `terminated` each device that goes away, always on the main
    // thread, until the returned watch is destroyed. A watcher that cannot watch returns no watch
    // and no devices; that is not an error.
    virtual Started watch(Handler matched, Handler terminated) = 0;
};

// The process-wide watcher: the udev one unless a test installed another one.
UsbDeviceWatcher& usbDeviceWatcher();
void setUsbDeviceWatcher(UsbDeviceWatcher* watcher);

} // namespace mivo
