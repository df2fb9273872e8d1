#include "leagues/leaguemodel.h"

#include "core/applog.h"
#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueoutbox.h"
#include "platform/clock.h"
#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QPointer>

namespace mivo {

namespace {

const char kAccountGoneMessage[] =
    "Your League account isn't on the server any more. Start or join a league to set it up again.";

QJsonObject nameBody(const QString& key, const QString& value)
{
    return QJsonObject{{key, value}};
}

} // namespace

LeagueModel::LeagueModel(QObject* parent) : LeagueModel(false, parent) {}

LeagueModel::LeagueModel(bool previewing, QObject* parent) : QObject(parent), previewing_(previewing)
{
    if (previewing_)
        return;
    // The account counts only when the token exists too; without one the file is not even read.
    if (tokenSettled()) {
        if (readToken())
            account_ = readAccountFile();
        return;
    }
    // The keyring may take a while (it may ask the user to unlock it): it is read off the main
    // thread, and the account comes once the token is known. Until then upload passes wait, and
    // sessions that end meanwhile are queued (see recordSession).
    askKeyring();
}

LeagueModel::~LeagueModel() = default;

LeagueModel& LeagueModel::shared()
{
    // Kept for the life of the process; owned by the application object when there is one.
    static QPointer<LeagueModel> instance;
    if (!instance)
        instance = new LeagueModel(QCoreApplication::instance());
    return *instance;
}

// Fields.

void LeagueModel::setAccount(const std::optional<LeagueAccount>& account)
{
    if (account_ == account)
        return;
    account_ = account;
    emit accountChanged();
}

void LeagueModel::setLeagues(const QList<LeagueSummary>& leagues)
{
    if (leagues_ == leagues)
        return;
    leagues_ = leagues;
    emit leaguesChanged();
}

void LeagueModel::setSelected(const std::optional<QString>& id)
{
    if (selected_ == id)
        return;
    selected_ = id;
    emit selectedChanged();
}

void LeagueModel::setStandings(const std::optional<LeagueStandings>& standings)
{
    if (standings_ == standings)
        return;
    standings_ = standings;
    emit standingsChanged();
}

void LeagueModel::setBusy(bool busy)
{
    if (busy_ == busy)
        return;
    busy_ = busy;
    emit busyChanged();
}

void LeagueModel::setError(const std::optional<QString>& error)
{
    if (error_ == error)
        return;
    error_ = error;
    emit errorChanged();
}

void LeagueModel::clearError()
{
    setError(std::nullopt);
}

void LeagueModel::setPendingCode(const std::optional<QString>& code)
{
    if (pendingCode_ == code)
        return;
    pendingCode_ = code;
    emit pendingCodeChanged();
}

void LeagueModel::setLastLoaded(const std::optional<QDateTime>& when)
{
    if (lastLoaded_ == when)
        return;
    lastLoaded_ = when;
    emit lastLoadedChanged();
}

void LeagueModel::setPreviewState(const std::optional<LeagueAccount>& account,
                                  const QList<LeagueSummary>& leagues,
                                  const std::optional<QString>& selected,
                                  const std::optional<LeagueStandings>& standings,
                                  const std::optional<QDateTime>& lastLoaded)
{
    setAccount(account);
    setLeagues(leagues);
    setSelected(selected);
    setStandings(standings);
    setLastLoaded(lastLoaded);
}

QVariant LeagueModel::accountValue() const
{
    return account_ ? QVariant(account_->toJson().toVariantMap()) : QVariant();
}

QVariantList LeagueModel::leaguesValue() const
{
    QVariantList list;
    for (const LeagueSummary& league : leagues_)
        list.append(league.toJson().toVariantMap());
    return list;
}

QVariant LeagueModel::selectedValue() const
{
    return selected_ ? QVariant(*selected_) : QVariant();
}

void LeagueModel::setSelectedValue(const QVariant& value)
{
    setSelected(value.isValid() && !value.isNull() ? std::optional<QString>(value.toString())
                                                   : std::nullopt);
}

QVariant LeagueModel::standingsValue() const
{
    return standings_ ? QVariant(standings_->toJson().toVariantMap()) : QVariant();
}

void LeagueModel::setStandingsValue(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        setStandings(std::nullopt);
        return;
    }
    // Anything else must be standings in their JSON form; other values are ignored.
    if (auto standings = LeagueStandings::fromJson(QJsonValue::fromVariant(value)))
        setStandings(std::move(*standings));
}

