#pragma once

#include "platform/usbdevicewatcher.h"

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

} // namespace mivo
