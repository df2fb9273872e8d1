/*
 * Launches a session controller inside a test, feeds it events and records what it reports. A test
 * calls launch, or make and later begin when something has to happen in between, and then drives
 * the controller with plug, unplug and ticks. The callbacks set in make fill the fixture's
 * counters and lists, while the file helpers read what was written to the data folder, so a test
 * can check both sides. Work queued for the main thread waits for settle, which launch and
 * TearDown call but the driving helpers do not.
 */
#pragma once

// The session controller's test bench: every platform service it reaches is a test double, the
// clock and the timers are FakeTime, and the data folder is the test's temporary one.

#include "core/applog.h"
#include "core/history.h"
#include "core/localfiles.h"
#include "core/records.h"
#include "core/sessioncontroller.h"
#include "platform/datadirectory.h"
#include "support/applogfile.h"
#include "support/fakefiltermanager.h"
#include "support/fakeidlesource.h"
#include "support/fakeprocessrunner.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"
#include "support/fakeusbdevicewatcher.h"
#include "support/fakeworkspace.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace mivo {
// Readable failure messages for records.
inline void PrintTo(const SessionRecord& record, std::ostream* os)
{
    // GoogleTest finds PrintTo through the namespace of its argument, so it has to stay in mivo
    // beside SessionRecord. toJson may give nothing, and the fixed text is printed then.
    const auto json = record.toJson();
    *os << (json ? QJsonDocument(*json).toJson(QJsonDocument::Compact).toStdString()
                 : std::string("<record that cannot be encoded>"));
}
} // namespace mivo

namespace mivo::test {

// The two serials differ in their last six characters, the part that the log and status.json show.
inline constexpr char kKeySerial[] = "MIVO-KEY-00A1B2C3";
inline constexpr char kOtherSerial[] = "OTHER-KEY-99Z8Y7";

// One call of onFinished, kept by value so that a test can inspect it after the session is over.
struct FinishedCall {
    SessionRecord record;
    QDateTime endedAt;
    QString reason;
};

class SessionControllerTest : public ::testing::Test {
protected:
    using Phase = SessionController::Phase;

    void TearDown() override
    {
        // The controller has to go first. Its callbacks write to members declared after it, and
        // since members are destroyed in reverse order, those would otherwise be gone before it.
        // settle then runs whatever is still queued.
        controller.reset();
        settle();
    }

    // A controller on the doubles, with every callback recorded. Not begun.
    SessionController& make(bool quietLaunch = false)
    {
        // The layers point to doubles that the fixture owns. A second make passes on the same
        // doubles in their present state, and the counters and lists are not cleared, so a test
        // that relaunches should note the counts beforehand.
        SessionControllerLayers layers;
        layers.idle = &idle;
        layers.usb = &usb;
        layers.workspace = &workspace;
        layers.filterManager = &filterManager;
        layers.extensions = &extensions;
        controller = std::make_unique<SessionController>(layers);
        controller->quietLaunch = quietLaunch;
        // The callbacks are in place before begin is called, so what the controller reports during
        // its launch is recorded too.
        controller->onChange = [this] { ++changes; };
        controller->onEvent = [this](const QString& title, const QString& message) {
            events.emplace_back(title, message);
        };
        controller->onFinished = [this](const SessionRecord& record, const QDateTime& endedAt,
                                        const QString& reason) {
            finished.push_back({record, endedAt, reason});
        };
        controller->onStarted = [this](const SessionRecord& record, bool everywhere) {
            started.emplace_back(record, everywhere);
        };
        controller->onKeyWithoutSession = [this] { ++keyWithoutSession; };
        return *controller;
    }

    // A launch: create and begin, then let the queued filter work run.
    SessionController& launch(bool quietLaunch = false)
    {
        make(quietLaunch);
        controller->begin();
        settle();
        return *controller;
    }

    // Runs the work queued for the main thread (the filter manager's completions).
    static void settle()
    {
        // One pass may queue further work, so several passes let chained completions run. The fake
        // clock is not advanced here.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    void ticks(int count)
    {
        // Advances second by second and not in one jump, so ticks(3) makes three steps of 1000 ms.
        for (int i = 0; i < count; ++i)
            time.advance(std::chrono::milliseconds(1000));
    }

    void plug(std::uint64_t id, const QString& serial)
    {
        // The id names one attachment and the serial names the key, so a key that comes back can
        // have a new id with the same serial.
        usb.attach(FakeUsbDeviceWatcher::device(id, QStringLiteral("Mivo Key"), serial));
    }
    void unplug(std::uint64_t id) { usb.detach(id); }

    static bool dataFileExists(const QString& name) { return QFile::exists(dataFilePath(name)); }

    static QJsonObject jsonFile(const QString& name)
    {
        // A missing file, broken JSON and an empty object all look the same to the caller. A check
        // for 0 or false should therefore give a different default, as in toInt(-1).
        const auto data = readDataFile(name);
        return data ? QJsonDocument::fromJson(*data).object() : QJsonObject();
    }
    static QJsonObject status() { return jsonFile(QStringLiteral("status.json")); }

    static void writeFile(const QString& name, const QByteArray& data)
    {
        // On failure ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(writeDataFileAtomically(name, data));
    }

    static QString logText() { return appLogText(); }

    // The vendor dictionary of the stored filter configuration.
    QJsonObject storedVendor() const
    {
        // No stored configuration and an empty vendor dictionary give the same result.
        if (!filterManager.stored.providerConfiguration)
            return {};
        return filterManager.stored.providerConfiguration->vendorConfiguration;
    }

    // A keyed session that was running before this launch.
    static SessionRecord savedKeyedRecord(const QDateTime& startedAt, const QDateTime& endsAt)
    {
        SessionRecord record;
        record.id = QStringLiteral("5A1E55ED-0000-4000-8000-00000000BEEF");
        record.startedAt = startedAt;
        record.endsAt = endsAt;
        record.minutes = 525600;
        record.sites = {QStringLiteral("news.example")};
        record.apps = {QStringLiteral("Slack")};
        record.domains = {QStringLiteral("news.example")};
        record.quitApps = {QStringLiteral("/Applications/Slack.app")};
        record.test = false;
        record.activeSeconds = 1234.5;
        record.temptations = QList<Temptation>{Temptation{startedAt.addSecs(60), QStringLiteral("news.example")}};
        record.activeByHour = QMap<QString, double>{{QStringLiteral("2026-03-07 08"), 1234.5}};
        return record;
    }

    // The doubles are declared before the controller, so they are destroyed after it and its
    // pointers to them stay valid.
    FakeTime time;
    FakeIdleSource idle;
    FakeUsbDeviceWatcher usb;
    FakeWorkspace workspace;
    FakeProcessRunner processes;
    FakeFilterManager filterManager;
    FakeSystemExtensionManager extensions;
    std::unique_ptr<SessionController> controller;

    int changes = 0;
    std::vector<std::pair<QString, QString>> events;
    std::vector<FinishedCall> finished;
    std::vector<std::pair<SessionRecord, bool>> started;
    int keyWithoutSession = 0;
};

} // namespace mivo::test
