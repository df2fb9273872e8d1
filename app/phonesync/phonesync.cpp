/*
 * Keeps this computer's sessions, emergency ends, session history and league account in step with
 * the records the iPhone shares through the user's private cloud database. A poll checks the
 * account, writes out a pending local end, on some rounds settles the league account, then reads
 * the shared records and acts on them. Local starts and ends enter through sessionStarted and
 * sessionFinished. Cloud calls answer later, so flags keep polls, flushes and uploads from
 * overlapping, and guarded drops answers that arrive after the object is gone. The pending end,
 * upload mark and last shared league user live in QSettings and so outlast a restart.
 */
#include "phonesync/phonesync.h"

#include "core/applog.h"
#include "core/calendar.h"
#include "core/history.h"
#include "core/localfiles.h"
#include "core/sessioncontroller.h"
#include "leagues/leagueaccountstorage.h"
#include "leagues/leaguemodel.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

#include <algorithm>
#include <random>

namespace mivo {

namespace {

const QString kLog = QStringLiteral("iPhone sync: ");

// Texts from the cloud in log lines are cut short: a record may hold anything.
QString logged(const QString& text)
{
    constexpr int kLongest = 64;
    return text.size() > kLongest ? text.left(kLongest) + QStringLiteral("\u2026") : text;
}

// Keeps the milliseconds as a fraction, so 1500 ms becomes 1.5. The pending end and the upload
// mark are stored in this form, and flushOnce later compares the stored number exactly.
double secondsSince1970(const QDateTime& date)
{
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0;
}

// Rounds instead of truncating: a fraction such as .123 has no exact double, so the product can
// land just below the whole millisecond and a plain cast would lose one.
QDateTime dateFromSeconds1970(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::llround(seconds * 1000.0)), Qt::UTC);
}

// Counts without a cap; both callers limit the result to the month's allowance before using it.
int emergencyEndsInCurrentMonth()
{
    int count = 0;
    for (const QDateTime& date : readEmergencyEnds())
        count += inCurrentMonth(date) ? 1 : 0;
    return count;
}

// A decimal integer: an optional sign and digits only; 0 otherwise.
qint64 decimalInteger(const QString& text)
{
    // The pattern is stricter than toLongLong, which also accepts surrounding whitespace. "25"
    // gives 25, while "25 " and "2.5" give 0.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return 0;
    bool ok = false;
    // Digits alone can still exceed 64 bits; ok is then false and the result is 0.
    const qint64 value = text.toLongLong(&ok);
    return ok ? value : 0;
}

} // namespace

bool inCurrentMonth(const QDateTime& date)
{
    return isSameMonth(date, now());
}

PhoneSync::PhoneSync(SessionController& session)
    : session(session), alive_(std::make_shared<int>(0)), context_(std::make_unique<QObject>())
{
    // Defaults for two replaceable callbacks; the code that uses them checks for an empty one
    // first.
    adoptAccount = [](const LeagueAccount& account) { LeagueModel::shared().adoptAccount(account); };
    drawUploadChance = [] {
        static std::mt19937 engine{std::random_device{}()};
        // Both bounds are included, so there are 45 equally likely values and the test for 0 in
        // poll succeeds about once in 45 draws.
        return std::uniform_int_distribution<int>(0, 44)(engine);
    };
}

PhoneSync::~PhoneSync() = default;

// Wraps a completion so that it runs only while this object exists. The wrapper holds a weak
// reference to alive_, which is destroyed with the object; after that the call does nothing, and a
// done callback captured inside is not called either. Wrap every cloud completion that captures
// this.
template <typename F>
auto PhoneSync::guarded(F work)
{
    std::weak_ptr<int> alive = alive_;
    return [alive, work = std::move(work)](auto&&... args) mutable {
        if (alive.lock())
            work(std::forward<decltype(args)>(args)...);
    };
}

// Runs work from the event loop, after the current call has returned. The context object ties the
// work to this object's life: destroying it discards calls still queued, which is why the lambdas
// passed here may capture this without guarded.
void PhoneSync::task(std::function<void()> work)
{
    QMetaObject::invokeMethod(context_.get(), std::move(work), Qt::QueuedConnection);
}

