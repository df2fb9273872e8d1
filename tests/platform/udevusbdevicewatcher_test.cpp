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

TEST(UdevUsbDeviceWatcher, StartingAndStoppingWatchesIsSafeWhereverItRuns)
{
    UdevUsbDeviceWatcher watcher;
    for (int i = 0; i < 3; ++i) {
        auto started = watcher.watch(nullptr, nullptr);
        started.watch.reset();
    }
    SUCCEED();
}

} // namespace mivo
