#pragma once

#include "core/sessioncontroller.h"
#include "platform/instancelock.h"
#include "platform/scheduler.h"
#include "platform/statusbar.h"
#include "platform/weakself.h"
#include "application/hostwindow.h"
#include "application/popover.h"
#include "panel/statusmodel.h"
#include "panel/toast.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QQmlEngine;

namespace mivo {

class PathWatch;

class Updates;

// The application delegate: everything the running application owns, the launch sequence that
// decides what this process is, and the wiring between the session controller, the status model,
// the panel, the windows, the toasts and the other services.
//
// Main thread only. The callbacks it hands out hold it weakly and do nothing once it is gone.
class AppDelegate final : public QObject {
public:
    // What this process turned out to be; fixed by the first launch gate that applies. An agent
    // copy that finds another copy running stands by until that copy ends, then runs.
    enum class Role { launching, snapshot, moveToApplications, handOver, standby, running };

    struct LaunchedExecutable {
        QString path;
        qint64 inode = 0;
    };

    // The program's command-line arguments (without the program name) and the session
    // controller's services.
    AppDelegate(EngineRef engine, QStringList arguments, SessionControllerLayers layers = {});
    ~AppDelegate() override;

    // The launch sequence, gates A to E, then the main set-up when this copy is the running one.
    void launch();
    Role role() const { return role_; }

    // Removes an older login item and registers the launch agent.
    void registerAgent();
    // Starts the agent now; true when the service manager accepted.
    static bool kickstartAgent();
    // True when MIVO_AGENT is exactly "1".
    static bool isAgentCopy();
    // Asks the running copy to show its main window (and hands it a URL this copy was opened
    // with), then quits. While no copy answers, it tries again every handOverRetry, for at most
    // handOverTimeout. What it could not deliver (nobody answered in time, the running copy
    // turned it away, another user's program holds the channel) it reports, and ends with
    // status 1.
    void postShowAndQuit();
    // A request that did not reach the running copy: written to the log and to standard error.
    static void reportUndelivered(const QString& message);
    // The running executable's path and file number at the first read, then kept.
    const std::optional<LaunchedExecutable>& launchedExecutable();
    // Ends the process when the executable at `path` is no longer the one launched.
    void checkReplacedOnDisk(const QString& path, qint64 inode);
    // The application is ending (it was quit, or asked to end by a signal): the running copy keeps
    // a session that runs, as it is now, for the next start to resume.
    void applicationWillTerminate();

    // Mirrors the session controller, the filter state and the emergency ends into the model.
    void refreshStatus();
    // Refreshes, makes a new block-list model and shows the main window.
    void openMainWindow();
    // The status icon's action: opens or closes the panel.
    void togglePanel();
    // The panel closed.
    void popoverDidClose();
    // The application was opened again while it runs.
    bool applicationShouldHandleReopen();
    // A command URL (mivo://...).
    void handleURL(const QString& url);

    SessionController& session() { return *session_; }
    StatusModel& status() { return *status_; }
    Popover& popover() { return *popover_; }
    HostWindow& mainWindow() { return *mainWindow_; }
    HostWindow& onboardingWindow() { return *onboardingWindow_; }
    Toast& toast() { return *toast_; }
    StatusItem* statusItem() { return statusItem_.get(); }
    std::optional<bool> shownActive() const { return shownActive_; }
    QObject* blockModel() const { return blockModel_.get(); }
    bool hasTray() const { return statusItem_ != nullptr; }
    // How a callback holds the delegate: null from the start of its destructor on.
    WeakRef<AppDelegate> weakRef() const { return self_.ref(); }

    // ----- Test seams: how the process waits and ends. -----
    // Runs the event loop for the given time (the agent copy's wait slices).
    std::function<void(std::chrono::milliseconds)> runLoopFor;
    // Asks the application to quit (the normal termination).
    std::function<void()> terminate;
    // Ends the process at once with the status (snapshot run, replaced executable).
    std::function<void(int status)> exitProcess;
    // The path of the running executable, as launchedExecutable() first reads it.
    std::function<QString()> executablePath;

    // The updater's application side (the process-wide one unless a test gives its own).
    Updates* updates = nullptr;