// Reduces a free-text reason to one of three words by its beginning, case-sensitively: "emergency
// end (iPhone)" gives "emergency", while "ended on iPhone" gives "other". The words go into the
// cloud records, and "emergency" and "key" also steer the code here.
QString PhoneSync::endClass(const QString& reason)
{
    if (reason.startsWith(QLatin1String("key")))
        return QStringLiteral("key");
    if (reason.startsWith(QLatin1String("emergency")))
        return QStringLiteral("emergency");
    return QStringLiteral("other");
}

void PhoneSync::schedulePoll()
{
    task([this] { poll(); });
}

// The upload waits for the poll to finish, whether or not it succeeded. If a poll is already
// running, poll calls back at once and the upload starts beside it.
void PhoneSync::firstSync(Done done)
{
    poll([this, done] { uploadHistory(done); });
}

// One round of the sync. A call made while another round runs does not wait for it: its done is
// called immediately. Every path through the callbacks must reach finish, because polling stays
// true until then and would turn away all later polls.
void PhoneSync::poll(Done done)
{
    if (polling) {
        if (done)
            done();
        return;
    }
    polling = true;
    const auto finish = [this, done] {
        polling = false;
        if (done)
            done();
    };
    MivoCloud::accountState(guarded([this, finish](MivoCloud::Account account) {
        if (account == MivoCloud::Account::unknown) {
            // The service could not say (busy, throttled, out of reach): what was known stays, and
            // a later poll asks again (the client waits as long as the service asked it to).
            if (!accountUnknown_)
                appLog(kLog + QStringLiteral("couldn't check the iCloud account; will retry"));
            accountUnknown_ = true;
            finish();
            return;
        }
        accountUnknown_ = false;
        const bool a = account == MivoCloud::Account::available;
        // available is empty until the first definite answer, so that answer is reported even when
        // it is "not signed in". Later ones are reported only when they differ.
        if (!available || *available != a) {
            appLog(kLog + (a ? QStringLiteral("iCloud available")
                             : QStringLiteral("not signed in to iCloud; the iPhone app won't follow this computer")));
            available = a;
            if (!a && onPhoneStatus)
                onPhoneStatus(std::nullopt);
            if (onAccount)
                onAccount(a);
        }
        if (!a) {
            finish();
            return;
        }
        // The pending end must be written before the records are read. Otherwise the "mac" record
        // could still show the ended session as active, and the rules would act on outdated data.
        // If the write fails, the round stops here and the end stays pending for a later one.
        flushPendingEnd(guarded([this, finish](bool written) {
            if (!written) {
                finish();
                return;
            }
            const auto rest = [this, finish] {
                // Counts only rounds that got past the flush. The league check below tests the
                // value before this increment, so it runs at 0, 6, 12 and so on, the first round
                // included.
                polls += 1;
                const double mark = QSettings().value(historyUploadedThroughKey).toDouble();
                // A mark of 0 means no upload has succeeded yet, so each round asks for one.
                // Afterwards a random draw does, as a fallback beside the upload queued after each
                // finished session.
                if (mark == 0 || (drawUploadChance && drawUploadChance() == 0))
                    task([this] { uploadHistory(); });
                MivoCloud::fetchAll(guarded([this, finish](const std::optional<CloudError>& error,
                                                           const std::map<MivoCloud::Name, MivoState>& states) {
                    if (error) {
                        finish();
                        return;
                    }
                    applyRecords(states.at(MivoCloud::Name::mac), states.at(MivoCloud::Name::phone),
                                 states.at(MivoCloud::Name::state), finish);
                }));
            };
            if (polls % 6 == 0)
                syncLeagueAccount(guarded(rest));
            else
                rest();
        }));
    }));
}

