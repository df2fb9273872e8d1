#pragma once

#include "platform/usbdevicewatcher.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct udev_device;

namespace mivo {

// Watches USB devices through libudev: subsystem "usb", device type "usb_device". The sysfs
// attribute "product" is the product name and "serial" the serial number; the registry entry
// identifier is the inode number of the device's sysfs folder, which the kernel hands out anew
// (cyclically, 64 bits wide) each time a device is attached.
class UdevUsbDeviceWatcher final : public UsbDeviceWatcher {
public:
    Started watch(Handler matched, Handler terminated) override;
};

UdevUsbDeviceWatcher& udevUsbDeviceWatcher();

// The device as a notification reports it, with the given registry entry identifier.
UsbDevice usbDeviceFromUdev(udev_device* device, std::uint64_t registryEntryId);

// The attachments a watch knows, by sysfs path: what turns udev's add and remove events into
// matched and terminated devices with the right registry entry identifiers. The identifier can
// only be read while the device's sysfs folder exists, so the one read at the add (or by the first
// enumeration) is kept for the remove.
class UsbAttachments {
public:
    // A device found by the enumeration, given its attachment identifier (0: unknown).
    UsbDevice enumerated(const std::string& syspath, std::uint64_t id, UsbDevice device);
    // An "add" event: the device to report, or none when the enumeration already reported this
    // same attachment (a device attached while the enumeration ran is seen by both).
    std::optional<UsbDevice> added(const std::string& syspath, std::uint64_t id, UsbDevice device);
    // A "remove" event: the device to report, with the identifier recorded when it was attached.
    UsbDevice removed(const std::string& syspath, UsbDevice device);

private:
    std::map<std::string, std::uint64_t> ids_;
};

} // namespace mivo