QVariant LeagueModel::errorValue() const
{
    return error_ ? QVariant(*error_) : QVariant();
}

QVariant LeagueModel::pendingCodeValue() const
{
    return pendingCode_ ? QVariant(*pendingCode_) : QVariant();
}

void LeagueModel::setPendingCodeValue(const QVariant& value)
{
    setPendingCode(value.isValid() && !value.isNull() ? std::optional<QString>(value.toString())
                                                      : std::nullopt);
}

// Public operations.

template <typename T>
void LeagueModel::authorized(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                             std::function<std::optional<T>(const QByteArray&)> read,
                             std::function<void(const std::optional<LeagueError>&, const T&)> completion,
                             qint64 maxBytes)
{
    const std::optional<QString> sent = readToken();
    LeagueAPI::request<T>(
        method, path, body, sent, this, std::move(read),
        [this, sent, completion = std::move(completion)](const std::optional<LeagueError>& failure,
                                                         const T& value) {
            const bool current = sent && tokenLoaded() && readToken() == sent;
            if (!failure || !failure->isFailureWithStatus(401) || current) {
                completion(failure, value);
                return;
            }
            appLog(QStringLiteral("league: a request sent %1 was refused; nothing on this computer is forgotten")
                       .arg(sent ? QStringLiteral("with a token replaced since") : QStringLiteral("without the token")));
            completion(LeagueError::failure(tokenLoaded() ? failure->message
                                                          : keyringWait_.value_or(QLatin1String(kKeyringWaitMessage)),
                                            0),
                       value);
        },
        maxBytes);
}

void LeagueModel::runAction(std::function<void(Result)> inner, Done done)
{
    const quint64 action = ++actions_;
    setBusy(true);
    setError(std::nullopt);
    inner([this, action, done = std::move(done)](const std::optional<LeagueError>& failure) {
        if (failure) {
            errorAction_ = action;
            // Only the refusal of the token that is current reaches here with its 401 (see
            // authorized): the account is gone from the server.
            if (failure->isFailureWithStatus(401) && account_) {
                clearLocal();
                setError(QLatin1String(kAccountGoneMessage));
            } else {
                setError(failure->description());
            }
        } else if (errorAction_ < action) {
            // The error of an operation that began before this one, which has now succeeded
            // (a reload that failed while a join ran): it no longer holds.
            setError(std::nullopt);
        }
        setBusy(false);
        if (done)
            done();
    });
}

void LeagueModel::reload(Done done)
{
    runAction(
        [this](Result result) {
            flushOutbox([this, result = std::move(result)] { refresh(result); });
        },
        std::move(done));
}

void LeagueModel::reloadStandings(Done done)
{
    runAction([this](Result result) { refresh(std::move(result)); }, std::move(done));
}

void LeagueModel::startLeague(const QString& name, const QString& league, Done done, bool replacing)
{
    runAction([this, name, league, replacing](
                  Result result) { createLeague(name, league, replacing, std::move(result)); },
              std::move(done));
}

void LeagueModel::join(const QVariant& name, const QString& code)
{
    join(name.isValid() && !name.isNull() ? std::optional<QString>(name.toString()) : std::nullopt,
         code, Done{});
}

void LeagueModel::join(const std::optional<QString>& name, const QString& code, Done done, bool replacing)
{
    runAction([this, name, code, replacing](Result result) { joinLeague(name, code, replacing, std::move(result)); },
              std::move(done));
}

void LeagueModel::rename(const QString& name, Done done)
{
    runAction([this, name](Result result) { renameAccount(name, std::move(result)); }, std::move(done));
}

void LeagueModel::leave(const QString& id, Done done)
{
    runAction([this, id](Result result) { leaveLeague(id, std::move(result)); }, std::move(done));
}

void LeagueModel::eraseAccount(Done done)
{
    runAction([this](Result result) { deleteAccount(std::move(result)); }, std::move(done));
}

// Inner operations.

void LeagueModel::ensureAccount(const QString& name, bool replacing, Result done)
{
    if (account_ && readToken()) {
        done(std::nullopt);
        return;
    }
    // A new account's token replaces the one in the keyring: only when the keyring has said that
    // there is none may an account be made (a token it had not told of yet would be lost, and with
    // it the account).
    askKeyring([this, name, replacing, done = std::move(done)]() mutable {
        if (!tokenLoaded()) {
            done(LeagueError::failure(keyringWait_.value_or(QLatin1String(kKeyringWaitMessage)), 0));
            return;
        }
        if (account_ && readToken()) {
            done(std::nullopt);
            return;
        }
        // The account file names an account whose token the keyring did not give: a new account
        // takes its place only when the user chose that, having been told what it costs.
        if (replaceWarning_ && !replacing) {
            done(LeagueError::failure(*replaceWarning_, 0));
            return;
        }
        if (replaceWarning_)
            appLog(QStringLiteral("league: the user chose to replace the account on this computer whose token "
                                  "the keyring doesn't hold"));
        createAccount(name, std::move(done));
    });
}