// Compares the shared emergency count with the local one, brings the lower side up, and only then
// applies the session rules. The rules run even if raising the shared count fails.
void PhoneSync::applyRecords(const MivoState& mac, const MivoState& phone, const MivoState& state, Done done)
{
    if (onPhoneStatus)
        onPhoneStatus(phone.changedBy.isEmpty() ? std::nullopt : std::optional<bool>(phone.active));

    // A count from another month is stale and reads as 0, so the local count wins and
    // syncEmergencyUsed moves the record on to this month.
    const qint64 cloud = state.emergencyMonth == MivoCloud::monthKey(now()) ? state.emergencyUsed : 0;
    const auto local = [] { return std::min(emergencyEndsInCurrentMonth(), SessionController::emergencyAllowance); };
    const auto rules = [this, mac, done] {
        applySessionRules(mac);
        if (done)
            done();
    };
    const qint64 localCount = local();
    if (localCount < cloud) {
        // Only up to the month's allowance: a count beyond it adds nothing the session controller
        // would read, and a wild number must not make this computer write dates without end.
        const qint64 missing = std::min<qint64>(cloud, SessionController::emergencyAllowance) - localCount;
        for (qint64 i = 0; i < missing; ++i)
            recordEmergencyEnd();
        appLog(kLog + QStringLiteral("emergency ends this month now ") + QString::number(cloud) +
               QStringLiteral(" (shared with the iPhone)"));
        rules();
    } else if (cloud < localCount) {
        MivoCloud::syncEmergencyUsed(MivoCloud::Name::state, local(),
                                     guarded([rules](const std::optional<CloudError>&, const MivoState&) { rules(); }));
    } else {
        rules();
    }
}

// Settles the "mac" record against the local session. An active record with nothing running starts
// a session here; a running real session with another ID is published over the record; a record
// the phone ended ends the matching session here. A running test session is neither published nor
// ended.
void PhoneSync::applySessionRules(const MivoState& mac)
{
    const std::optional<SessionRecord>& current = session.current();
    const bool real = current && !current->test;
    const bool running = session.phase() == SessionController::Phase::active;

    if (mac.active && !running) {
        if (endedHere_.contains(mac.sessionID))
            return;  // the record still shows a session that ended here; its end is on its way
        appLog(kLog + QStringLiteral("session ") + logged(mac.sessionID.left(8)) +
               QStringLiteral(" started on the iPhone for everywhere; starting it here"));
        const std::optional<QString> id =
            mac.sessionID.isEmpty() ? std::nullopt : std::optional<QString>(mac.sessionID);
        session.start(session.prefs().sites, session.prefs().apps, 0, true, id, true, false);
        return;
    }
    if (running && real && current->id != mac.sessionID) {
        // Copied because the work runs later, when the controller's current session may already be
        // a different one.
        const SessionRecord record = *current;
        task([this, record] { sessionStarted(record, false); });
        return;
    }
    // Both the matching ID and "phone" as the last writer are required, so an inactive record left
    // by an older session or written by this computer cannot end the running one.
    if (!mac.active && running && real && current->id == mac.sessionID && mac.changedBy == QLatin1String("phone")) {
        appLog(kLog + QStringLiteral("session ended on the iPhone (") + logged(mac.endedBy) + QLatin1Char(')'));
        // Both texts contain "iPhone", which sessionFinished looks for so as not to send the
        // phone's own end back to it. Keep that word if the wording changes.
        session.end(mac.endedBy == QLatin1String("emergency") ? QStringLiteral("emergency end (iPhone)")
                                                               : QStringLiteral("ended on iPhone"));
    }
}

