#include "platform/usbdevicewatcher.h"

#include "platform/linux/udevusbdevicewatcher.h"

#include "platform/serviceslot.h"

namespace mivo {

namespace {
ServiceSlot<UsbDeviceWatcher> slot{[]() -> UsbDeviceWatcher& { return udevUsbDeviceWatcher(); }};
}

UsbDeviceWatcher& usbDeviceWatcher()
{
    return slot.get();
}

void setUsbDeviceWatcher(UsbDeviceWatcher* watcher)
{
    slot.install(watcher);
}

} // namespace mivo
