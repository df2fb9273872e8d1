#include "setup/onboardingmodel.h"

#include "core/applog.h"
#include "platform/automationpermission.h"
#include "platform/bundle.h"
#include "platform/clock.h"
#include "platform/systemprompt.h"
#include "platform/systemsettings.h"
#include "platform/workspace.h"
#include "setup/systemurl.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaEnum>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace mivo {

namespace {

// Linux has no version numbers of the other system's settings layouts: the extension's settings
// link is the one of the newest layout.
constexpr int kSettingsLayoutVersion = 15;

void call(const std::function<void()>& callback)
{
    if (callback)
        callback();
}

} // namespace

QString OnboardingModel::chromeInstallPath()
{
    return applicationsFolder() + QStringLiteral("/Google Chrome.app");
}

OnboardingModel::OnboardingModel(QObject* parent)
    : QObject(parent), self_(this)
{
    // Without a way to automate Chrome, asking for the permission could never succeed: the step
    // is left out as for a machine without Chrome.
    chromeInstalled_ = automationPermissions().available() && QFileInfo::exists(chromeInstallPath());
}

OnboardingModel::OnboardingModel(bool chromeInstalled, QObject* parent) : OnboardingModel(parent)
{
    chromeInstalled_ = chromeInstalled;
}

OnboardingModel::~OnboardingModel()
{
    self_.clear();
}

QString OnboardingModel::stepName(Step step)
{
    return QString::fromLatin1(QMetaEnum::fromType<Step>().valueToKey(step));
}

void OnboardingModel::setFilterOn(bool on)
{
    if (filterOn_ == on)
        return;
    filterOn_ = on;
    emit filterOnChanged();
    refreshStep();
}

void OnboardingModel::setKeyPaired(bool paired)
{
    if (keyPaired_ == paired)
        return;
    keyPaired_ = paired;
    emit keyPairedChanged();
    refreshStep();
}

void OnboardingModel::setStep(Step step)
{
    if (step_ == step)
        return;
    step_ = step;
    emit stepUpdated();
}

void OnboardingModel::setChromeDenied(bool denied)
{
    if (chromeDenied_ == denied)
        return;
    chromeDenied_ = denied;
    emit chromeDeniedChanged();
}

void OnboardingModel::setFilterUnavailable(bool unavailable)
{
    if (filterUnavailable_ == unavailable)
        return;
    filterUnavailable_ = unavailable;
    emit filterUnavailableChanged();
}

void OnboardingModel::setSlow(bool slow)
{
    if (slow_ == slow)
        return;
    slow_ = slow;
    emit slowChanged();
}

void OnboardingModel::setSites(const QStringList& sites)
{
    if (sites_ == sites)
        return;
    sites_ = sites;
    emit sitesChanged();
}

void OnboardingModel::setApps(const QStringList& apps)
{
    if (apps_ == apps)
        return;
    apps_ = apps;
    emit appsChanged();
}

OnboardingModel::Step OnboardingModel::computeStep() const
{
    // The filter's steps, unless the user went on without a filter that cannot be activated here.
    const bool filterPending = !filterOn_ && !filterSkipped;
    if (filterPending && extActivated)
        return filterAllow;
    if (filterPending && settingsSeen)
        return extSettings;
    if (filterPending)
        return extAlert;
    if (chromeInstalled_ && !chromeOK && !chromeSkipped)
        return chrome;
    if (!listOK && !keyPaired_)
        return blockList;
    if (!keyPaired_)
        return key;
    return done;
}

int OnboardingModel::stepIndex() const
{
    const int c = chromeInstalled_ ? 1 : 0;
    switch (step_) {
    case extAlert:
    case extSettings:
    case filterAllow:
        return 0;
    case chrome:
        return 1;
    case blockList:
        return 1 + c;
    case key:
        return 2 + c;
    case done:
        return 3 + c;
    }
    return 0;
}

void OnboardingModel::refreshStep()
{
    const Step s = computeStep();
    if (entered && *entered == s)
        return;
    const std::optional<Step> previous = entered;
    entered = s;
    setStep(s);
    setSlow(false);

    slowTimer.reset();
    chromePoll.reset();
    if (s != done) {
        QPointer<OnboardingModel> weak(this);
        slowTimer = scheduler().start(slowHintDelay, false, [weak] {
            if (weak)
                weak->setSlow(true);
        });
    }

    appLog(QStringLiteral("setup step: ") + stepName(s));

    if (s == chrome) {
        later(chromeFlowDelay, [this] { launchChromeHidden(); });
    } else if (s == extAlert) {
        call(startBlocking);
        startAlertWatch();
    }

    if (previous && stepChanged)
        stepChanged(s);
}

QString OnboardingModel::extensionSettingsURL()
{
    static const QString url = extensionSettingsURLFor(kSettingsLayoutVersion);
    return url;
}

QString OnboardingModel::extensionSettingsURLFor(int majorVersion)
{
    if (majorVersion < 15)
        return QString::fromLatin1(privacySecurityLink);
    return QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension");
}

