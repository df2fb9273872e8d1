#pragma once

#include "platform/usbdevicewatcher.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mivo {

// Watches the USB devices and keeps the set of Mivo keys plugged in right now. A key is any USB
// host device whose product name is one of productNames(); it is identified by its serial. The
// monitor only reports plug-ins and unplugs; what they mean is up to its owner.
class KeyMonitor final {
public:
    explicit KeyMonitor(UsbDeviceWatcher& watcher = usbDeviceWatcher());
    ~KeyMonitor();
    KeyMonitor(const KeyMonitor&) = delete;
    KeyMonitor& operator=(const KeyMonitor&) = delete;

    // Called on the main thread with (serial, true) when a key is attached and (serial, false)
    // when a recorded key goes away.
    std::function<void(const QString& serial, bool plugged)> onKey;

    // The accepted product names, compared exactly.
    static const QSet<QString>& productNames();

    // Starts the USB notifications and records the keys already plugged in. Call once, on the
    // main thread; later calls do nothing. Watching lasts as long as the monitor.
    void startWatching();

    // The keys plugged in now: registry entry identifier -> serial. Two keys may share a serial.
    const std::map<std::uint64_t, QString>& present() const { return present_; }

    // The property's value when the device has it and it is a string.
    static std::optional<QString> registryString(const UsbDevice& device, const QString& key);

private:
    void handleDevices(const std::vector<UsbDevice>& devices, bool plugged);

    UsbDeviceWatcher& watcher_;
    std::unique_ptr<UsbWatch> watch_;
    bool started_ = false;
    std::map<std::uint64_t, QString> present_;
};

} // namespace mivo
