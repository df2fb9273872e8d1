// The league model's outbox: each ended session is kept on disk and sent, oldest first, one pass
// at a time, again on a timer until the server has taken it or refused it.
#include "leagues/leaguemodel.h"

#include "core/applog.h"
#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueoutbox.h"

#include <QPointer>

#include <chrono>

namespace mivo {

void LeagueModel::recordSession(const SessionRecord& record, const QDateTime& endedAt,
                                const QString& reason)
{
    if (record.test)
        return;
    // While the keyring has not answered with the token (at launch, when a session whose end
    // passed while Mivo was closed is finished, a keyring that did not answer in time or is locked,
    // or one that says it has none), the account file alone says whether there may be an account: the session is queued on disk at
    // once, so that quitting before the keyring answers loses nothing, and it is sent once there
    // is a token.
    const bool accountLoading = !account_ && !tokenSettled() && readAccountFile();
    if (!account_ && !accountLoading)
        return;
    const LeagueSession session = leagueSessionFromRecord(record, endedAt, reason);
    QList<LeagueSession> outbox = readOutbox();
    outbox.append(session);
    saveOutbox(outbox);
    if (accountLoading) {
        queuedWhileLoading_ = true;
        appLog(QStringLiteral("league: session ") + session.id.left(8) +
               QStringLiteral(" queued; it is sent once the account is read from the keyring"));
        askKeyring();
        return;
    }
    QMetaObject::invokeMethod(this, [this] { flushThenRefresh(); }, Qt::QueuedConnection);
}

void LeagueModel::startTimer()
{
    if (timer_)
        return;
    QPointer<LeagueModel> self(this);
    timer_ = scheduler().start(std::chrono::seconds(kUploadIntervalSeconds), true, [self] {
        if (self)
            QMetaObject::invokeMethod(self, [self] { self->flushOutbox(); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(this, [this] { flushOutbox(); }, Qt::QueuedConnection);
}

void LeagueModel::flushOutbox(Done done)
{
    if (passRunning_) {
        passWanted_ = true;
        if (done)
            nextPassWaiters_.push_back(std::move(done));
        return;
    }
    std::vector<Done> waiters;
    if (done)
        waiters.push_back(std::move(done));
    startPass(std::move(waiters));
}

void LeagueModel::startPass(std::vector<Done> waiters)
{
    passRunning_ = true;
    passWaiters_ = std::move(waiters);
    // The keyring has not answered with the token yet: it is asked (again) off the main thread,
    // and the pass goes on once that ask has ended, rather than holding up the main thread.
    if (!tokenSettled() && !previewing_) {
        passWaitsForAccount_ = true;
        askKeyring();
        return;
    }
    sendPass();
}

void LeagueModel::sendPass()
{
    const std::optional<QString> token = readToken();
    if (!token) {
        finishPass({}, false);
        return;
    }
    const QList<LeagueSession> sessions = readOutbox();
    if (sessions.isEmpty()) {
        saveOutbox({});  // removes a file that holds an empty (or unreadable) list
        finishPass({}, false);
        return;
    }
    sendFrom(sessions, 0, 0, *token, outboxGeneration_);
}

void LeagueModel::sendFrom(QList<LeagueSession> sessions, int index, int handled, QString token,
                           quint64 generation)
{
    if (index >= sessions.size()) {
        finishPass(sessions.mid(0, handled), true);
        return;
    }
    const QJsonObject body = sessions[index].toJson();
    LeagueAPI::request<LeagueAPI::Empty>(
        QStringLiteral("POST"), QStringLiteral("sessions"), body, token, this, LeagueAPI::readEmpty,
        [this, sessions, index, handled, token, generation](const std::optional<LeagueError>& failure,
                                                            const LeagueAPI::Empty&) {
            if (generation != outboxGeneration_) {
                // The account was forgotten while this session was on its way.
                finishPass({}, false);
                return;
            }
            if (!failure) {
                sendFrom(sessions, index + 1, handled + 1, token, generation);
                return;
            }
            if (failure->isFailureWithStatus(400)) {
                appLog(QStringLiteral("league: server refused session ") + sessions[index].id.left(8) +
                       QStringLiteral(": ") + failure->message);
                sendFrom(sessions, index + 1, handled + 1, token, generation);
                return;
            }
            finishPass(sessions.mid(0, handled), true);
        });
}

void LeagueModel::finishPass(const QList<LeagueSession>& handled, bool write)
{
    if (write) {
        // Sessions are only ever appended, so the handled ones lead the outbox; each is taken out
        // once wherever it is, in case the file changed in between.
        QList<LeagueSession> remaining = readOutbox();
        for (const LeagueSession& session : handled) {
            const qsizetype at = remaining.indexOf(session);
            if (at >= 0)
                remaining.removeAt(at);
        }
        saveOutbox(remaining);
    }
    std::vector<Done> waiters = std::exchange(passWaiters_, {});
    passRunning_ = false;
    if (passWanted_) {
        passWanted_ = false;
        startPass(std::exchange(nextPassWaiters_, {}));
    }
    for (Done& waiter : waiters)
        waiter();
}

} // namespace mivo