void LeagueModel::createAccount(const QString& name, Result done)
{
    // The token of a new account lives only in the keyring: without one answering, an account
    // made now could not be used (and every try would make another).
    checkKeyring(this, [this, name, done = std::move(done)](bool answers) mutable {
        if (!answers) {
            done(LeagueError::failure(QLatin1String(kNoKeyringMessage), 0));
            return;
        }
        LeagueAPI::request<LeagueCreated>(
            QStringLiteral("POST"), QStringLiteral("users"), nameBody(QStringLiteral("name"), name),
            std::nullopt, this, LeagueAPI::readCreated,
            [this, done = std::move(done)](const std::optional<LeagueError>& failure,
                                           const LeagueCreated& created) {
                if (failure) {
                    done(failure);
                    return;
                }
                QPointer<LeagueModel> self(this);
                saveToken(created.token, [self, created, done](bool saved) {
                    if (!self)
                        return;
                    self->updateKeyringWait();
                    if (!saved) {
                        done(LeagueError::failure(QLatin1String(kNoKeyringMessage), 0));
                        return;
                    }
                    const LeagueAccount account{created.id, created.name};
                    saveAccount(account);
                    self->setAccount(account);
                    appLog(QStringLiteral("league: account created"));
                    queueEarlierSessionsThisWeek();
                    done(std::nullopt);
                });
            });
    });
}

void LeagueModel::createLeague(const QString& name, const QString& league, bool replacing, Result done)
{
    ensureAccount(name, replacing, [this, league, done = std::move(done)](const std::optional<LeagueError>& failure) {
        if (failure) {
            done(failure);
            return;
        }
        authorized<LeagueSummary>(
            QStringLiteral("POST"), QStringLiteral("leagues"), nameBody(QStringLiteral("name"), league),
            LeagueAPI::readSummary,
            [this, done](const std::optional<LeagueError>& failure, const LeagueSummary& created) {
                if (failure) {
                    done(failure);
                    return;
                }
                appLog(QStringLiteral("league: created ") + created.id);
                setSelected(created.id);
                flushOutbox([this, done] {
                    refresh([done](const std::optional<LeagueError>&) { done(std::nullopt); });
                });
            });
    });
}

void LeagueModel::joinLeague(const std::optional<QString>& name, const QString& code, bool replacing,
                             Result done)
{
    auto send = [this, code, done](const std::optional<LeagueError>& failure) {
        if (failure) {
            done(failure);
            return;
        }
        authorized<LeagueSummary>(
            QStringLiteral("POST"), QStringLiteral("join"), nameBody(QStringLiteral("code"), code),
            LeagueAPI::readSummary,
            [this, done](const std::optional<LeagueError>& failure, const LeagueSummary& joined) {
                if (failure) {
                    done(failure);
                    return;
                }
                appLog(QStringLiteral("league: joined ") + joined.id);
                setPendingCode(std::nullopt);
                setSelected(joined.id);
                flushOutbox([this, done] {
                    refresh([done](const std::optional<LeagueError>&) { done(std::nullopt); });
                });
            });
    };
    if (name)
        ensureAccount(*name, replacing, std::move(send));
    else
        send(std::nullopt);
}

void LeagueModel::renameAccount(const QString& name, Result done)
{
    const std::optional<QString> sent = readToken();
    authorized<LeagueAccount>(
        QStringLiteral("PATCH"), QStringLiteral("me"), nameBody(QStringLiteral("name"), name),
        LeagueAPI::readAccount,
        [this, sent, done = std::move(done)](const std::optional<LeagueError>& failure,
                                             const LeagueAccount& account) {
            if (failure) {
                done(failure);
                return;
            }
            // The reply names the account of the token it carried: when that token is no longer
            // this computer's (the account was replaced or forgotten meanwhile), the account shown
            // and stored stays as it is now.
            if (sent && tokenLoaded() && readToken() == sent) {
                setAccount(account);
                saveAccount(account);
            } else {
                appLog(QStringLiteral("league: a rename was answered for an account no longer on this computer; "
                                      "nothing is stored"));
            }
            refresh(done);
        });
}

