#pragma once

#include "core/appblocker.h"
#include "core/browserguard.h"
#include "core/filtercontrol.h"
#include "core/keymonitor.h"
#include "core/records.h"
#include "platform/idlesource.h"
#include "platform/scheduler.h"
#include "platform/weakself.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace mivo {

class FilterManager;
class SystemExtensionManager;
class UsbDeviceWatcher;
class Workspace;

// The platform services a session controller and its workers use. A null entry means the process's
// shared one (for the idle source: a new system idle source owned by the controller). The services
// must outlive the controller.
struct SessionControllerLayers {
    IdleSource* idle = nullptr;
    UsbDeviceWatcher* usb = nullptr;
    Workspace* workspace = nullptr;
    FilterManager* filterManager = nullptr;
    SystemExtensionManager* extensions = nullptr;
};

// The owner of the focus session. It starts a session from a block list, keeps the running one in
// "session.json" so that it survives a relaunch, drives the three blockers (the filter
// configuration, the application blocker and the browser guard), counts the active time once a
// second, ends the session when the paired key comes back, at its backstop, at a test session's
// end or through an emergency end, appends finished sessions to the history and reports every
// change through its callbacks. It also holds the saved block list, the paired key, and writes a
// status snapshot ("status.json").
//
// One per process; everything runs on the main thread. Callbacks are called synchronously, and
// only when set.
class SessionController final {
public:
    // The session phase. The controller itself never enters `ended`; its readers treat it like
    // `idle`.
    enum class Phase { idle, active, ended };
    // "idle", "active", "ended".
    static QString rawValue(Phase phase);
    static std::optional<Phase> phaseFromRawValue(const QString& text);

    using Layers = SessionControllerLayers;

    // Ticker and key-handling constants.
    static constexpr std::chrono::milliseconds tickInterval{1000};
    static constexpr double longestCountedInterval = 3.0;
    static constexpr double idleLimit = 300.0;
    static constexpr std::int64_t saveIntervalTicks = 30;
    static constexpr double replugMinimum = 2.0;

    // Creates the workers, reads the block list (which may write "prefs.json") and the paired
    // key. Starts nothing.
    explicit SessionController(Layers layers = {});
    ~SessionController();
    SessionController(const SessionController&) = delete;
    SessionController& operator=(const SessionController&) = delete;

    // Set by the owner before begin(): a launch before the first-run setup finished and with no
    // paired key. While true, a launch without a saved session leaves the filter configuration
    // and the browser tabs alone.
    bool quietLaunch = false;
    // While true and no session runs, the next plugged key is paired.
    bool pairingMode = false;

    // The state the panel shows changed.
    std::function<void()> onChange;
    // Show a notice (title, message) to the user.
    std::function<void(const QString& title, const QString& message)> onEvent;
    // A non-test session ended.
    std::function<void(const SessionRecord& record, const QDateTime& endedAt, const QString& reason)>
        onFinished;
    // A non-test session started.
    std::function<void(const SessionRecord& record, bool everywhere)> onStarted;
    // The paired key was plugged in while no session runs.
    std::function<void()> onKeyWithoutSession;

    // The launch start: USB watching, silent pairing of a single present key, resume of a saved
    // session, the 1 s ticker, the filter status, and a first publish. Call once.
    void begin();
    // Starts a keyed session from the saved block list, unless one runs or no key is paired.
    void startFromPrefs(bool everywhere);
    // Starts a session; does nothing while one runs. A keyed session's backstop is 365 days
    // ahead; a test session lasts minutes clamped to 1...10.
    void start(const QStringList& sites, const QStringList& apps, std::int64_t minutes, bool keyed,
               const std::optional<QString>& id, bool fromPhone, bool everywhere);
    // Ends the running session (whatever the phase says) for the given reason.
    void end(const QString& reason);
    // Ends the running session as an emergency end when this month's allowance is not used up.
    bool emergencyEnd();
    // Stores a new block list, unless a session runs.
    void saveBlockList(const QStringList& sites, const QStringList& apps);
    // Records a blocked attempt in the running session; "session.json" gets it with the next
    // tick (at once when no ticker runs), or earlier with any other write of the session.
    void noteTemptation(const QString& what);
    // Writes the running session now when it holds temptations "session.json" does not have yet
    // (the destructor does this, so a normal quit loses none).
    void savePendingTemptations();
    // Writes "status.json" and calls onChange.
    void publish();
    // Publishes when the filter's state is not the one "status.json" holds.
    void publishFilterState();
    // The application is ending while a session runs: the session as counted until now goes into
    // "session.json", for the next start to resume, and "status.json" says the same.
    void keepForNextStart();

