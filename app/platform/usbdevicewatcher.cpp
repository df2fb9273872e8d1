#include "platform/usbdevicewatcher.h"

#include "platform/linux/udevusbdevicewatcher.h"

#include <atomic>

namespace mivo {

namespace {
std::atomic<UsbDeviceWatcher*> installed{nullptr};
}

UsbDeviceWatcher& usbDeviceWatcher()
{
    UsbDeviceWatcher* watcher = installed.load(std::memory_order_acquire);
    return watcher ? *watcher : udevUsbDeviceWatcher();
}

void setUsbDeviceWatcher(UsbDeviceWatcher* watcher)
{
    installed.store(watcher, std::memory_order_release);
}

} // namespace mivo
