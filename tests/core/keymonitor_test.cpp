#include "support/applogfile.h"
#include "support/fakeusbdevicewatcher.h"

#include "core/applog.h"
#include "core/keymonitor.h"
#include "platform/datadirectory.h"

#include <QFile>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace mivo {

namespace {

using test::FakeUsbDeviceWatcher;

class KeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::clearAppLog();
    }
    // Starts the monitor and records its events from then on.
    void startRecording()
    {
        monitor.startWatching();
        monitor.onKey = [this](const QString& serial, bool plugged) { events.emplace_back(serial, plugged); };
    }

    FakeUsbDeviceWatcher usb;
    KeyMonitor monitor{usb};
    std::vector<std::pair<QString, bool>> events;
};

} // namespace

TEST_F(KeyMonitorTest, AcceptsOnlyTheExactProductNames)
{
    struct Case {
        QString product;
        bool accepted;
    };
    const std::vector<Case> cases{
        {QStringLiteral("Mivo Key"), true},   {QStringLiteral("Mivo"), true},
        {QStringLiteral("PicoArduino"), true}, {QStringLiteral("mivo key"), false},
        {QStringLiteral("Mivo  Key"), false}, {QStringLiteral("Mivo Key "), false},
        {QStringLiteral("picoarduino"), false}, {QString(), false},
    };
    startRecording();
    std::uint64_t id = 100;
    for (const Case& c : cases) {
        ++id;
        usb.attach(FakeUsbDeviceWatcher::device(id, c.product, QStringLiteral("SER-") + QString::number(id)));
        EXPECT_EQ(monitor.present().count(id), c.accepted ? 1u : 0u) << c.product.toStdString();
    }
    EXPECT_EQ(events.size(), 3u);
    EXPECT_EQ(test::appLogMessages().size(), 3);
}

TEST_F(KeyMonitorTest, PlugAndUnplugAreReportedAndLoggedWithTheSerialsLastSixCharacters)
{
    startRecording();
    usb.attach(FakeUsbDeviceWatcher::device(7, QStringLiteral("Mivo Key"), QStringLiteral("SN-000123456789")));
    usb.detach(7);
    const std::vector<std::pair<QString, bool>> expected{{QStringLiteral("SN-000123456789"), true},
                                                         {QStringLiteral("SN-000123456789"), false}};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(monitor.present().empty());
    EXPECT_EQ(test::appLogMessages(), (QStringList{QStringLiteral("key: plugged in (Mivo Key, serial \u2026456789)"),
                                       QStringLiteral("key: unplugged (serial \u2026456789)")}));
}

TEST_F(KeyMonitorTest, AShortSerialIsLoggedWhole)
{
    startRecording();
    usb.attach(FakeUsbDeviceWatcher::device(7, QStringLiteral("Mivo"), QStringLiteral("AB12")));
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("key: plugged in (Mivo, serial \u2026AB12)")});
}

TEST_F(KeyMonitorTest, AKeyPresentAtStartIsRecordedAndLoggedButNotReported)
{
    usb.attach(FakeUsbDeviceWatcher::device(42, QStringLiteral("PicoArduino"), QStringLiteral("E6614C311B7A")));
    usb.attach(FakeUsbDeviceWatcher::device(43, QStringLiteral("USB Keyboard"), QStringLiteral("KB1")));
    startRecording();
    EXPECT_TRUE(events.empty());
    ASSERT_EQ(monitor.present().size(), 1u);
    EXPECT_EQ(monitor.present().at(42), QStringLiteral("E6614C311B7A"));
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("key: plugged in (PicoArduino, serial \u2026311B7A)")});
}

TEST_F(KeyMonitorTest, AKeyWithoutSerialGetsANewSerialOnEachAttachment)
{
    startRecording();
    usb.attach(FakeUsbDeviceWatcher::device(4294968001, QStringLiteral("Mivo Key")));
    usb.detach(4294968001);
    usb.attach(FakeUsbDeviceWatcher::device(4294968017, QStringLiteral("Mivo Key")));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].first, QStringLiteral("no-serial-4294968001"));
    EXPECT_EQ(events[1], std::make_pair(QStringLiteral("no-serial-4294968001"), false));
    EXPECT_EQ(events[2].first, QStringLiteral("no-serial-4294968017"));
}

TEST_F(KeyMonitorTest, FallsBackToTheSecondPropertyKeysAndIgnoresValuesThatAreNotText)
{
    startRecording();
    UsbDevice device;
    device.registryEntryId = 9;
    device.properties.insert(QStringLiteral("USB Product Name"), 1234);  // not text: skipped
    device.properties.insert(QStringLiteral("kUSBProductString"), QStringLiteral("Mivo Key"));
    device.properties.insert(QStringLiteral("USB Serial Number"), QByteArray("raw"));
    device.properties.insert(QStringLiteral("kUSBSerialNumberString"), QStringLiteral("FALLBACK99"));
    usb.attach(device);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, QStringLiteral("FALLBACK99"));

    UsbDevice nameless;
    nameless.registryEntryId = 10;
    nameless.properties.insert(QStringLiteral("USB Product Name"), QVariant());
    usb.attach(nameless);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(KeyMonitorTest, UnpluggingADeviceThatIsNotAKeyDoesNothing)
{
    startRecording();
    usb.attach(FakeUsbDeviceWatcher::device(5, QStringLiteral("Keyboard"), QStringLiteral("K")));
    usb.detach(5);
    usb.detach(999); // never seen at all
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(test::appLogMessages().isEmpty());
}

TEST_F(KeyMonitorTest, TwoKeysAtOnceGiveTwoEntriesAndUnpluggingOneReportsOnlyThatOne)
{
    startRecording();
    usb.attach({FakeUsbDeviceWatcher::device(1, QStringLiteral("Mivo Key"), QStringLiteral("SAME")),
                FakeUsbDeviceWatcher::device(2, QStringLiteral("Mivo"), QStringLiteral("SAME"))});
    EXPECT_EQ(monitor.present().size(), 2u);
    EXPECT_EQ(events.size(), 2u);
    usb.detach(2);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], std::make_pair(QStringLiteral("SAME"), false));
    ASSERT_EQ(monitor.present().size(), 1u);
    EXPECT_EQ(monitor.present().count(1), 1u);
}

TEST_F(KeyMonitorTest, StartsWatchingOnlyOnceAndStopsWithTheMonitor)
{
    {
        KeyMonitor other{usb};
        other.startWatching();
        other.startWatching();
        EXPECT_EQ(usb.watchCount(), 1);
        EXPECT_TRUE(usb.watching());
    }
    EXPECT_FALSE(usb.watching());
}

TEST_F(KeyMonitorTest, UsesTheProcessWideWatcherByDefault)
{
    KeyMonitor byDefault;
    byDefault.startWatching();
    EXPECT_TRUE(usb.watching());
}

} // namespace mivo
