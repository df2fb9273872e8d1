#include "application/application.h"

#include "core/applog.h"
#include "platform/bundle.h"
#include "platform/infodictionary.h"
#include "platform/instancechannel.h"
#include "platform/logging.h"
#include "platform/quitsignals.h"
#include "platform/secretstore.h"
#include "platform/statusbar.h"
#include "platform/systemextensionmanager.h"
#include "leagues/leaguemodel.h"
#include "leagues/leaguesqml.h"
#include "mainwindow/blocklistmodel.h"
#include "mainwindow/mainwindowqml.h"
#include "phonesync/phonesync.h"
#include "setup/installer.h"
#include "setup/setupqml.h"
#include "application/appdelegate.h"
#include "look/qmlsetup.h"
#include "look/renderer.h"
#include "application/onboardingbinding.h"
#include "panel/panelqml.h"
#include "application/snapshots.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSet>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace mivo {

void setUpApplicationQml(QQmlEngine& engine)
{
    // Every QML module of the program, from the ground floor up; no module sets up another.
    setUpLook(engine);
    setUpSetupQml(engine);
    setUpPanelQml(engine);
    setUpLeaguesQml(engine);
    setUpMainWindowQml(engine);
}

void wireSubsystems(AppDelegate& delegate)
{
    // Snapshot mode: every screen in light and dark into the data folder's "snapshots".
    delegate.renderSnapshots = [](const QStringList& sites, const QStringList& apps, StatusModel* live,
                                  const std::optional<QString>& prefix) -> std::optional<QString> {
        return renderSnapshots(sites, apps, live, prefix);
    };
    // The league model: its upload timer, finished sessions for the outbox, invite codes.
    delegate.leagueStartTimer = [] { LeagueModel::shared().startTimer(); };
    delegate.leagueRecordSession = [](const SessionRecord& record, const QDateTime& endedAt, const QString& reason) {
        LeagueModel::shared().recordSession(record, endedAt, reason);
    };
    delegate.leagueSetPendingCode = [](const QString& code) { LeagueModel::shared().setPendingCode(code); };
    // The iPhone poller, owned with the delegate's hooks (made by the main set-up).
    auto phone = std::make_shared<std::unique_ptr<PhoneSync>>();
    delegate.phone.create = [phone](SessionController& session, std::function<void(std::optional<bool>)> onStatus,
                                    std::function<void(bool)> onAccount) {
        *phone = std::make_unique<PhoneSync>(session);
        (*phone)->onPhoneStatus = std::move(onStatus);
        (*phone)->onAccount = std::move(onAccount);
    };
    delegate.openInBrowser = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
    delegate.phone.schedulePoll = [phone] {
        if (*phone)
            (*phone)->schedulePoll();
    };
    delegate.phone.firstSync = [phone] {
        if (*phone)
            (*phone)->firstSync();
    };
    delegate.phone.sessionStarted = [phone](const SessionRecord& record, bool everywhere) {
        if (*phone)
            (*phone)->sessionStarted(record, everywhere);
    };
    delegate.phone.sessionFinished = [phone](const SessionRecord& record, const QString& reason) {
        if (*phone)
            (*phone)->sessionFinished(record, reason);
    };
    delegate.phone.queueEnd = [phone](const QString& how) {
        if (*phone)
            (*phone)->queueEnd(how);
    };
    // The main window's block-list model, made anew each time the window opens.
    const auto blockModel = [](QObject& object) { return qobject_cast<BlockListModel*>(&object); };
    delegate.blockList.make = [](const QStringList& sites, const QStringList& apps, bool locked,
                                 std::function<void(const QStringList&, const QStringList&)> onChange) {
        auto model = std::make_unique<BlockListModel>(sites, apps, locked);
        model->onChange = std::move(onChange);
        return std::unique_ptr<QObject>(std::move(model));
    };
    delegate.blockList.locked = [blockModel](QObject& object) {
        const BlockListModel* model = blockModel(object);
        return model && model->locked();
    };
    delegate.blockList.setLocked = [blockModel](QObject& object, bool locked) {
        if (BlockListModel* model = blockModel(object))
            model->setLocked(locked);
    };
    delegate.blockList.reload = [blockModel](QObject& object, const QStringList& sites, const QStringList& apps) {
        if (BlockListModel* model = blockModel(object)) {
            model->setSites(sites);
            model->setSelectedApps(QSet<QString>(apps.begin(), apps.end()));
        }
    };
    // The move-to-Applications window: its move button runs moveToApplications, whose failure
    // shows the alert; the window's model lives as long as its view.
    delegate.showMoveToApplications = [](HostWindow& window) {
        auto* model = new MoveToApplicationsModel;
        QQuickItem* view = window.show(QStringLiteral("Mivo"),
                                       QUrl(QStringLiteral("qrc:/qt/qml/Mivo/Setup/MoveToApplicationsView.qml")),
                                       {{QStringLiteral("m"), QVariant::fromValue<QObject*>(model)}});
        if (view)
            model->setParent(view);
        else
            delete model;
    };
    // The first-run setup window, its binding kept as long as the delegate's hook.
    auto onboarding = std::make_shared<OnboardingBinding>();
    delegate.showOnboarding = [onboarding](AppDelegate& d) { onboarding->showOnboarding(d); };
}

