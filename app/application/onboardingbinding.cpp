#include "application/onboardingbinding.h"

#include "core/applog.h"
#include "core/sessioncontroller.h"
#include "platform/datadirectory.h"
#include "platform/systemsettings.h"
#include "platform/windowlevel.h"
#include "setup/installer.h"
#include "application/appdelegate.h"
#include "panel/windowplacement.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QVariant>

#include <memory>

namespace mivo {

namespace {

const QUrl onboardingView(QStringLiteral("qrc:/qt/qml/Mivo/Setup/OnboardingView.qml"));

// Makes the window key and brings it to the front.
void bringToFront(QWindow& window)
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window.raise();
    window.requestActivate();
}

} // namespace

QStringList applicationNames(const QStringList& saved)
{
    if (saved.isEmpty())
        return {};
    QHash<QString, QString> shown;
    for (const InstalledApplication& application : workspace().installedApplications()) {
        const QString name = QFileInfo(application.bundlePath).completeBaseName();
        const QString title = application.localizedName.value_or(QString()).trimmed();
        // The most important folder comes first and names the application.
        if (!name.isEmpty() && !title.isEmpty() && !shown.contains(name))
            shown.insert(name, title);
    }
    QStringList names;
    names.reserve(saved.size());
    for (const QString& app : saved)
        names << shown.value(app, app);
    return names;
}

OnboardingBinding::OnboardingBinding() : self_(this) {}

OnboardingBinding::~OnboardingBinding()
{
    self_.clear();
}

void OnboardingBinding::showOnboarding(AppDelegate& delegate)
{
    // An earlier setup of this process stops here: its poll and its observer end with it.
    onboardingTimer_.reset();
    settingsObserver_.reset();
    firstRefresh_.reset();
    delegate_ = delegate.weakRef();
    const WeakRef<OnboardingBinding> weakSelf = self_.ref();
    const auto alive = [weakSelf]() -> OnboardingBinding* {
        OnboardingBinding* self = weakSelf.get();
        return self && self->delegate_ ? self : nullptr;
    };

    // 1, 2.
    ejectInstallerVolume();
    auto model = std::make_shared<OnboardingModel>();
    // Where no approval can activate the filter, its steps say so and let the user go on.
    model->setFilterUnavailable(!delegate.session().filter().extensions().activationPossible());

    // 3. What the setup's buttons ask of the application.
    model->startBlocking = [alive] {
        if (OnboardingBinding* self = alive())
            self->delegate_->session().filter().activate();
    };
    model->startNow = [alive] {
        if (OnboardingBinding* self = alive()) {
            const WeakRef<AppDelegate> delegate = self->delegate_;
            delegate->session().startFromPrefs(false);
            if (delegate)
                delegate->refreshStatus();
        }
    };
    model->editList = [alive] {
        if (OnboardingBinding* self = alive())
            self->delegate_->status().open(MivoSection::blockList);
    };

    // 4. The desktop's settings program opened by the user.
    settingsObserver_ = workspace().observeLaunches([alive](const std::optional<RunningApplication>& launched) {
        if (OnboardingBinding* self = alive())
            self->settingsLaunched(launched);
    });

    // 5.
    model->stepChanged = [alive](OnboardingModel::Step step) {
        if (OnboardingBinding* self = alive())
            self->stepChanged(step);
    };
    model->finish = [weakSelf] { weakSelf.with([](OnboardingBinding& self) { self.finishOnboarding(); }); };

    // 6. The filter's activation request finished; after setup this does nothing.
    delegate.session().filter().onActivated = [alive] {
        OnboardingBinding* self = alive();
        if (!self || !self->onboarding_)
            return;
        const std::shared_ptr<OnboardingModel> model = self->onboarding_;
        model->extActivated = true;
        model->refreshStep();
    };

    // 7, 8.
    onboarding_ = model;
    pollOnboardingFilter();
    onboardingTimer_ = scheduler().start(pollInterval, true, [alive] {
        if (OnboardingBinding* self = alive())
            self->pollOnboardingFilter();
    });

    // 9, 10. The window floats at the top right of the screen, on every workspace; it is placed
    // once its content is laid out, on the next turn of the event loop.
    HostWindow& host = delegate.onboardingWindow();
    if (host.show(QString::fromLatin1(kWindowTitle), onboardingView,
                  {{QStringLiteral("m"), QVariant::fromValue<QObject*>(model.get())}}))
        shown_ = model;
    if (QQuickWindow* window = host.window()) {
        setFloatingWindowLevel(*window);
        // Above other applications' windows, but not over Mivo's own main window: while that is
        // shown, the setup window stays an ordinary window. Checked as the focus moves to a window
        // (opening the main window moves it) and, once the main window exists, as it shows and
        // hides.
        const WeakRef<AppDelegate> owner = delegate.weakRef();
        const auto setFloating = [window](bool floating) {
            if (window->flags().testFlag(Qt::WindowStaysOnTopHint) != floating)
                window->setFlag(Qt::WindowStaysOnTopHint, floating);
        };
        auto following = std::make_shared<QPointer<QQuickWindow>>();
        QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, window,
                         [owner, setFloating, following, window](QWindow* focus) {
                             // No focus: a window is going away (the owner's may be, with it).
                             if (!focus || !owner)
                                 return;
                             QQuickWindow* main = owner->mainWindow().window();
                             if (main && *following != main) {
                                 *following = main;
                                 QObject::connect(main, &QWindow::visibleChanged, window,
                                                  [setFloating](bool shown) { setFloating(!shown); });
                             }
                             setFloating(!(main && main->isVisible()));
                         });
        setOnAllWorkspaces(*window);
        QMetaObject::invokeMethod(
            window, [window] { placeTopRight(*window); }, Qt::QueuedConnection);
    }

    // 11, 12. The first step's entry effects start once the window has been seen for a moment.
    appLog(QStringLiteral("first-run setup shown"));
    firstRefresh_ = scheduler().start(firstRefreshDelay, false, [model] { model->refreshStep(); });
}

