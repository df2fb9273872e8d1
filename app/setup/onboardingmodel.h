#pragma once

#include "platform/scheduler.h"
#include "platform/weakself.h"
#include "setup/closureproperty.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mivo {

// The state of the first-run setup window. It leads a new user through approving the content
// filter, allowing automation of Google Chrome (only where that is possible), confirming the block
// list and pairing the key. It does not store where the user is: refreshStep derives the step from
// the flags below each time. Entering a step has effects (a slow hint after 40 s, log lines,
// requesting the filter's activation and watching for the system's prompt, probing Chrome's
// automation permission). Main thread only.
//
// The model talks to the rest of the program only through its five callbacks and the app log;
// its owner copies the filter, key and block-list state into it every second.
class OnboardingModel : public QObject, public ClosureProperties {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The setup model is made by the application")
    Q_PROPERTY(int step READ stepValue NOTIFY stepUpdated)
    Q_PROPERTY(int stepIndex READ stepIndex NOTIFY stepUpdated)
    Q_PROPERTY(bool filterOn READ filterOn WRITE setFilterOn NOTIFY filterOnChanged)
    Q_PROPERTY(bool keyPaired READ keyPaired WRITE setKeyPaired NOTIFY keyPairedChanged)
    Q_PROPERTY(bool chromeDenied READ chromeDenied WRITE setChromeDenied NOTIFY chromeDeniedChanged)
    Q_PROPERTY(bool filterUnavailable READ filterUnavailable WRITE setFilterUnavailable NOTIFY filterUnavailableChanged)
    Q_PROPERTY(bool slow READ slow WRITE setSlow NOTIFY slowChanged)
    Q_PROPERTY(QStringList sites READ sites WRITE setSites NOTIFY sitesChanged)
    Q_PROPERTY(QStringList apps READ apps WRITE setApps NOTIFY appsChanged)
    Q_PROPERTY(bool chromeInstalled READ chromeInstalled CONSTANT)

public:
    // The steps, in the order a user meets them. The log and any text form use these names.
    enum Step { extAlert = 0, extSettings = 1, filterAllow = 2, chrome = 3, blockList = 4, key = 5, done = 6 };
    Q_ENUM(Step)

    // Chrome's bundle identifier, and where it is installed: "Google Chrome.app" in the
    // Applications folder (see applicationsFolder()).
    static constexpr char kChromeBundleIdentifier[] = "com.google.Chrome";
    static QString chromeInstallPath();
    // The owner name of the windows of the system's alerts.
    static constexpr char kAlertOwnerName[] = "UserNotificationCenter";
    static constexpr std::chrono::milliseconds slowHintDelay{40000};
    static constexpr std::chrono::milliseconds chromeFlowDelay{800};
    static constexpr std::chrono::milliseconds chromeLaunchWait{1500};
    static constexpr std::chrono::milliseconds alertWatchPeriod{400};
    static constexpr std::chrono::milliseconds alertWatchGiveUp{5000};
    static constexpr std::chrono::milliseconds alertClosedDelay{600};
    static constexpr std::chrono::milliseconds chromePollPeriod{3000};
    // The permission status that means the user refused.
    static constexpr qint32 refusedStatus = -1743;

    // Every field at its initial value; Chrome counts as installed when automation is possible
    // on this system and Chrome's bundle exists (looked up once). Starts nothing.
    explicit OnboardingModel(QObject* parent = nullptr);
    // A model for showing pages only (snapshot mode): Chrome counts as installed as given, so
    // that the Chrome pages show the dot of their own step.
    explicit OnboardingModel(bool chromeInstalled, QObject* parent = nullptr);
    ~OnboardingModel() override;

    // The case name of a step ("extAlert", "filterAllow", ...).
    static QString stepName(Step step);

    Step step() const { return step_; }
    int stepValue() const { return step_; }
    bool filterOn() const { return filterOn_; }
    bool keyPaired() const { return keyPaired_; }
    bool chromeDenied() const { return chromeDenied_; }
    // The filter cannot be activated on this system at all: the filter's steps say why and let
    // the user go on without it (continueWithoutFilter).
    bool filterUnavailable() const { return filterUnavailable_; }
    bool slow() const { return slow_; }
    const QStringList& sites() const { return sites_; }
    const QStringList& apps() const { return apps_; }
    bool chromeInstalled() const { return chromeInstalled_; }

