#pragma once

// The application's test bench: the delegate on doubles of every platform layer, the clock and
// timers on FakeTime, an empty data folder per test, and QML warnings turned into failures.

#include "core/localfiles.h"
#include "platform/bundle.h"
#include "platform/datadirectory.h"
#include "setup/installer.h"
#include "application/appdelegate.h"
#include "application/application.h"
#include "application/updates.h"
#include "look/theme.h"
#include "support/applogfile.h"
#include "support/fakeapplayers.h"
#include "support/fakefiltermanager.h"
#include "support/fakeidlesource.h"
#include "support/fakeprocessrunner.h"
#include "support/fakesecretstore.h"
#include "support/fakesystemextensionmanager.h"
#include "support/faketime.h"
#include "support/fakeusbdevicewatcher.h"
#include "support/fakeworkspace.h"
#include "support/qmlwarnings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {

inline constexpr char kKeySerial[] = "MIVO-KEY-00A1B2C3";

// Fails the running test on every warning from QML (a binding error, a missing property, a view
// that does not load).
class QmlWarningsFail {
public:
    QmlWarningsFail() { previous_ = qInstallMessageHandler(&handle); }
    ~QmlWarningsFail() { qInstallMessageHandler(previous_); }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        const bool fromQml = category.startsWith(QLatin1String("qml")) || category == QLatin1String("js");
        if (type >= QtWarningMsg && fromQml)
            ADD_FAILURE() << "QML warning: " << text.toStdString();
        if (previous_)
            previous_(type, context, text);
    }
    static inline QtMessageHandler previous_ = nullptr;
};

class AppTest : public ::testing::Test {
protected:
    using Role = AppDelegate::Role;

    void SetUp() override
    {
        clearDataFolder();
        QSettings().clear();
        qunsetenv("MIVO_AGENT");
        setBundlePathOverride(QStringLiteral("/Applications/Mivo.app"));
        setUpApplicationQml(engine);
    }

    void TearDown() override
    {
        delegate.reset();
        // A setup shown by the test may still be looking at the volumes on its own thread.
        waitForInstallerEjects();
        settle();
        setBundlePathOverride(QString());
        qunsetenv("MIVO_AGENT");
    }

    static void clearDataFolder()
    {
        flushAppLog();
        QDir folder(dataDirectory());
        for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
            folder.remove(name);
    }

    // A delegate on the doubles, not launched.
    AppDelegate& make(QStringList arguments = {})
    {
        SessionControllerLayers layers;
        layers.idle = &idle;
        layers.usb = &usb;
        layers.workspace = &workspace;
        layers.filterManager = &filterManager;
        layers.extensions = realExtensions ? realExtensions : &extensions;
        delegate = std::make_unique<AppDelegate>(EngineRef([this]() -> QQmlEngine& {
                                                     ++engineUses;
                                                     return engine;
                                                 }),
                                                 std::move(arguments), layers);
        delegate->updates = &updates;
        delegate->runLoopFor = [this](std::chrono::milliseconds slice) {
            ++waitSlices;
            if (onWaitSlice)
                onWaitSlice();
            time.advance(slice);
        };
        delegate->terminate = [this] { ++terminations; };
        delegate->exitProcess = [this](int status) { exits.push_back(status); };
        delegate->renderSnapshots = [this](const QStringList& sites, const QStringList& apps, StatusModel* live,
                                           const std::optional<QString>& prefix) -> std::optional<QString> {
            snapshots.push_back({sites, apps, live, prefix});
            return snapshotFolder;
        };
        delegate->showOnboarding = [this](AppDelegate&) { ++onboardingShown; };
        delegate->showMoveToApplications = [this](HostWindow&) { ++moveWindowShown; };
        delegate->leagueStartTimer = [this] { ++leagueTimers; };
        delegate->leagueRecordSession = [this](const SessionRecord& record, const QDateTime&, const QString& reason) {
            calls << QStringLiteral("league ") + reason + (record.test ? QStringLiteral(" test") : QString());
        };
        delegate->leagueSetPendingCode = [this](const QString& code) { pendingCode = code; };
        return *delegate;
    }

    AppDelegate& launched(QStringList arguments = {})
    {
        make(std::move(arguments)).launch();
        settle();
        return *delegate;
    }

    static void settle()
    {
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }

    // A text of the toast on screen ("title" or "detail"), or nothing when none shows.
    QString toastText(const char* property) const
    {
        QQuickWindow* panel = delegate->toast().panel();
        if (!panel || !panel->isVisible())
            return QString();
        const auto items = panel->contentItem()->childItems();
        return items.isEmpty() ? QString() : items.last()->property(property).toString();
    }

    // The marker of a finished first-run setup.
    static void markOnboarded()
    {
        QFile marker(dataFilePath(QStringLiteral("onboarded")));
        ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    }

    void plugKey(std::uint64_t id = 1, const QString& serial = QLatin1String(kKeySerial))
    {
        usb.attach(FakeUsbDeviceWatcher::device(id, QStringLiteral("Mivo Key"), serial));
    }

    // A Mivo process with the bundle identifier of the Info dictionary.
    static RunningApplication mivoCopy(qint32 pid)
    {
        RunningApplication app;
        app.processIdentifier = pid;
        app.bundlePath = QStringLiteral("/Applications/Mivo.app");
        app.bundleIdentifier = QStringLiteral("com.dorvanest.mivo");
        app.localizedName = QStringLiteral("Mivo");
        return app;
    }

    static QStringList log() { return appLogMessages(); }

    struct SnapshotCall {
        QStringList sites;
        QStringList apps;
        StatusModel* live;
        std::optional<QString> prefix;
    };

    QmlWarningsFail qmlWarnings;
    FakeTime time;
    FakeIdleSource idle;
    FakeUsbDeviceWatcher usb;
    FakeWorkspace workspace;
    FakeProcessRunner processes;
    FakeFilterManager filterManager;
    FakeSystemExtensionManager extensions;
    // When set, the delegates made from now on activate the filter through this one instead.
    SystemExtensionManager* realExtensions = nullptr;
    FakeLaunchAgent agent;
    FakeInstanceChannel channel;
    FakeUpdater updater;
    FakeStatusBar bar;
    // The keyring the league model reads its account from when the leagues page first shows.
    FakeSecretStore keyring;
    FakeInfoDictionary info{QJsonObject{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.dorvanest.mivo")},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}}};
    Updates updates;
    QQmlEngine engine;
    // The engine's own warnings (binding and type errors) fail the test too.
    QmlWarnings engineWarnings{engine};
    std::unique_ptr<AppDelegate> delegate;

    // How often the delegate's views asked for the QML engine.
    int engineUses = 0;
    int waitSlices = 0;
    std::function<void()> onWaitSlice;
    int terminations = 0;
    std::vector<int> exits;
    std::vector<SnapshotCall> snapshots;
    // What the snapshot hook answers: the folder written to, none when nothing matched.
    std::optional<QString> snapshotFolder = QStringLiteral("/snapshots");
    int onboardingShown = 0;
    int moveWindowShown = 0;
    int leagueTimers = 0;
    std::optional<QString> pendingCode;
    QStringList calls;
};

// An application test whose views start in the light appearance; the appearance is put back
// afterwards.
class LightAppTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        saved = Theme::instance().save();
        Theme::instance().setDark(false);
    }
    void TearDown() override
    {
        AppTest::TearDown();
        Theme::instance().restore(saved);
    }
    Theme::Saved saved{};
};

} // namespace mivo::test