    // ----- Pieces of other subsystems, wired in by main() once they exist. -----
    // Snapshot mode: renders the screens (sites, apps, the live model or none, the name prefix or
    // none) and returns the folder of the images.
    std::function<std::optional<QString>(const QStringList& sites, const QStringList& apps, StatusModel* live,
                                         const std::optional<QString>& prefix)>
        renderSnapshots;
    // The first-run setup window binding.
    std::function<void(AppDelegate&)> showOnboarding;
    // Shows the move-to-Applications window in the host window.
    std::function<void(HostWindow&)> showMoveToApplications;
    // The league model: its upload timer, a finished session for the outbox, an invite code.
    std::function<void()> leagueStartTimer;
    std::function<void(const SessionRecord&, const QDateTime& endedAt, const QString& reason)> leagueRecordSession;
    std::function<void(const QString& code)> leagueSetPendingCode;
    // The block-list model of the main window: made with the saved sites and apps, locked or not,
    // and the change handler; its lock read and set; its lists reloaded.
    struct BlockListHooks {
        std::function<std::unique_ptr<QObject>(const QStringList& sites, const QStringList& apps, bool locked,
                                               std::function<void(const QStringList&, const QStringList&)> onChange)>
            make;
        std::function<bool(QObject&)> locked;
        std::function<void(QObject&, bool)> setLocked;
        std::function<void(QObject&, const QStringList& sites, const QStringList& apps)> reload;
    } blockList;
    // The iPhone poller: made by the main set-up (it reports the phone's state through the
    // callback it is given), then fed.
    // The second callback hears whether the cloud account is signed in, whenever that changes.
    struct PhoneHooks {
        std::function<void(SessionController&, std::function<void(std::optional<bool>)> onPhoneStatus,
                           std::function<void(bool signedIn)> onAccount)>
            create;
        std::function<void()> schedulePoll;
        std::function<void()> firstSync;
        std::function<void(const SessionRecord&, bool everywhere)> sessionStarted;
        std::function<void(const SessionRecord&, const QString& reason)> sessionFinished;
        std::function<void(const QString& how)> queueEnd;
    } phone;

    // Opens an address in the user's browser (the cloud sign-in); false when no browser opened.
    std::function<bool(const QUrl&)> openInBrowser;
    // How long after the browser opened a cloud sign-in its callback URL is taken (once).
    static constexpr std::chrono::minutes cloudSignInWindow{15};

    // The intervals of the launch and the main set-up.
    static constexpr std::chrono::milliseconds handOverDelay{1500};
    static constexpr std::chrono::milliseconds handOverRetry{250};
    static constexpr std::chrono::milliseconds handOverTimeout{15000};
    // How often a standing-by agent copy, and a running copy whose channel could not be opened,
    // try again.
    static constexpr std::chrono::milliseconds standbyInterval{2000};
    static constexpr std::chrono::milliseconds listenRetryInterval{5000};
    static constexpr std::chrono::milliseconds agentWait{5000};
    static constexpr std::chrono::milliseconds agentWaitSlice{200};
    static constexpr std::chrono::milliseconds phonePollInterval{20000};
    static constexpr std::chrono::milliseconds replacedCheckInterval{5000};
    // How long the end of the main set-up waits for the tray to show the icon.
    static constexpr std::chrono::milliseconds trayWait{2000};

    // The data folder's marker of a finished first-run setup.
    static constexpr char kOnboardedMarker[] = "onboarded";

private:
    struct OtherCopy {
        qint32 pid = 0;
    };
    std::vector<OtherCopy> otherCopies() const;
    bool othersTerminated(const std::vector<OtherCopy>& others) const;
    void handOver(size_t othersRunning);
    // One running copy per user: this copy claims the data folder and the instance channel.
    enum class Claim { owner, ownerWithoutChannel, otherCopy };
    Claim claimInstance();
    void standBy();
    void handOverToRunningCopy();
    void mainSetUp();
    // The part of the main set-up that waits for the icon to be in the tray.
    void finishSetUp();
    // Runs work now when the main set-up has finished, or once it has.
    void onceSetUp(std::function<void()> work);
    void showTrayIcon();
    void startSessionController(bool& showSetup);
    void createPhoneSync();
    // Runs work with the delegate unless it is gone.
    std::function<void()> weakly(std::function<void(AppDelegate&)> work);

    EngineRef engine_;
    QStringList arguments_;
    Role role_ = Role::launching;
    // A command URL this copy was opened with, handled once it runs (or handed over).
    std::optional<QString> openedWithURL_;

    // The fields, in the order the launch and the main set-up fill them.
    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<SessionController> session_;
    std::unique_ptr<StatusModel> status_;
    std::unique_ptr<Popover> popover_;
    std::unique_ptr<HostWindow> mainWindow_;
    std::unique_ptr<QObject> blockModel_;
    std::unique_ptr<Toast> toast_;
    std::optional<bool> shownActive_;
    std::unique_ptr<HostWindow> onboardingWindow_;
    bool phoneSync_ = false;
    // When the browser opened the sign-in the user last started; a callback is only taken soon
    // after, and once.
    std::optional<QDateTime> cloudSignInStarted_;
    void startCloudSignIn();
    void signOutOfCloud();
    void finishCloudSignIn(const QMap<QString, QString>& query);
    std::optional<std::optional<LaunchedExecutable>> launchedExecutable_;

    // The running copy's claim on the data folder, held for the life of the process.
    std::unique_ptr<InstanceLock> instanceLock_;
    std::optional<QDateTime> handOverDeadline_;
    bool showDelivered_ = false;

    std::unique_ptr<TimerHandle> handOverTimer_;
    std::unique_ptr<TimerHandle> standbyTimer_;
    std::unique_ptr<TimerHandle> listenTimer_;
    std::unique_ptr<TimerHandle> phoneTimer_;
    std::unique_ptr<PathWatch> replacedWatch_;
    std::unique_ptr<TimerHandle> replacedTimer_;
    std::unique_ptr<TimerHandle> trayWaitTimer_;
    bool setUpFinished_ = false;
    std::vector<std::function<void()>> heldRequests_;
    WeakSelf<AppDelegate> self_;
};

} // namespace mivo