    // filterOn and keyPaired follow live state: a different value refreshes the step.
    void setFilterOn(bool on);
    void setKeyPaired(bool paired);
    // Direct writes, for the owner's poll (sites, apps) and for sample models (snapshot mode).
    void setStep(Step step);
    void setChromeDenied(bool denied);
    void setFilterUnavailable(bool unavailable);
    void setSlow(bool slow);
    void setSites(const QStringList& sites);
    void setApps(const QStringList& apps);

    // Recomputes the step and, when it differs from the step last entered, enters it.
    Q_INVOKABLE void refreshStep();
    // The step that follows from the flags; no side effects.
    Step computeStep() const;
    // The position of the current step among the page's progress dots.
    int stepIndex() const;

    // The link of the system settings where the extension is switched on, chosen once per
    // process; and the choice by the system's major version (below 15: Privacy & Security,
    // from 15 on: Login Items & Extensions).
    static QString extensionSettingsURL();
    static QString extensionSettingsURLFor(int majorVersion);

    // Entry effects of extAlert and chrome.
    void startAlertWatch();
    void launchChromeHidden();
    void probeChrome();
    void startChromePoll();

    // What the page's buttons do.
    // "Open System Settings" on extAlert and extSettings: on Linux the place where the filter is
    // approved is the administrator's password prompt, so this asks for the activation again
    // (startBlocking, which raises the prompt) unless a prompt is on screen now; then it notes
    // that the settings were seen and refreshes the step. A dismissed or failed prompt so never
    // leaves the user without a way on.
    Q_INVOKABLE void openExtensionSettings();
    // What the prompt watch does once the prompt closed without an approval, or never showed:
    // notes that the settings were seen and refreshes the step, without asking again.
    void showSettingsStep();
    // "Open System Settings" on the chrome step after a refusal.
    Q_INVOKABLE void openAutomationSettings();
    // "Skip" on the chrome step.
    Q_INVOKABLE void skipChrome();
    // "Continue" on the filter's steps where the filter cannot be activated: setup goes on
    // without it.
    Q_INVOKABLE void continueWithoutFilter();
    // "Looks good" on the block-list step.
    Q_INVOKABLE void confirmList();
    // "Start focusing" on the done step: startNow, then finish.
    Q_INVOKABLE void startFocusing();

    // The callbacks without arguments, by name, for the page's by-name button action.
    std::function<void()>* closureProperty(const QString& name) override;
    // Callbacks that the owner sets; each does nothing while unset.
    std::function<void()> startBlocking;
    std::function<void()> startNow;
    std::function<void()> editList;
    // A new step was entered (never called for the first one).
    std::function<void(Step)> stepChanged;
    std::function<void()> finish;

    // Flags that only ever turn on.
    bool settingsSeen = false;
    bool extActivated = false;
    bool chromeOK = false;
    bool chromeSkipped = false;
    bool filterSkipped = false;
    bool listOK = false;
    // The step last entered by refreshStep; none until the first entry.
    std::optional<Step> entered;

    // The timers of the current step, while they run.
    std::unique_ptr<TimerHandle> slowTimer;
    std::unique_ptr<TimerHandle> chromePoll;
    std::unique_ptr<TimerHandle> alertWatch;

signals:
    void stepUpdated();
    void filterOnChanged();
    void keyPairedChanged();
    void chromeDeniedChanged();
    void filterUnavailableChanged();
    void slowChanged();
    void sitesChanged();
    void appsChanged();

private:
    // Runs work on the main thread after a delay unless the model is gone by then.
    void later(std::chrono::milliseconds delay, std::function<void()> work);
    // Runs the permission question on a background thread and hands the status to `done` on the
    // main thread, unless the model is gone by then.
    void askInBackground(bool ask, std::function<void(qint32)> done);
    void handleProbe(qint32 status);

    Step step_ = extAlert;
    bool filterOn_ = false;
    bool keyPaired_ = false;
    bool chromeDenied_ = false;
    bool filterUnavailable_ = false;
    bool slow_ = false;
    QStringList sites_;
    QStringList apps_;
    bool chromeInstalled_ = false;
    // One-shot delayed work; dropped with the model.
    std::vector<std::unique_ptr<TimerHandle>> pending_;
    // Shared with background work so that its results are dropped once the model is gone.
    WeakSelf<OnboardingModel> self_;
};

} // namespace mivo