// Publishes a local start in the "mac" record and, with everywhere set, in the "phone" record too.
// A poll follows once the "mac" record is saved.
void PhoneSync::sessionStarted(const SessionRecord& record, bool everywhere, Done done)
{
    MivoCloud::accountAvailable(guarded([this, record, everywhere, done](bool a) {
        if (!a) {
            if (done)
                done();
            return;
        }
        const auto pollAfter = [this, done] { poll(done); };
        const auto failed = [](const CloudError& error) {
            appLog(kLog + QStringLiteral("couldn't save the session start to iCloud (") +
                   error.localizedDescription() + QLatin1Char(')'));
        };
        const QString id = record.id;
        const QDateTime startedAt = record.startedAt;
        MivoCloud::update(
            MivoCloud::Name::mac,
            [id, startedAt](MivoState& state) {
                // Returning false tells update there is nothing to save. The mutation can run
                // again on a fresh state after a conflict, so it decides from the state it is
                // given and captures its values by copy.
                if (state.active && state.sessionID == id)
                    return false;
                state.active = true;
                state.sessionID = id;
                state.startedAt = startedAt;
                state.startedBy = QStringLiteral("mac");
                state.changedBy = QStringLiteral("mac");
                return true;
            },
            guarded([this, id, everywhere, pollAfter, failed, done](const std::optional<CloudError>& error, const MivoState&) {
                if (error) {
                    // No poll straight away: its rules would ask for this save again at once.
                    // The next poll of the timer tries again.
                    failed(*error);
                    if (done)
                        done();
                    return;
                }
                if (!everywhere) {
                    pollAfter();
                    return;
                }
                MivoCloud::update(
                    MivoCloud::Name::phone,
                    [id](MivoState& state) {
                        // A session already active on the phone is left as it is, whatever its ID.
                        if (state.active)
                            return false;
                        state.active = true;
                        state.sessionID = id;
                        state.startedAt = now();
                        state.startedBy = QStringLiteral("mac");
                        state.changedBy = QStringLiteral("mac");
                        return true;
                    },
                    guarded([pollAfter, failed](const std::optional<CloudError>& error, const MivoState&) {
                        if (error)
                            failed(*error);
                        pollAfter();
                    }));
            }));
    }));
}

// Remembers the last 16 ended sessions, newest last, so that applySessionRules does not restart
// one whose end has not reached the cloud. Noting an ID again moves it to the end and leaves no
// duplicate.
void PhoneSync::noteEndedHere(const QString& id)
{
    endedHere_.removeAll(id);
    endedHere_.append(id);
    while (endedHere_.size() > 16)
        endedHere_.removeFirst();
}

// Test sessions leave no trace in the cloud. An end that came from the iPhone is still remembered
// and uploaded as history, but is not queued as an end or counted as an emergency.
void PhoneSync::sessionFinished(const SessionRecord& record, const QString& reason)
{
    if (record.test)
        return;
    noteEndedHere(record.id);
    task([this] { uploadHistory(); });
    if (reason.contains(QLatin1String("iPhone")))
        return;
    const QString how = endClass(reason);
    if (how == QLatin1String("emergency"))
        task([this] { publishEmergencyEnds(); });
    queueEnd(how);
}

// Stores the end on disk before trying to send it, so it survives a quit or a failed connection.
// There is one slot: a newer end replaces an older pending one.
void PhoneSync::queueEnd(const QString& how)
{
    {
        QSettings settings;
        settings.setValue(pendingEndKey, secondsSince1970(now()));
        settings.setValue(pendingHowKey, how);
        settings.sync();
    }
    task([this] { flushPendingEnd(guarded([this](bool) { poll(); })); });
}

void PhoneSync::flushPendingEnd(std::function<void(bool written)> done)
{
    // One flush at a time: a flush asked for while one runs follows it, and then writes whatever
    // end is pending by then (a newer one, or nothing).
    if (flushing_) {
        flushWaiters_.push_back(std::move(done));
        return;
    }
    flushing_ = true;
    flushOnce(guarded([this, done](bool written) {
        flushing_ = false;
        // The waiters are moved out first, because the next flush may gather waiters of its own.
        // All those moved out share the result of that one further flush.
        auto waiters = std::move(flushWaiters_);
        flushWaiters_.clear();
        if (!waiters.empty()) {
            flushPendingEnd([waiters](bool again) {
                for (const auto& waiter : waiters)
                    waiter(again);
            });
        }
        done(written);
    }));
}

