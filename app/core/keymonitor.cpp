#include "core/keymonitor.h"

#include "core/applog.h"

namespace mivo {

namespace {

// The last 6 characters of a serial (the whole serial when shorter), so that log lines identify
// a key without spelling out its serial.
QString serialTail(const QString& serial)
{
    return serial.right(6);
}

} // namespace

KeyMonitor::KeyMonitor(UsbDeviceWatcher& watcher) : watcher_(watcher) {}

KeyMonitor::~KeyMonitor() = default;

const QSet<QString>& KeyMonitor::productNames()
{
    static const QSet<QString> names{QStringLiteral("Mivo Key"), QStringLiteral("Mivo"),
                                     QStringLiteral("PicoArduino")};
    return names;
}

void KeyMonitor::startWatching()
{
    if (started_)
        return;
    started_ = true;
    // The handlers die with watch_, which dies with this monitor.
    auto started = watcher_.watch(
        [this](const std::vector<UsbDevice>& devices) { handleDevices(devices, true); },
        [this](const std::vector<UsbDevice>& devices) { handleDevices(devices, false); });
    watch_ = std::move(started.watch);
    handleDevices(started.attached, true);
}

std::optional<QString> KeyMonitor::registryString(const UsbDevice& device, const QString& key)
{
    const auto it = device.properties.constFind(key);
    if (it == device.properties.constEnd() || it->typeId() != QMetaType::QString)
        return std::nullopt;
    return it->toString();
}

void KeyMonitor::handleDevices(const std::vector<UsbDevice>& devices, bool plugged)
{
    for (const UsbDevice& device : devices) {
        const std::uint64_t id = device.registryEntryId;
        if (plugged) {
            const QString product =
                registryString(device, QString::fromLatin1(kUsbProductNameKey))
                    .value_or(registryString(device, QString::fromLatin1(kUsbProductStringKey))
                                  .value_or(QString()));
            if (!productNames().contains(product))
                continue;
            QString serial;
            if (auto s = registryString(device, QString::fromLatin1(kUsbSerialNumberKey)))
                serial = *s;
            else if (auto s2 = registryString(device, QString::fromLatin1(kUsbSerialNumberStringKey)))
                serial = *s2;
            else
                serial = QStringLiteral("no-serial-") + QString::number(id);
            present_[id] = serial;
            appLog(QStringLiteral("key: plugged in (") + product + QStringLiteral(", serial \u2026") +
                   serialTail(serial) + QLatin1Char(')'));
            if (onKey)
                onKey(serial, true);
        } else {
            const auto it = present_.find(id);
            if (it == present_.end())
                continue;
            const QString serial = it->second;
            present_.erase(it);
            appLog(QStringLiteral("key: unplugged (serial \u2026") + serialTail(serial) +
                   QLatin1Char(')'));
            if (onKey)
                onKey(serial, false);
        }
    }
}

} // namespace mivo