    // The ticker's action: counts active time and ends a session at its end time. The ticker is
    // armed only while a session runs: without one a tick has nothing to count, and the idle
    // always-running copy then has no timer waking it every second.
    void tick();
    // The key monitor's callback.
    void keyEvent(const QString& serial, bool plugged);

    // Monthly emergency ends allowed.
    static constexpr int emergencyAllowance = 5;

    const std::optional<SessionRecord>& current() const { return current_; }
    Phase phase() const { return phase_; }
    const MivoPrefs& prefs() const { return prefs_; }
    const std::optional<QString>& pairedSerial() const { return pairedSerial_; }
    const std::optional<QString>& lastLength() const { return lastLength_; }
    bool counting() const { return counting_; }
    const std::optional<QDateTime>& keyGoneSince() const { return keyGoneSince_; }
    const QDateTime& lastTick() const { return lastTick_; }
    std::int64_t unsavedTicks() const { return unsavedTicks_; }
    // Whether begin installed the ticker; it is armed (ticking) only while a session runs.
    bool tickerRunning() const { return begun_; }
    bool tickerArmed() const { return ticker_ && ticker_->isActive(); }
    // Whether a key is paired and one of the plugged keys carries its serial.
    bool pairedKeyPresent() const;

    KeyMonitor& key() { return *key_; }
    const KeyMonitor& key() const { return *key_; }
    FilterControl& filter() { return *filter_; }
    const FilterControl& filter() const { return *filter_; }
    AppBlocker& apps() { return *apps_; }
    BrowserGuard& guardian() { return *guardian_; }

    // "…" followed by the last 6 characters of a serial (the whole serial when shorter).
    static QString serialTail(const QString& serial);
    // A list as "["a", "b"]".
    static QString listText(const QStringList& list);

private:
    void resume();
    void keyChanged(bool plugged);
    void pairKey(const QString& serial);
    void pointTemptationsHere();
    // Starts the ticker when begin ran and a session runs, unless it ticks already.
    void armTicker();
    // Runs work unless the controller is gone.
    std::function<void()> weakly(std::function<void(SessionController&)> work);

    WeakSelf<SessionController> self_;
    std::unique_ptr<IdleSource> ownedIdle_;
    IdleSource& idle_;
    FilterManager& filterManager_;

    std::unique_ptr<KeyMonitor> key_;
    std::unique_ptr<FilterControl> filter_;
    std::unique_ptr<AppBlocker> apps_;
    std::unique_ptr<BrowserGuard> guardian_;

    Phase phase_ = Phase::idle;
    std::optional<SessionRecord> current_;
    std::optional<QString> lastLength_;
    std::unique_ptr<TimerHandle> ticker_;
    bool begun_ = false;
    MivoPrefs prefs_;
    std::optional<QString> pairedSerial_;
    std::optional<QDateTime> keyGoneSince_;
    QDateTime lastTick_;
    std::int64_t unsavedTicks_ = 0;
    // Temptations noted since the session was last saved.
    bool temptationsUnsaved_ = false;
    bool counting_ = false;
    // The filter's state as "status.json" holds it.
    QString publishedFilterState_;
};

} // namespace mivo