void PhoneSync::flushOnce(std::function<void(bool written)> done)
{
    const double p = QSettings().value(pendingEndKey).toDouble();
    // A missing key reads as 0, so nothing pending counts as written and lets the poll go on.
    if (!(p > 0)) {
        done(true);
        return;
    }
    MivoCloud::accountAvailable(guarded([this, p, done](bool a) {
        if (!a) {
            done(false);
            return;
        }
        QSettings settings;
        const QString how = settings.contains(pendingHowKey) ? settings.value(pendingHowKey).toString()
                                                             : QStringLiteral("key");
        const auto failed = [done](const CloudError& error) {
            appLog(kLog + QStringLiteral("couldn't save the end to iCloud (") + error.localizedDescription() +
                   QStringLiteral("); will retry"));
            done(false);
        };
        MivoCloud::fetch(MivoCloud::Name::phone, guarded([this, p, how, done, failed](const std::optional<CloudError>& error,
                                                                                       const MivoCloud::Fetched& fetched) {
            if (error) {
                failed(*error);
                return;
            }
            // Taken before endSession changes the record; afterwards it could no longer be told
            // whether the phone had a session to end.
            const MivoState before = fetched.state;
            const QDateTime pending = dateFromSeconds1970(p);
            MivoCloud::endSession(pending, how, QStringLiteral("mac"),
                                  guarded([this, p, how, done, failed, before, pending](const std::optional<CloudError>& error) {
                                      if (error) {
                                          failed(*error);
                                          return;
                                      }
                                      QSettings settings;
                                      // A newer end may have been queued while this one was being
                                      // saved. If 100 was sent and the key now holds 160, the key
                                      // stays and the next flush sends 160.
                                      if (settings.contains(pendingEndKey) && settings.value(pendingEndKey).toDouble() == p) {
                                          settings.remove(pendingEndKey);
                                          settings.sync();
                                      }
                                      // Same one-second tolerance as endSession: for an end at
                                      // 12:00:00, a phone session started at 12:00:00.8 was ended,
                                      // one started at 12:00:02 was not.
                                      if (before.active && before.startedAt <= pending.addMSecs(1000)) {
                                          appLog(kLog + QStringLiteral("ended the iPhone's session (") + how + QLatin1Char(')'));
                                          if (session.phase() != SessionController::Phase::active &&
                                              how == QLatin1String("key") && session.onEvent)
                                              session.onEvent(QStringLiteral("iPhone session ended"),
                                                              QStringLiteral("Your iPhone's Mivo session is over."));
                                      }
                                      done(true);
                                  }));
        }));
    }));
}

// Sends the history rows that ended after the stored mark. The mark moves only after the whole
// upload succeeds, so a failure sends the same rows again; record names built from device and
// start second make those replace earlier copies, not add to them.
void PhoneSync::uploadHistory(Done done)
{
    if (uploading) {
        if (done)
            done();
        return;
    }
    uploading = true;
    const auto finish = [this, done] {
        uploading = false;
        if (done)
            done();
    };
    MivoCloud::accountAvailable(guarded([this, finish](bool a) {
        if (!a) {
            finish();
            return;
        }
        const QLocale locale = QLocale::system();
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        const double mark = QSettings().value(historyUploadedThroughKey).toDouble();
        double newest = mark;
        QList<MivoCloud::SessionSummary> summaries;
        for (const QStringList& row : readHistory()) {
            const auto cell = [&row](int index) { return index < row.size() ? row.at(index) : QString(); };
            // Rows without two readable dates are skipped, and a short row yields empty cells
            // instead of an index out of range.
            QDateTime start = locale.toDateTime(cell(0), format);
            if (!start.isValid())
                continue;
            QDateTime end = locale.toDateTime(cell(1), format);
            if (!end.isValid())
                continue;
            const double endSeconds = secondsSince1970(end);
            if (!(endSeconds > mark))
                continue;
            MivoCloud::SessionSummary summary;
            summary.device = QStringLiteral("mac");
            summary.sessionID = QString::number(start.toSecsSinceEpoch());
            summary.startedAt = start.toUTC();
            summary.endedAt = end.toUTC();
            summary.minutes = decimalInteger(cell(2));
            summary.hourly = cell(8);
            summary.endedBy = endClass(cell(3));
            summaries.append(summary);
            newest = std::max(newest, endSeconds);
        }
        if (summaries.isEmpty()) {
            finish();
            return;
        }
        const qsizetype count = summaries.size();
        MivoCloud::uploadSessions(summaries, guarded([finish, newest, count](const std::optional<CloudError>& error) {
            if (!error) {
                QSettings settings;
                settings.setValue(historyUploadedThroughKey, newest);
                settings.sync();
                appLog(kLog + QStringLiteral("sent ") + QString::number(count) + QStringLiteral(" session summar") +
                       (count == 1 ? QStringLiteral("y") : QStringLiteral("ies")) + QStringLiteral(" to iCloud"));
            } else {
                appLog(kLog + QStringLiteral("couldn't send session summaries (") + error->localizedDescription() +
                       QStringLiteral("); will retry"));
            }
            finish();
        }));
    }));
}

