#include "platform/linux/udevusbdevicewatcher.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <set>

namespace mivo {

TEST(UdevUsbDeviceWatcher, EnumeratesTheUsbDevicesOfThisMachine)
{
    const QDir devices(QStringLiteral("/sys/bus/usb/devices"));
    if (!devices.isReadable())
        GTEST_SKIP() << "/sys/bus/usb/devices is not readable here";

    // A USB device (not an interface) has a "devnum" attribute.
    int expected = 0;
    for (const QString& name : devices.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(devices.filePath(name) + QStringLiteral("/devnum")))
            ++expected;

    UdevUsbDeviceWatcher watcher;
    auto started = watcher.watch([](const std::vector<UsbDevice>&) {}, [](const std::vector<UsbDevice>&) {});
    ASSERT_TRUE(started.watch) << "could not open a udev monitor";
    EXPECT_EQ(int(started.attached.size()), expected);
    std::set<std::uint64_t> ids;
    for (const UsbDevice& device : started.attached) {
        EXPECT_NE(device.registryEntryId, 0u);
        ids.insert(device.registryEntryId);
        for (const auto& [key, value] : device.properties.asKeyValueRange()) {
            EXPECT_TRUE(key == QLatin1String(kUsbProductNameKey) || key == QLatin1String(kUsbSerialNumberKey));
            EXPECT_EQ(value.typeId(), QMetaType::QString);
        }
    }
    EXPECT_EQ(ids.size(), started.attached.size()) << "identifiers must be unique";
}

TEST(UdevUsbDeviceWatcher, EveryWatchEnumeratesTheSameAttachments)
{
    UdevUsbDeviceWatcher watcher;
    auto first = watcher.watch(nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
        auto again = watcher.watch(nullptr, nullptr);
        EXPECT_EQ(bool(again.watch), bool(first.watch));
        ASSERT_EQ(again.attached.size(), first.attached.size());
        for (size_t d = 0; d < first.attached.size(); ++d) {
            EXPECT_EQ(again.attached[d].registryEntryId, first.attached[d].registryEntryId);
            EXPECT_EQ(again.attached[d].properties, first.attached[d].properties);
        }
    }
}

namespace {

UsbDevice key(const QString& serial)
{
    UsbDevice device;
    device.properties.insert(QString::fromLatin1(kUsbProductNameKey), QStringLiteral("Mivo Key"));
    device.properties.insert(QString::fromLatin1(kUsbSerialNumberKey), serial);
    return device;
}

// One udev event, as the watch receives it: action, sysfs path, and the attachment identifier the
// device's sysfs folder had (0 when it could not be read, as after a removal).
struct Event {
    const char* action;
    std::string syspath;
    std::uint64_t id;
    QString serial;
};

// What the watch reports for the event: "+<id>" matched, "-<id>" terminated, "" nothing.
std::vector<std::string> play(const std::vector<Event>& enumeration, const std::vector<Event>& events)
{
    UsbAttachments attachments;
    for (const Event& found : enumeration)
        attachments.enumerated(found.syspath, found.id, key(found.serial));
    std::vector<std::string> reports;
    for (const Event& event : events) {
        if (std::string(event.action) == "add") {
            const auto device = attachments.added(event.syspath, event.id, key(event.serial));
            reports.push_back(device ? "+" + std::to_string(device->registryEntryId) : "");
        } else {
            const UsbDevice device = attachments.removed(event.syspath, key(event.serial));
            EXPECT_EQ(device.properties.value(QString::fromLatin1(kUsbSerialNumberKey)).toString(), event.serial);
            reports.push_back("-" + std::to_string(device.registryEntryId));
        }
    }
    return reports;
}

} // namespace

// Recorded sequences of udev events of one key (and a second device), and what the watch makes
// of them.
TEST(UsbAttachments, TurnsUdevEventsIntoMatchedAndTerminatedAttachments)
{
    const std::string port = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
    const std::string other = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    // Unplug and plug in again: the removal carries the identifier of the attachment it ends
    // (its sysfs folder is gone by then), the new attachment has a new one.
    EXPECT_EQ(play({{"add", port, 40, "K1"}},
                   {{"remove", port, 0, "K1"}, {"add", port, 41, "K1"}, {"remove", port, 0, "K1"}}),
              (std::vector<std::string>{"-40", "+41", "-41"}));
    // A key attached while the enumeration ran is seen by both: reported once.
    EXPECT_EQ(play({{"add", port, 40, "K1"}}, {{"add", port, 40, "K1"}, {"remove", port, 0, "K1"}}),
              (std::vector<std::string>{"", "-40"}));
    // A quick re-plug whose removal was missed is still a new attachment.
    EXPECT_EQ(play({{"add", port, 40, "K1"}}, {{"add", port, 42, "K1"}, {"remove", port, 0, "K1"}}),
              (std::vector<std::string>{"+42", "-42"}));
    // Two devices are kept apart.
    EXPECT_EQ(play({}, {{"add", port, 50, "K1"}, {"add", other, 51, "K2"}, {"remove", port, 0, "K1"},
                        {"remove", other, 0, "K2"}}),
              (std::vector<std::string>{"+50", "+51", "-50", "-51"}));
    // A removal of a device never seen, and a second removal, have no identifier to report.
    EXPECT_EQ(play({}, {{"remove", port, 0, "K1"}}), (std::vector<std::string>{"-0"}));
    EXPECT_EQ(play({{"add", port, 40, "K1"}}, {{"remove", port, 0, "K1"}, {"remove", port, 0, "K1"}}),
              (std::vector<std::string>{"-40", "-0"}));
    // An attachment whose identifier could not be read is never taken for a duplicate.
    EXPECT_EQ(play({{"add", port, 0, "K1"}}, {{"add", port, 0, "K1"}, {"add", port, 0, "K1"}}),
              (std::vector<std::string>{"+0", "+0"}));
}

} // namespace mivo
