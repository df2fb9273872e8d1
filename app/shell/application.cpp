#include "shell/application.h"

#include "core/applog.h"
#include "platform/bundle.h"
#include "platform/infodictionary.h"
#include "platform/instancechannel.h"
#include "platform/systemextensionmanager.h"
#include "leagues/leaguemodel.h"
#include "mainwindow/mainwindowqml.h"
#include "phonesync/phonesync.h"
#include "setup/setupqml.h"
#include "shell/appdelegate.h"
#include "shell/look/renderer.h"
#include "shell/onboardingbinding.h"
#include "shell/shellqml.h"

#include <QApplication>
#include <QQmlEngine>
#include <QTextStream>
#include <QTimer>

namespace mivo {

void setUpApplicationQml(QQmlEngine& engine)
{
    setUpShellQml(engine);
    setUpSetupQml(engine);
    setUpMainWindowQml(engine);
    // TODO(lead): setUpLeaguesQml once that library is merged.
}

void wireSubsystems(AppDelegate& delegate)
{
    // Snapshot mode comes with its own change; until then a snapshot run renders nothing.
    delegate.renderSnapshots = [](const QStringList&, const QStringList&, StatusModel*,
                                  const std::optional<QString>&) -> std::optional<QString> {
        return std::nullopt;
    };
    // The league model: its upload timer, finished sessions for the outbox, invite codes.
    delegate.leagueStartTimer = [] { LeagueModel::shared().startTimer(); };
    delegate.leagueRecordSession = [](const SessionRecord& record, const QDateTime& endedAt, const QString& reason) {
        LeagueModel::shared().recordSession(record, endedAt, reason);
    };
    delegate.leagueSetPendingCode = [](const QString& code) { LeagueModel::shared().setPendingCode(code); };
    // The iPhone poller, owned with the delegate's hooks (made by the main set-up).
    auto phone = std::make_shared<std::unique_ptr<PhoneSync>>();
    delegate.phone.create = [phone](SessionController& session, std::function<void(std::optional<bool>)> onStatus) {
        *phone = std::make_unique<PhoneSync>(session);
        (*phone)->onPhoneStatus = std::move(onStatus);
    };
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
    // The first-run setup window, its binding kept as long as the delegate's hook.
    auto onboarding = std::make_shared<OnboardingBinding>();
    delegate.showOnboarding = [onboarding](AppDelegate& d) { onboarding->showOnboarding(d); };
    // TODO(lead): wire when merged -
    //   showMoveToApplications -> MoveToApplicationsView with moveToApplications as its action
    //   blockList.*            -> BlockListModel
}

namespace {

bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int runApplication(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);

    // Snapshot runs need no desktop.
    if (arguments.contains(QStringLiteral("--snapshot")) && !hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!hasDisplay()) {
        QTextStream(stderr) << "Mivo needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set).\n";
        return 1;
    }

    // A bundle tried out where it was built (tests, development): taken as if it were this one.
    if (const QString bundle = qEnvironmentVariable("MIVO_BUNDLE_PATH"); !bundle.isEmpty())
        setBundlePathOverride(bundle);

    // The panel and the windows are simple flat drawings: the software scene graph draws them
    // without loading a GPU driver, which keeps the always-running copy small.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        useSoftwareRendering();

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("dorvanest"));
    QCoreApplication::setApplicationName(QStringLiteral("Mivo"));
    // A status-area application: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    // The filter extension's identifier, from the Info dictionary.
    setFilterExtensionIdentifier(
        infoDictionary().string(QStringLiteral("MivoFilterBundleID")).value_or(QStringLiteral("com.dorvanest.mivo.filter")));

    // Opened with a command URL while a copy runs: that copy handles it.
    for (const QString& argument : arguments)
        if (argument.startsWith(QStringLiteral("mivo:"), Qt::CaseInsensitive) && instanceChannel().sendURL(argument))
            return 0;

    QQmlEngine engine;
    setUpApplicationQml(engine);
    int status = 0;
    {
        AppDelegate delegate(engine, arguments);
        wireSubsystems(delegate);
        // The launch runs once the event loop has started, as "launching finished".
        QTimer::singleShot(0, &delegate, [&delegate] { delegate.launch(); });
        status = app.exec();
    }
    flushAppLog();
    return status;
}

} // namespace mivo