// Adds this end on top of the shared count, so ends on both devices add up; syncEmergencyUsed only
// raises the count to the local one.
void PhoneSync::publishEmergencyEnds(Done done)
{
    MivoCloud::accountAvailable(guarded([this, done](bool a) {
        if (!a) {
            if (done)
                done();
            return;
        }
        const qint64 count = std::min(emergencyEndsInCurrentMonth(), SessionController::emergencyAllowance);
        MivoCloud::recordEmergencyUse(MivoCloud::Name::state, count, QStringLiteral("mac"),
                                      guarded([done](const std::optional<CloudError>&, const MivoState&) {
                                          if (done)
                                              done();
                                      }));
    }));
}

void PhoneSync::syncLeagueAccount(Done done)
{
    const auto finish = [done] {
        if (done)
            done();
    };
    MivoCloud::fetchLeagueLink(guarded([this, finish](const std::optional<CloudError>& error,
                                                      const std::optional<MivoCloud::LeagueLink>& cloud) {
        if (error) {
            finish();
            return;
        }
        if (!tokenLoaded()) {
            // The keyring is asked first; while it has not said whether there is a league token,
            // nothing is shared or taken (the iPhone's link would be dropped, or a token the
            // keyring holds replaced by the iPhone's).
            loadToken(context_.get(), guarded([this, finish, cloud] {
                if (tokenLoaded())
                    shareLeagueAccount(cloud, finish);
                else
                    finish();
            }));
            return;
        }
        shareLeagueAccount(cloud, finish);
    }));
}

// A local account wins over a different one in the cloud. Without a local account, the cloud's is
// taken over, unless it is the one this computer last shared: then it was removed here, and the
// cloud link is cleared instead.
void PhoneSync::shareLeagueAccount(const std::optional<MivoCloud::LeagueLink>& cloud,
                                   const std::function<void()>& finish)
{
    // The local link: a token, the account file, and the token again for its value.
    std::optional<MivoCloud::LeagueLink> local;
    if (readToken()) {
        if (const auto account = readAccountFile()) {
            if (const auto token = readToken())
                local = MivoCloud::LeagueLink{*token, account->id, account->name};
        }
    }
    if (local) {
        if (cloud && *cloud == *local) {
            QSettings().setValue(leagueSharedUserKey, local->userID);
            finish();
            return;
        }
        const QString userID = local->userID;
        MivoCloud::writeLeagueLink(MivoCloud::Name::league, local,
                                   guarded([finish, userID](const std::optional<CloudError>& error, const MivoState&) {
                                       if (!error) {
                                           appLog(kLog + QStringLiteral("Leagues account shared with the iPhone"));
                                           QSettings settings;
                                           settings.setValue(leagueSharedUserKey, userID);
                                           settings.sync();
                                       }
                                       finish();
                                   }));
        return;
    }
    if (!cloud) {
        finish();
        return;
    }
    QSettings settings;
    if (settings.contains(leagueSharedUserKey) && settings.value(leagueSharedUserKey).toString() == cloud->userID) {
        MivoCloud::writeLeagueLink(MivoCloud::Name::league, std::nullopt,
                                   guarded([finish](const std::optional<CloudError>& error, const MivoState&) {
                                       if (!error) {
                                           QSettings settings;
                                           // Forgotten only once the link is cleared, so a failed
                                           // attempt is repeated. Afterwards the same user linked
                                           // again from the iPhone is adopted like any other.
                                           settings.remove(leagueSharedUserKey);
                                           settings.sync();
                                       }
                                       finish();
                                   }));
        return;
    }
    LeagueAccount account;
    account.id = cloud->userID;
    account.name = cloud->name;
    saveToken(cloud->token);
    saveAccount(account);
    settings.setValue(leagueSharedUserKey, cloud->userID);
    settings.sync();
    if (adoptAccount)
        adoptAccount(account);
    appLog(kLog + QStringLiteral("using the Leagues account made on the iPhone"));
    finish();
}

} // namespace mivo
