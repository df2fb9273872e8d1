#include "core/sessioncontroller.h"

#include "core/applog.h"
#include "core/calendar.h"
#include "core/history.h"
#include "core/localfiles.h"
#include "core/sitedomains.h"
#include "platform/clock.h"
#include "platform/filtermanager.h"
#include "platform/systemextensionmanager.h"
#include "platform/usbdevicewatcher.h"
#include "platform/workspace.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace mivo {

namespace {

// A keyed session runs until the key comes back; its end time is only a backstop.
constexpr qint64 keyedPlannedSeconds = 365LL * 24 * 60 * 60;

QString shortId(const QString& id)
{
    return id.left(8);
}

// "The key was not there at launch": earlier than any real removal.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

SessionController::SessionController(Layers layers)
    : self_(this),
      ownedIdle_(layers.idle ? nullptr : createSystemIdleSource()),
      idle_(layers.idle ? *layers.idle : *ownedIdle_),
      filterManager_(layers.filterManager ? *layers.filterManager : sharedFilterManager()),
      key_(std::make_unique<KeyMonitor>(layers.usb ? *layers.usb : usbDeviceWatcher())),
      filter_(std::make_unique<FilterControl>(&filterManager_, layers.extensions)),
      apps_(std::make_unique<AppBlocker>(layers.workspace ? *layers.workspace : workspace())),
      guardian_(std::make_unique<BrowserGuard>(layers.workspace ? *layers.workspace : workspace())),
      prefs_(loadPrefs()),
      pairedSerial_(loadPairedKeySerial()),
      lastTick_(now())
{
}

SessionController::~SessionController()
{
    // The controller ends with the application's normal quit: temptations noted since the last
    // tick go into the file first.
    savePendingTemptations();
    // Queued completions and timers hold the controller weakly; they find it gone from here on.
    self_.clear();
    ticker_.reset();
}

void SessionController::armTicker()
{
    if (!begun_ || !current_ || (ticker_ && ticker_->isActive()))
        return;
    // The first tick counts from here: the time before it had no session to count for.
    lastTick_ = now();
    ticker_ = scheduler().start(tickInterval, true, weakly([](SessionController& self) { self.tick(); }));
}

std::function<void()> SessionController::weakly(std::function<void(SessionController&)> work)
{
    return [weak = self_.ref(), work = std::move(work)] { weak.with(work); };
}

bool SessionController::pairedKeyPresent() const
{
    if (!pairedSerial_)
        return false;
    for (const auto& entry : key_->present()) {
        if (entry.second == *pairedSerial_)
            return true;
    }
    return false;
}

void SessionController::pairKey(const QString& serial)
{
    pairedSerial_ = serial;
    savePairedKey(serial);
    appLog(QStringLiteral("key paired: serial ") + serialTail(serial));
}

void SessionController::pointTemptationsHere()
{
    auto note = [weak = self_.ref()](const QString& what) {
        if (SessionController* self = weak.get())
            self->noteTemptation(what);
    };
    apps_->onTemptation = note;
    guardian_->onTemptation = note;
}

void SessionController::begin()
{
    key_->startWatching();

    if (!pairedSerial_) {
        QSet<QString> serials;
        for (const auto& entry : key_->present())
            serials.insert(entry.second);
        if (serials.size() == 1)
            pairKey(*serials.begin());
    }

    resume();

    if (!pairedKeyPresent())
        keyGoneSince_ = distantPast();

    {
        key_->onKey = [weak = self_.ref()](const QString& serial, bool plugged) {
            if (SessionController* self = weak.get())
                self->keyEvent(serial, plugged);
        };
    }

    begun_ = true;
    lastTick_ = now();
    armTicker();

    if (phase_ == Phase::active && pairedKeyPresent())
        appLog(QStringLiteral("session resumed with the key in; unplug, then plug in again to end"));

    {
        filterManager_.loadFromPreferences([weak = self_.ref()](const std::optional<PlatformError>& error) {
            if (SessionController* self = weak.get())
                self->filter_->refreshStatus(error);
        });
    }

    publish();
}

void SessionController::startFromPrefs(bool everywhere)
{
    if (phase_ == Phase::active || !pairedSerial_)
        return;
    start(prefs_.sites, prefs_.apps, 0, true, std::nullopt, false, everywhere);
}

void SessionController::start(const QStringList& sites, const QStringList& apps,
                              std::int64_t minutes, bool keyed, const std::optional<QString>& id,
                              bool fromPhone, bool everywhere)
{
    if (phase_ == Phase::active)
        return;

    const QDateTime startedAt = now();
    const qint64 plannedSeconds =
        keyed ? keyedPlannedSeconds : std::clamp<std::int64_t>(minutes, 1, 10) * 60;

    SessionRecord record;
    record.id = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    record.startedAt = startedAt;
    record.endsAt = startedAt.addSecs(plannedSeconds);
    record.minutes = plannedSeconds / 60;
    record.sites = normalizeSites(sites);
    record.apps = apps;
    record.domains = expandWithCompanions(sites);
    record.quitApps = {};
    record.test = !keyed;
    record.activeSeconds = 0.0;
    record.temptations = QList<Temptation>{};
    record.activeByHour = QMap<QString, double>{};

    saveCurrentSession(record);
    current_ = record;
    phase_ = Phase::active;
    armTicker();

    appLog(QStringLiteral("session ") + shortId(record.id) + QStringLiteral(" start")
           + (record.test ? QStringLiteral(" [TEST]") : QString()) + QStringLiteral(": sites=")
           + listText(record.sites) + QStringLiteral(", apps=") + listText(record.apps));

    // Once the active configuration is written, the browsers' open connections are cut so that
    // their new ones meet the filter; this runs whatever the write's outcome.
    filter_->apply(true, record.endsAt, record.domains, record.id, true,
                   [](const std::optional<PlatformError>&) { BrowserGuard::restartNetworkProcesses(); });

    pointTemptationsHere();
    apps_->start(record.apps, {});

    record.quitApps = apps_->quitPaths();
    current_ = record;
    saveCurrentSession(record);

    guardian_->start(record.domains);

    const QString keyHint = pairedKeyPresent()
        ? QStringLiteral("Unplug your key and put it away. Plug it back in to end.")
        : QStringLiteral("Plug in your key to end it.");
    if (onEvent) {
        if (record.test)
            onEvent(QStringLiteral("Test session started"), QStringLiteral("It ends by itself."));
        else if (fromPhone)
            onEvent(QStringLiteral("Focusing everywhere"),
                    QStringLiteral("Started on your iPhone. ") + keyHint);
        else
            onEvent(everywhere ? QStringLiteral("Focusing everywhere")
                               : QStringLiteral("Focusing on this computer"),
                    keyHint);
    }

    if (!record.test && onStarted)
        onStarted(record, everywhere);

    publish();
}

void SessionController::end(const QString& reason)
{
    if (!current_)
        return;
    const SessionRecord record = *current_;

    lastLength_ = durationText(record.activeSecondsOrZero());
    appLog(QStringLiteral("session ") + shortId(record.id) + QStringLiteral(" end: ") + reason
           + QStringLiteral(" after ") + *lastLength_);

    // The filter stays enabled and blocks nothing.
    filter_->apply(false, std::nullopt, {}, QString(), true,
                   [](const std::optional<PlatformError>&) {});

    apps_->stop();
    apps_->relaunch(record.quitApps);

    guardian_->stop();
    guardian_->restore();

    const QDateTime endedAt = now();
    appendHistory(record, endedAt, reason);
    if (!record.test && onFinished)
        onFinished(record, endedAt, reason);

    saveCurrentSession(std::nullopt);
    temptationsUnsaved_ = false;
    current_.reset();
    phase_ = Phase::idle;
    // Nothing to count until the next session.
    if (ticker_)
        ticker_->stop();

    if (onEvent)
        onEvent(QStringLiteral("Session ended"),
                QStringLiteral("You focused for ") + *lastLength_ + QLatin1Char('.'));
    publish();
}

void SessionController::resume()
{
    const std::optional<SessionRecord> saved = loadCurrentSession();
    if (!saved) {
        if (!quietLaunch) {
            // A session started or ended before the load answers is newer than the reset.
            const qint64 applies = filter_->applies();
            filterManager_.loadFromPreferences([weak = self_.ref(), applies](const std::optional<PlatformError>&) {
                if (SessionController* self = weak.get())
                    self->filter_->resetIfConfigured(applies);
            });
            if (guardian_->domains().isEmpty())
                guardian_->restore();
        }
        return;
    }

    if (saved->test) {
        current_ = saved;
        end(QStringLiteral("test ended (relaunch)"));
        return;
    }
    // An end that was cut off after the history row was written: the session has ended and is
    // finished now, with the reason its row holds (the row is not written again).
    if (const std::optional<QStringList> row = lastHistoryRow(); row && isHistoryRowOf(*row, *saved)) {
        appLog(QStringLiteral("session ") + shortId(saved->id)
               + QStringLiteral(" had already ended; finishing its end"));
        current_ = saved;
        end(row->value(3));
        return;
    }
    if (now() >= saved->endsAt) {
        current_ = saved;
        end(QStringLiteral("backstop limit (while Mivo wasn't running)"));
        return;
    }

    const SessionRecord& record = *saved;
    appLog(QStringLiteral("session ") + shortId(record.id) + QStringLiteral(" resumed after relaunch"));
    current_ = record;
    phase_ = Phase::active;
    filter_->apply(true, record.endsAt, record.domains, record.id, true,
                   [](const std::optional<PlatformError>&) {});
    pointTemptationsHere();
    apps_->start(record.apps, record.quitApps);
    guardian_->start(record.domains);
}

bool SessionController::emergencyEnd()
{
    if (phase_ != Phase::active || !current_)
        return false;
    if (emergencyEndsThisMonth() >= emergencyAllowance) {
        appLog(QStringLiteral("emergency end refused: none left this month"));
        return false;
    }
    recordEmergencyEnd();
    const int used = emergencyEndsThisMonth();
    appLog(QStringLiteral("emergency end used (") + QString::number(std::max(emergencyAllowance - used, 0))
           + QStringLiteral(" left this month)"));
    end(QStringLiteral("emergency end"));
    return true;
}

void SessionController::saveBlockList(const QStringList& sites, const QStringList& apps)
{
    if (phase_ == Phase::active)
        return;
    prefs_.sites = normalizeSites(sites);
    prefs_.apps = apps;
    savePrefs(prefs_);
    appLog(QStringLiteral("block list saved: sites=") + listText(prefs_.sites) + QStringLiteral(" apps=")
           + listText(prefs_.apps));
}

void SessionController::noteTemptation(const QString& what)
{
    if (!current_)
        return;
    // Saved with the next tick, so that a burst of them writes the file once a second rather than
    // once each (near the list's end a write costs some 25 ms). Until then nothing is lost: every
    // write of the file is of the whole session, and an end or the controller's own end writes
    // or hands on the whole session at once. Without a ticker it is saved here.
    current_->addTemptation(Temptation{now(), what});
    if (tickerArmed())
        temptationsUnsaved_ = true;
    else
        saveCurrentSession(current_);
    appLog(QStringLiteral("temptation resisted: ") + what + QStringLiteral(" (")
           + QString::number(current_->temptationCount()) + QStringLiteral(" this session)"));
}

void SessionController::savePendingTemptations()
{
    if (!temptationsUnsaved_ || !current_)
        return;
    saveCurrentSession(current_);
    temptationsUnsaved_ = false;
}

void SessionController::tick()
{
    const QDateTime tickTime = now();
    const double interval = secondsBetween(lastTick_, tickTime);
    lastTick_ = tickTime;

    if (!current_) {
        counting_ = false;
        if (ticker_)
            ticker_->stop();
        return;
    }

    const bool wasCounting = counting_;
    if (interval <= longestCountedInterval) {
        counting_ = idle_.secondsSinceLastInput() < idleLimit;
        // A clock set back gives a negative interval: the user was still there, but that is no
        // reason to take time away from the session.
        if (counting_ && interval >= 0) {
            SessionRecord& record = *current_;
            record.activeSeconds = record.activeSecondsOrZero() + interval;
            QMap<QString, double> hours = record.activeByHourOrEmpty();
            hours[hourKeyFormatter().string(tickTime)] += interval;
            record.activeByHour = hours;
        }
    } else {
        // After a sleep (or a stalled main loop) the gap is lost, not counted later.
        counting_ = false;
    }

    ++unsavedTicks_;
    if (unsavedTicks_ > saveIntervalTicks - 1 || counting_ != wasCounting || temptationsUnsaved_) {
        saveCurrentSession(current_);
        unsavedTicks_ = 0;
        temptationsUnsaved_ = false;
    }

    if (tickTime >= current_->endsAt)
        end(current_->test ? QStringLiteral("test time up") : QStringLiteral("backstop limit"));

    if (current_ && onChange)
        onChange();
}

void SessionController::keepForNextStart()
{
    if (!begun_ || !current_)
        return;
    saveCurrentSession(current_);
    unsavedTicks_ = 0;
    temptationsUnsaved_ = false;
    publish();
}

void SessionController::keyEvent(const QString& serial, bool plugged)
{
    if (!plugged) {
        if (pairedSerial_ && serial == *pairedSerial_)
            keyChanged(false);
        return;
    }

    if (pairingMode && phase_ != Phase::active) {
        pairKey(serial);
        pairingMode = false;
        if (onEvent)
            onEvent(QStringLiteral("Key paired"),
                    QStringLiteral("This key now ends Mivo sessions on this computer."));
        publish();
        return;
    }

    if (!pairedSerial_) {
        pairKey(serial);
        if (onEvent)
            onEvent(QStringLiteral("Key paired"), QStringLiteral("This is now your Mivo key on this computer."));
    }

    if (serial == *pairedSerial_) {
        keyChanged(true);
        return;
    }

    appLog(QStringLiteral("key ") + serialTail(serial)
           + QStringLiteral(" ignored: not this computer's paired key"));
    if (onEvent)
        onEvent(QStringLiteral("That's not your Mivo key"),
                QStringLiteral("Mivo on this computer only answers to its own key. You can pair a new key "
                               "in Mivo's settings."));
}

void SessionController::keyChanged(bool plugged)
{
    if (keyDisabledMarkerExists()) {
        appLog(QStringLiteral("key ") + (plugged ? QStringLiteral("in") : QStringLiteral("out"))
               + QStringLiteral(" ignored (key-disabled file present)"));
        return;
    }

    if (plugged) {
        if (phase_ == Phase::active) {
            if (current_ && !current_->test) {
                const QString redetected =
                    QStringLiteral("key re-detected within 2 s of removal (or never removed); ignored");
                if (!keyGoneSince_) {
                    appLog(redetected);
                } else if (secondsBetween(*keyGoneSince_, now()) >= replugMinimum) {
                    end(QStringLiteral("key plugged back in"));
                } else {
                    appLog(redetected);
                }
            }
        } else {
            appLog(QStringLiteral("key plugged in with no session on this computer"));
            if (onKeyWithoutSession)
                onKeyWithoutSession();
        }
        keyGoneSince_.reset();
    } else {
        keyGoneSince_ = now();
        if (phase_ == Phase::active)
            appLog(QStringLiteral("key removed; session continues until the key is plugged back in"));
    }

    publish();
}

} // namespace mivo