namespace {

// The desktop's status area, except that the first item is the one the program made before it
// loaded this part.
class AdoptingStatusBar final : public StatusBar {
public:
    AdoptingStatusBar(StatusBar& desktop, std::unique_ptr<StatusItem> early)
        : desktop_(desktop), early_(std::move(early))
    {
    }
    bool isAvailable() override { return early_ || desktop_.isAvailable(); }
    std::unique_ptr<StatusItem> makeItem() override { return early_ ? std::move(early_) : desktop_.makeItem(); }

private:
    StatusBar& desktop_;
    std::unique_ptr<StatusItem> early_;
};

} // namespace

int runApplication(QGuiApplication& app, int argc, char** argv, std::unique_ptr<StatusItem> earlyIcon,
                   int quitSignals)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // A bundle tried out where it was built (tests, development): taken as if it were this one.
    if (const QString bundle = qEnvironmentVariable("MIVO_BUNDLE_PATH"); !bundle.isEmpty())
        setBundlePathOverride(bundle);

    // The panel and the windows are simple flat drawings: the software scene graph draws them
    // without loading a GPU driver, which keeps the always-running copy small.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        useSoftwareRendering();

    // The icon the program showed before it loaded this part is the delegate's.
    std::optional<AdoptingStatusBar> adopting;
    if (earlyIcon) {
        adopting.emplace(statusBar(), std::move(earlyIcon));
        setStatusBar(&*adopting);
    }

    // What the platform layer logs (the filter program's restarts, among others) goes to the
    // application's log file too.
    setPlatformLogWriter([](const QString& message) { appLog(message); });

    // The filter extension's identifier, from the Info dictionary.
    setFilterExtensionIdentifier(
        infoDictionary().string(QStringLiteral("MivoFilterBundleID")).value_or(QStringLiteral("com.dorvanest.mivo.filter")));

    // Opened with a command URL while a copy runs: that copy handles it. A copy that turned it
    // away takes nothing more now. Otherwise (none listens, another user's program holds the
    // channel, a URL too long for it) the launch finds out whether a copy of this user runs.
    for (const QString& argument : arguments) {
        if (!argument.startsWith(QStringLiteral("mivo:"), Qt::CaseInsensitive))
            continue;
        const Delivery delivery = instanceChannel().sendURL(argument);
        if (delivery == Delivery::delivered)
            return 0;
        if (delivery == Delivery::refused) {
            AppDelegate::reportUndelivered(QStringLiteral("the URL was not delivered: ") + undeliveredReason(delivery));
            flushAppLog();
            return 1;
        }
    }

    // The engine is made when the first view needs it: the tray icon comes first.
    std::optional<QQmlEngine> engine;
    const EngineRef views([&engine]() -> QQmlEngine& {
        if (!engine) {
            engine.emplace();
            setUpApplicationQml(*engine);
        }
        return *engine;
    });
    // Asked to end by a signal: the application quits as it does when the user quits it. One that
    // comes while the launch runs its own event loop (before the main one runs) ends the program
    // once the launch is over.
    bool quitAsked = false;
    std::optional<QuitSignalWatch> quitWatch;
    if (quitSignals >= 0)
        quitWatch.emplace(quitSignals, [&quitAsked](int signal) {
            QCoreApplication::exit(0);
            if (!quitAsked)
                appLog(QStringLiteral("asked to quit (") + quitSignalName(signal) + QStringLiteral("); quitting"));
            quitAsked = true;
        });
    int status = 0;
    {
        AppDelegate delegate(views, arguments);
        wireSubsystems(delegate);
        // Launching has finished: the launch runs before the event loop's first turn, whose own work
        // (the accessibility bridge looking for its bus, among others) comes after the tray icon.
        delegate.launch();
        if (!quitAsked)
            status = app.exec();
        delegate.applicationWillTerminate();
    }
    if (adopting)
        setStatusBar(nullptr);
    flushAppLog();
    // Everything is saved by now. Keyring work still queued (a keyring that does not answer, or
    // waits for the user to unlock it, takes up to its time limit for each call) does not hold the
    // end for more than a moment: the process then ends without it, its worker left as it is
    // (nothing is destroyed under it), and what those calls would have stored in or removed from
    // the keyring stays as it was.
    if (!drainKeyringCalls(std::chrono::seconds(2))) {
        appLog(QStringLiteral("keyring: it did not answer; quitting without the keyring calls still waiting "
                              "(what they would have changed in the keyring is not changed)"));
        flushAppLog();
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace mivo
