// The league model and the keyring: whether its answer about the token is final, asking it again,
// what its answer brings (the account, the page's leagues, the sessions that waited), and what the
// pages say while it has not answered or holds no token for the account on this computer.
#include "leagues/leaguemodel.h"

#include "core/applog.h"
#include "leagues/leagueaccountstorage.h"
#include "platform/secretstore.h"

#include <QPointer>

#include <chrono>

namespace mivo {

bool LeagueModel::tokenSettled() const
{
    return tokenLoaded() && (readToken() || !readAccountFile());
}

void LeagueModel::askKeyring(Done done)
{
    if (previewing_ || tokenSettled()) {
        updateKeyringWait();
        if (done)
            done();
        return;
    }
    if (done)
        tokenWaiters_.push_back(std::move(done));
    if (tokenAsking_)
        return;
    tokenAsking_ = true;
    updateKeyringWait();
    loadToken(this, [this] { tokenAnswered(); });
}

void LeagueModel::reloadOnceKnown()
{
    if (previewing_)
        return;
    if (account_) {
        reload();
        return;
    }
    pageWaitsForAccount_ = true;
    askKeyring();
}

void LeagueModel::tokenAnswered()
{
    tokenAsking_ = false;
    updateKeyringWait();
    if (!account_ && tokenLoaded() && readToken())
        setAccount(readAccountFile());
    // Without a token (or without an answer) what was queued meanwhile waits in the outbox, as
    // every queued session does, until a token is there.
    const bool queued = tokenSettled() && std::exchange(queuedWhileLoading_, false);
    // The page that waited for the account loads its leagues (the reload sends what waits first).
    const bool load = account_ && readToken() && std::exchange(pageWaitsForAccount_, false);
    std::vector<Done> waiters = std::exchange(tokenWaiters_, {});
    // A keyring that did not answer in time may be waiting for the user to unlock it: while the
    // page or a queued session waits for the account, it is asked again a little later, so that
    // its answer arrives without another page show or upload pass.
    if (!tokenLoaded() && tokenFailure() == SecretTimedOut && (pageWaitsForAccount_ || queuedWhileLoading_) &&
        !(keyringRetry_ && keyringRetry_->isActive())) {
        QPointer<LeagueModel> self(this);
        keyringRetry_ = scheduler().start(std::chrono::seconds(kKeyringRetrySeconds), false, [self] {
            if (self)
                QMetaObject::invokeMethod(self, [self] { self->askKeyring(); }, Qt::QueuedConnection);
        });
    }
    if (std::exchange(passWaitsForAccount_, false))
        sendPass();
    if (load) {
        appLog(QStringLiteral("league: the account is known; the leagues page loads its leagues"));
        reload();
    } else if (account_ && queued) {
        flushThenRefresh();
    }
    for (Done& waiter : waiters)
        waiter();
}

void LeagueModel::updateKeyringWait()
{
    std::optional<QString> text;
    if (!previewing_ && !tokenLoaded()) {
        // A keyring that is not there at all is told apart from one that is slow to answer.
        const int failure = tokenFailure();
        const bool missing =
            failure == SecretNoKeyring || failure == SecretNotImplemented || failure == SecretOtherError;
        text = QLatin1String(missing ? kNoKeyringMessage : kKeyringWaitMessage);
    }
    std::optional<QString> replace;
    if (!previewing_ && tokenLoaded() && !readToken())
        if (const std::optional<LeagueAccount> stored = readAccountFile())
            replace = QString::fromUtf8(kReplaceAccountMessage).arg(stored->name);
    if (keyringWait_ == text && replaceWarning_ == replace)
        return;
    keyringWait_ = text;
    replaceWarning_ = replace;
    emit keyringWaitChanged();
}

} // namespace mivo