void OnboardingModel::startAlertWatch()
{
    auto seen = std::make_shared<bool>(false);
    const QDateTime start = now();
    alertWatch.reset();
    QPointer<OnboardingModel> weak(this);
    alertWatch = scheduler().start(alertWatchPeriod, true, [weak, seen, start] {
        if (!weak)
            return;
        OnboardingModel& model = *weak;
        if (model.step_ != extAlert) {
            model.alertWatch->stop();
            return;
        }
        if (extensionPromptShown()) {
            *seen = true;
            return;
        }
        if (*seen) {
            model.alertWatch->stop();
            appLog(QStringLiteral("setup: macOS box closed"));
            model.later(alertClosedDelay, [&model] {
                if (model.step_ == extAlert)
                    model.showSettingsStep();
            });
            return;
        }
        if (start.msecsTo(now()) > alertWatchGiveUp.count()) {
            model.alertWatch->stop();
            appLog(QStringLiteral("setup: no macOS box seen"));
            model.showSettingsStep();
        }
    });
}

void OnboardingModel::launchChromeHidden()
{
    const QString identifier = QString::fromLatin1(kChromeBundleIdentifier);
    const auto running = workspace().runningApplications();
    const bool chromeRunning = std::any_of(running.begin(), running.end(), [&](const RunningApplication& app) {
        return app.bundleIdentifier == identifier;
    });
    if (chromeRunning) {
        probeChrome();
        return;
    }
    const std::optional<QString> path = workspace().applicationPath(identifier);
    if (!path) {
        probeChrome();
        return;
    }
    QPointer<OnboardingModel> weak(this);
    workspace().openApplication(*path, [weak](const std::optional<QString>&) {
        // Whether Chrome opened or not, it is asked once it has had time to start.
        if (weak)
            weak->later(chromeLaunchWait, [model = weak.data()] { model->probeChrome(); });
    });
}

void OnboardingModel::probeChrome()
{
    askInBackground(true, [this](qint32 status) { handleProbe(status); });
}

void OnboardingModel::handleProbe(qint32 status)
{
    appLog(QStringLiteral("chrome permission: ") + QString::number(status));
    if (status == 0) {
        chromeOK = true;
        refreshStep();
        return;
    }
    setChromeDenied(status == refusedStatus);
    startChromePoll();
}

void OnboardingModel::startChromePoll()
{
    chromePoll.reset();
    QPointer<OnboardingModel> weak(this);
    chromePoll = scheduler().start(chromePollPeriod, true, [weak] {
        if (!weak)
            return;
        weak->askInBackground(false, [model = weak.data()](qint32 status) {
            if (model->step_ != chrome || status != 0)
                return;
            if (model->chromePoll)
                model->chromePoll->stop();
            model->chromeOK = true;
            model->refreshStep();
        });
    });
}

void OnboardingModel::openExtensionSettings()
{
    // The filter is approved in the administrator's password prompt that an activation request
    // raises; the desktop's settings have nothing to switch on. So the button asks for the
    // activation again, which raises the prompt, unless a prompt is on screen already.
    if (!extensionPromptShown()) {
        appLog(QStringLiteral("setup: asking for the administrator's approval again"));
        call(startBlocking);
    }
    showSettingsStep();
}

void OnboardingModel::showSettingsStep()
{
    // The prompt closed without an approval (dismissed, a wrong password, no agent to show it) or
    // never showed: the settings step explains, and its button asks again.
    settingsSeen = true;
    refreshStep();
}

void OnboardingModel::openAutomationSettings()
{
    openSystemURL(QString::fromLatin1(automationLink));
}

void OnboardingModel::skipChrome()
{
    chromeSkipped = true;
    refreshStep();
}

void OnboardingModel::continueWithoutFilter()
{
    if (!filterUnavailable_)
        return;
    appLog(QStringLiteral("setup: going on without the filter"));
    filterSkipped = true;
    refreshStep();
}

void OnboardingModel::confirmList()
{
    listOK = true;
    refreshStep();
}

void OnboardingModel::startFocusing()
{
    // Read at the moment of the click: startNow may replace finish.
    call(startNow);
    call(finish);
}

std::function<void()>* OnboardingModel::closureProperty(const QString& name)
{
    if (name == QLatin1String("startBlocking"))
        return &startBlocking;
    if (name == QLatin1String("startNow"))
        return &startNow;
    if (name == QLatin1String("editList"))
        return &editList;
    if (name == QLatin1String("finish"))
        return &finish;
    return nullptr;
}

void OnboardingModel::later(std::chrono::milliseconds delay, std::function<void()> work)
{
    std::erase_if(pending_, [](const std::unique_ptr<TimerHandle>& handle) { return !handle->isActive(); });
    QPointer<OnboardingModel> weak(this);
    pending_.push_back(scheduler().start(delay, false, [weak, work = std::move(work)] {
        if (weak)
            work();
    }));
}

void OnboardingModel::askInBackground(bool ask, std::function<void(qint32)> done)
{
    const WeakRef<OnboardingModel> weak = self_.ref();
    QThreadPool::globalInstance()->start([weak, ask, done = std::move(done)] {
        // Asking may show the system's consent prompt and wait for the user's answer.
        const qint32 status = automationPermission(QString::fromLatin1(kChromeBundleIdentifier), ask);
        QObject* context = QCoreApplication::instance();
        if (!context)
            return;
        QMetaObject::invokeMethod(
            context,
            [weak, status, done] {
                if (weak)
                    done(status);
            },
            Qt::QueuedConnection);
    });
}

} // namespace mivo