void LeagueModel::refresh(Result done)
{
    // The leagues and standings of the token a request carried are shown only while that token is
    // still this computer's: a reply that lands after the account was replaced or forgotten is not.
    const std::optional<QString> sent = readToken();
    auto stale = [sent] { return !(sent && tokenLoaded() && readToken() == sent); };
    authorized<QList<LeagueSummary>>(
        QStringLiteral("GET"), QStringLiteral("leagues"), std::nullopt, LeagueAPI::readLeagueList,
        [this, stale, done = std::move(done)](const std::optional<LeagueError>& failure,
                                              const QList<LeagueSummary>& leagues) {
            if (failure) {
                done(failure);
                return;
            }
            if (stale()) {
                appLog(QStringLiteral("league: a league list was answered for an account no longer on this "
                                      "computer; it isn't shown"));
                done(std::nullopt);
                return;
            }
            setLeagues(leagues);
            const bool stillThere =
                selected_ && std::any_of(leagues.begin(), leagues.end(), [&](const LeagueSummary& l) {
                    return l.id == *selected_;
                });
            if (!stillThere)
                setSelected(leagues.isEmpty() ? std::nullopt : std::optional<QString>(leagues.first().id));
            if (!selected_) {
                setStandings(std::nullopt);
                setLastLoaded(now());
                done(std::nullopt);
                return;
            }
            const QDateTime time = now();
            const QString path = QStringLiteral("leagues/") + *selected_ + QStringLiteral("?week=") +
                                 dayKey(weekStart(time)) + QStringLiteral("&today=") + dayKey(time);
            authorized<std::optional<LeagueStandings>>(
                QStringLiteral("GET"), path, std::nullopt, LeagueAPI::readStandings,
                [this, stale, done](const std::optional<LeagueError>& failure,
                                    const std::optional<LeagueStandings>& standings) {
                    if (failure) {
                        done(failure);
                        return;
                    }
                    if (stale()) {
                        done(std::nullopt);
                        return;
                    }
                    setStandings(standings);
                    setLastLoaded(now());
                    done(std::nullopt);
                });
        },
        LeagueAPI::kMaxLeagueListBytes);
}

void LeagueModel::leaveLeague(const QString& id, Result done)
{
    authorized<LeagueAPI::Empty>(
        QStringLiteral("POST"), QStringLiteral("leagues/") + id + QStringLiteral("/leave"),
        QJsonObject{}, LeagueAPI::readEmpty,
        [this, id, done = std::move(done)](const std::optional<LeagueError>& failure,
                                           const LeagueAPI::Empty&) {
            if (failure) {
                done(failure);
                return;
            }
            appLog(QStringLiteral("league: left ") + id);
            if (selected_ == id)
                setSelected(std::nullopt);
            refresh(done);
        });
}

void LeagueModel::deleteAccount(Result done)
{
    authorized<LeagueAPI::Empty>(
        QStringLiteral("DELETE"), QStringLiteral("me"), std::nullopt, LeagueAPI::readEmpty,
        [this, done = std::move(done)](const std::optional<LeagueError>& failure,
                                       const LeagueAPI::Empty&) {
            if (failure && !failure->isFailureWithStatus(401)) {
                done(failure);
                return;
            }
            appLog(QStringLiteral("league: account deleted"));
            clearLocal();
            done(std::nullopt);
        });
}

// Other operations.

void LeagueModel::clearLocal()
{
    saveToken(std::nullopt);
    saveAccount(std::nullopt);
    saveOutbox({});
    // A running upload pass sends nothing more and writes nothing back.
    ++outboxGeneration_;
    setAccount(std::nullopt);
    setLeagues({});
    setStandings(std::nullopt);
    setSelected(std::nullopt);
    updateKeyringWait();
}

void LeagueModel::adoptAccount(const LeagueAccount& account)
{
    setAccount(account);
    updateKeyringWait();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (account_ && !previewing_)
                reload();
        },
        Qt::QueuedConnection);
}

void LeagueModel::flushThenRefresh(Done done)
{
    flushOutbox([this, done = std::move(done)] {
        if (!lastLoaded_) {
            if (done)
                done();
            return;
        }
        refresh([done](const std::optional<LeagueError>&) {
            if (done)
                done();
        });
    });
}

} // namespace mivo