void OnboardingBinding::pollOnboardingFilter()
{
    if (!delegate_ || !onboarding_)
        return;
    const std::shared_ptr<OnboardingModel> model = onboarding_;
    const WeakRef<AppDelegate> delegate = delegate_;
    FilterControl& filter = delegate->session().filter();

    // 1. A fresh filter state, seen by the next poll.
    filter.manager().loadFromPreferences([delegate](const std::optional<PlatformError>& error) {
        if (delegate)
            delegate->session().filter().refreshStatus(error);
    });

    // 2. The state at hand.
    const bool filterOn = filter.activated() && filter.stateText() == QStringLiteral("on");
    if (model->filterOn() != filterOn)
        model->setFilterOn(filterOn);

    // 3, 4. (A step change above may have reached the application; it is asked again.)
    if (!delegate)
        return;
    const SessionController& session = delegate->session();
    const bool keyPaired = session.pairedSerial().has_value();
    if (model->keyPaired() != keyPaired)
        model->setKeyPaired(keyPaired);
    if (!delegate)
        return;
    if (model->sites() != delegate->session().prefs().sites)
        model->setSites(delegate->session().prefs().sites);
    const QStringList& apps = delegate->session().prefs().apps;
    if (apps != appsShown_ || !appsNamed_) {
        appsShown_ = apps;
        appsNamed_ = true;
        names_ = applicationNames(apps);
    }
    if (model->apps() != names_)
        model->setApps(names_);
}

void OnboardingBinding::finishOnboarding()
{
    // 1. The marker: only its presence counts. A failure shows setup again at the next launch.
    QFile marker(dataFilePath(QString::fromLatin1(AppDelegate::kOnboardedMarker)));
    if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
        marker.close();

    // 2. The window's view keeps its model; everything else of setup ends here.
    if (delegate_) {
        if (onboardingTimer_)
            onboardingTimer_->stop();
        delegate_->onboardingWindow().close();
        settingsObserver_.reset();
        onboarding_.reset();
    }

    // 3.
    appLog(QStringLiteral("first-run setup finished"));
}

void OnboardingBinding::settingsLaunched(const std::optional<RunningApplication>& launched)
{
    if (!onboarding_ || onboarding_->step() != OnboardingModel::extAlert)
        return;
    if (!launched || !launched->bundleIdentifier || !isSystemSettingsApplication(*launched->bundleIdentifier))
        return;
    const std::shared_ptr<OnboardingModel> model = onboarding_;
    model->settingsSeen = true;
    model->refreshStep();
}

void OnboardingBinding::stepChanged(OnboardingModel::Step step)
{
    // The first steps happen in the system's prompts and settings: the window stays behind them.
    if (step < OnboardingModel::chrome)
        return;
    QQuickWindow* window = delegate_->onboardingWindow().window();
    if (window && window->isVisible())
        bringToFront(*window);
}

} // namespace mivo
