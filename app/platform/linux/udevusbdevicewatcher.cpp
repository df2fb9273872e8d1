#include "platform/linux/udevusbdevicewatcher.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>

namespace mivo {

namespace {

bool isUsbDevice(udev_device* device)
{
    const char* subsystem = udev_device_get_subsystem(device);
    const char* type = udev_device_get_devtype(device);
    return subsystem && type && std::strcmp(subsystem, "usb") == 0 && std::strcmp(type, "usb_device") == 0;
}

// The identifier of this attachment, read from the device's sysfs folder while it exists.
std::uint64_t attachmentId(udev_device* device)
{
    const char* syspath = udev_device_get_syspath(device);
    struct stat info {};
    if (!syspath || ::stat(syspath, &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_ino);
}

class UdevWatch final : public UsbWatch {
public:
    UdevWatch(udev* context, udev_monitor* monitor, UsbDeviceWatcher::Handler matched,
              UsbDeviceWatcher::Handler terminated)
        : udev_(context), monitor_(monitor), matched_(std::move(matched)),
          terminated_(std::move(terminated)),
          notifier_(udev_monitor_get_fd(monitor), QSocketNotifier::Read)
    {
        QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { receive(); });
    }
    ~UdevWatch() override
    {
        notifier_.setEnabled(false);
        udev_monitor_unref(monitor_);
        udev_unref(udev_);
    }

    // Records a device found by the enumeration and returns it.
    UsbDevice remember(udev_device* device)
    {
        const char* syspath = udev_device_get_syspath(device);
        const std::uint64_t id = attachmentId(device);
        return attachments_.enumerated(syspath ? syspath : "", id, usbDeviceFromUdev(device, id));
    }

private:
    void receive()
    {
        udev_device* device = udev_monitor_receive_device(monitor_);
        if (!device)
            return;
        const char* action = udev_device_get_action(device);
        const char* syspath = udev_device_get_syspath(device);
        if (action && syspath && isUsbDevice(device)) {
            if (std::strcmp(action, "add") == 0) {
                const std::uint64_t id = attachmentId(device);
                const auto found = attachments_.added(syspath, id, usbDeviceFromUdev(device, id));
                if (found && matched_)
                    matched_({*found});
            } else if (std::strcmp(action, "remove") == 0) {
                // The sysfs folder is gone by now.
                const UsbDevice gone = attachments_.removed(syspath, usbDeviceFromUdev(device, 0));
                if (terminated_)
                    terminated_({gone});
            }
        }
        udev_device_unref(device);
    }

    udev* udev_;
    udev_monitor* monitor_;
    UsbDeviceWatcher::Handler matched_;
    UsbDeviceWatcher::Handler terminated_;
    QSocketNotifier notifier_;
    UsbAttachments attachments_;
};

} // namespace

UsbDevice UsbAttachments::enumerated(const std::string& syspath, std::uint64_t id, UsbDevice device)
{
    if (!syspath.empty() && id != 0)
        ids_[syspath] = id;
    device.registryEntryId = id;
    return device;
}

std::optional<UsbDevice> UsbAttachments::added(const std::string& syspath, std::uint64_t id, UsbDevice device)
{
    if (const auto it = ids_.find(syspath); it != ids_.end() && it->second == id && id != 0)
        return std::nullopt;
    return enumerated(syspath, id, std::move(device));
}

UsbDevice UsbAttachments::removed(const std::string& syspath, UsbDevice device)
{
    device.registryEntryId = 0;
    if (const auto it = ids_.find(syspath); it != ids_.end()) {
        device.registryEntryId = it->second;
        ids_.erase(it);
    }
    return device;
}

UsbDevice usbDeviceFromUdev(udev_device* device, std::uint64_t registryEntryId)
{
    UsbDevice result;
    result.registryEntryId = registryEntryId;
    // Device strings are meant to be UTF-8; anything else is read leniently rather than dropped.
    if (const char* product = udev_device_get_sysattr_value(device, "product"))
        result.properties.insert(QString::fromLatin1(kUsbProductNameKey), QString::fromUtf8(product));
    if (const char* serial = udev_device_get_sysattr_value(device, "serial"))
        result.properties.insert(QString::fromLatin1(kUsbSerialNumberKey), QString::fromUtf8(serial));
    return result;
}

UsbDeviceWatcher::Started UdevUsbDeviceWatcher::watch(Handler matched, Handler terminated)
{
    Started started;
    udev* context = udev_new();
    if (!context)
        return started;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (!monitor) {
        udev_unref(context);
        return started;
    }
    // The monitor is listening before the enumeration, so no device slips between the two.
    if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor) < 0) {
        udev_monitor_unref(monitor);
        udev_unref(context);
        return started;
    }
    auto watch = std::make_unique<UdevWatch>(context, monitor, std::move(matched), std::move(terminated));

    if (udev_enumerate* enumerate = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(enumerate, "usb");
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device");
        udev_enumerate_scan_devices(enumerate);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
        {
            udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (!device)
                continue;
            if (isUsbDevice(device))
                started.attached.push_back(watch->remember(device));
            udev_device_unref(device);
        }
        udev_enumerate_unref(enumerate);
    }
    started.watch = std::move(watch);
    return started;
}

UdevUsbDeviceWatcher& udevUsbDeviceWatcher()
{
    static UdevUsbDeviceWatcher watcher;
    return watcher;
}

} // namespace mivo
