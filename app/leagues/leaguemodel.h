#pragma once

#include "core/records.h"
#include "leagues/leagueapi.h"
#include "leagues/leaguerecords.h"
#include "platform/scheduler.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mivo {

// The user's league state: the account, the user's leagues, the selected league and its standings
// for this week, the busy flag and error text the league pages show, and an invite code waiting
// to be joined. It sends every league request through LeagueAPI, keeps the token and the account
// file through the account storage, and owns the upload outbox of finished sessions.
//
// Main thread only. The public operations (reload, reloadStandings, startLeague, join, rename,
// leave, eraseAccount) never fail: they report through `busy` and `error`. C++ callers may pass a
// completion that runs when the operation has ended; views call the same names without one.
// What the pages show when an account is needed and no keyring answers to keep its token.
inline constexpr char kNoKeyringMessage[] =
    "Leagues keep your sign-in in your desktop's keyring, and none is answering. Install GNOME Keyring "
    "(the gnome-keyring package) or turn on KWallet's Secret Service, make sure it is unlocked, then "
    "try again.";

// What the pages show in place of the intro while the keyring has not said whether this computer
// holds a league token (it is being asked, or it did not answer in time).
inline constexpr char kKeyringWaitMessage[] =
    "Your desktop's keyring hasn't answered yet, so Mivo can't tell whether you have a League account "
    "on this computer. Unlock the keyring if it asks; Mivo asks it again each time this page opens.";

// What the intro says while "league-account.json" holds an account whose token the keyring said it
// does not have (%1: the account's name): starting or joining a league would make a new account in
// its place.
inline constexpr char kReplaceAccountMessage[] =
    "Your desktop's keyring doesn't hold the sign-in of the League account on this computer (%1). "
    "Starting or joining a league makes a new account in its place: %1's leagues and standings can't "
    "be reached from this computer any more. If the keyring is locked, unlock it first.";

class LeagueModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The league model is made in C++")
    // The account as {id, name}, or null.
    Q_PROPERTY(QVariant account READ accountValue NOTIFY accountChanged)
    // The user's leagues as a list of {id, name, code, members}.
    Q_PROPERTY(QVariantList leagues READ leaguesValue NOTIFY leaguesChanged)
    // The selected league's id, or null. Views set it (with standings cleared) before
    // reloadStandings().
    Q_PROPERTY(QVariant selected READ selectedValue WRITE setSelectedValue NOTIFY selectedChanged)
    // The standings in their JSON form (snake-case keys), or null. The league picker clears them
    // (sets null) before reloadStandings().
    Q_PROPERTY(QVariant standings READ standingsValue WRITE setStandingsValue NOTIFY standingsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    // The text of the last failed operation, or null.
    Q_PROPERTY(QVariant error READ errorValue NOTIFY errorChanged)
    // An invite code waiting to be joined, or null.
    Q_PROPERTY(QVariant pendingCode READ pendingCodeValue WRITE setPendingCodeValue NOTIFY pendingCodeChanged)
    // When a refresh last finished its work, or an invalid date.
    Q_PROPERTY(QDateTime lastLoaded READ lastLoadedValue NOTIFY lastLoadedChanged)
    Q_PROPERTY(bool previewing READ previewing CONSTANT)
    // While the keyring has not said whether there is a token (no account can be shown or made
    // then): the text the pages show in place of the intro; else null.
    Q_PROPERTY(QVariant keyringWait READ keyringWaitValue NOTIFY keyringWaitChanged)
    // While "league-account.json" holds an account whose token the keyring said it does not have:
    // the text that says what starting or joining a league replaces; else null.
    Q_PROPERTY(QVariant replaceWarning READ replaceWarningValue NOTIFY keyringWaitChanged)

public:
    using Done = std::function<void()>;

    // Starts without an account unless both the keyring token and "league-account.json" exist; the
    // account comes once the keyring has answered with its token.
    explicit LeagueModel(QObject* parent = nullptr);
    // A model that never contacts the league service (sample data for snapshots).
    LeagueModel(bool previewing, QObject* parent);
    ~LeagueModel() override;

    // The one instance of the process, made on first use.
    static LeagueModel& shared();
    // A new preview model with the sample data (see leaguepreview.h), owned by `parent` or the
    // caller; it reads and writes nothing and never contacts the service.
    static LeagueModel* previewModel(bool withLeague, const std::optional<QString>& pendingCode,
                                     QObject* parent = nullptr);

    const std::optional<LeagueAccount>& account() const { return account_; }
    const QList<LeagueSummary>& leagues() const { return leagues_; }
    const std::optional<QString>& selected() const { return selected_; }
    void setSelected(const std::optional<QString>& id);
    const std::optional<LeagueStandings>& standings() const { return standings_; }
    void setStandings(const std::optional<LeagueStandings>& standings);
    bool busy() const { return busy_; }
    const std::optional<QString>& error() const { return error_; }
    const std::optional<QString>& pendingCode() const { return pendingCode_; }
    void setPendingCode(const std::optional<QString>& code);
    const std::optional<QDateTime>& lastLoaded() const { return lastLoaded_; }
    bool previewing() const { return previewing_; }
    const std::optional<QString>& keyringWait() const { return keyringWait_; }
    const std::optional<QString>& replaceWarning() const { return replaceWarning_; }

    // Public operations.
    Q_INVOKABLE void reload() { reload(Done{}); }
    void reload(Done done);
    Q_INVOKABLE void reloadStandings() { reloadStandings(Done{}); }
    void reloadStandings(Done done);
    Q_INVOKABLE void startLeague(const QString& name, const QString& league)
    {
        startLeague(name, league, Done{});
    }
    // While "league-account.json" holds an account whose token the keyring does not give, no
    // account is made in its place unless `replacing` (the user chose to, told what is lost): the
    // operation fails with replaceWarning.
    void startLeague(const QString& name, const QString& league, Done done, bool replacing = false);
    // A null or undefined name joins without making an account.
    Q_INVOKABLE void join(const QVariant& name, const QString& code);
    void join(const std::optional<QString>& name, const QString& code, Done done, bool replacing = false);
    Q_INVOKABLE void rename(const QString& name) { rename(name, Done{}); }
    void rename(const QString& name, Done done);
    Q_INVOKABLE void leave(const QString& id) { leave(id, Done{}); }
    void leave(const QString& id, Done done);
    Q_INVOKABLE void eraseAccount() { eraseAccount(Done{}); }
    void eraseAccount(Done done);

    // Forgets the account, token, outbox and league state on this computer.
    void clearLocal();
    // Forgets the error text of an earlier operation (the leagues page, when it shows again).
    void clearError();
    // Asks the keyring for the token again unless its answer is known (one ask at a time; the
    // leagues page, when it shows); `done` runs on the main thread once the ask has ended. A token
    // the keyring gives brings the stored account.
    void askKeyring(Done done = {});
    // The leagues page appeared while the account is not known: the keyring is asked again, and
    // when its answer brings the account, the leagues load (a reload).
    void reloadOnceKnown();
    // Takes an account that was stored by the phone sync, and reloads (unless previewing).
    void adoptAccount(const LeagueAccount& account);
    // One upload pass, then a refresh when standings were loaded before in this run.
    void flushThenRefresh(Done done = {});

    // The outbox.
    // Queues a finished, non-test session while an account exists, and starts an upload. While
    // the keyring has not answered with the token (at launch, or a keyring that did not answer in
    // time), a session is queued when the account file exists and sent once the token is known.
    void recordSession(const SessionRecord& record, const QDateTime& endedAt, const QString& reason);
    // Starts the upload timer (every 1800 s) once, and one upload now.
    void startTimer();
    // One upload pass, at most one at a time; `done` runs after a pass that began after this call.
    void flushOutbox(Done done = {});

    // Sample data for the preview model.
    void setPreviewState(const std::optional<LeagueAccount>& account, const QList<LeagueSummary>& leagues,
                         const std::optional<QString>& selected,
                         const std::optional<LeagueStandings>& standings,
                         const std::optional<QDateTime>& lastLoaded);

    static constexpr int kUploadIntervalSeconds = 1800;
    // After a read that the keyring did not answer in time (it may wait for the user to unlock it),
    // while the leagues page or a queued session waits for the account, the keyring is asked again
    // this long after; one ask at a time, each waiting up to the keyring's own limit.
    static constexpr int kKeyringRetrySeconds = 15;

signals:
    void accountChanged();
    void leaguesChanged();
    void selectedChanged();
    void standingsChanged();
    void busyChanged();
    void errorChanged();
    void pendingCodeChanged();
    void lastLoadedChanged();
    void keyringWaitChanged();

private:
    using Result = std::function<void(const std::optional<LeagueError>&)>;

    void runAction(std::function<void(Result)> inner, Done done);
    // Sends a request of the account with the token as it is now. A refusal (401) of a request that
    // did not carry the token that is current when its reply arrives (it went without one while the
    // keyring had not answered, or with one replaced since) says nothing about the account: it
    // arrives as a failure without a status, which forgets nothing.
    template <typename T>
    void authorized(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
                    std::function<std::optional<T>(const QByteArray&)> read,
                    std::function<void(const std::optional<LeagueError>&, const T&)> completion,
                    qint64 maxBytes = LeagueAPI::kMaxReplyBytes);
    void ensureAccount(const QString& name, bool replacing, Result done);
    void createAccount(const QString& name, Result done);
    void createLeague(const QString& name, const QString& league, bool replacing, Result done);
    void joinLeague(const std::optional<QString>& name, const QString& code, bool replacing, Result done);
    void renameAccount(const QString& name, Result done);
    void refresh(Result done);
    void leaveLeague(const QString& id, Result done);
    void deleteAccount(Result done);

    void tokenAnswered();
    // Whether the keyring's answer about the token is final: it gave one, or said it has none while
    // there is no account file. "No such item" while the file holds an account is asked again (a
    // keyring that hides a locked item may say so).
    bool tokenSettled() const;
    void updateKeyringWait();
    void startPass(std::vector<Done> waiters);
    void sendPass();
    void sendFrom(QList<LeagueSession> sessions, int index, int handled, QString token, quint64 generation);
    void finishPass(const QList<LeagueSession>& handled, bool write);

    void setAccount(const std::optional<LeagueAccount>& account);
    void setLeagues(const QList<LeagueSummary>& leagues);
    void setBusy(bool busy);
    void setError(const std::optional<QString>& error);
    void setLastLoaded(const std::optional<QDateTime>& when);

    QVariant accountValue() const;
    QVariantList leaguesValue() const;
    QVariant selectedValue() const;
    void setSelectedValue(const QVariant& value);
    QVariant standingsValue() const;
    void setStandingsValue(const QVariant& value);
    QVariant errorValue() const;
    QVariant pendingCodeValue() const;
    void setPendingCodeValue(const QVariant& value);
    QDateTime lastLoadedValue() const { return lastLoaded_.value_or(QDateTime()); }
    QVariant keyringWaitValue() const { return keyringWait_ ? QVariant(*keyringWait_) : QVariant(); }
    QVariant replaceWarningValue() const { return replaceWarning_ ? QVariant(*replaceWarning_) : QVariant(); }

    std::optional<LeagueAccount> account_;
    QList<LeagueSummary> leagues_;
    std::optional<QString> selected_;
    std::optional<LeagueStandings> standings_;
    bool busy_ = false;
    std::optional<QString> error_;
    std::optional<QString> pendingCode_;
    std::optional<QDateTime> lastLoaded_;
    bool previewing_ = false;
    std::optional<QString> keyringWait_;
    std::optional<QString> replaceWarning_;
    std::unique_ptr<TimerHandle> timer_;
    std::unique_ptr<TimerHandle> keyringRetry_;

    // Upload passes: one runs at a time; calls during a pass ask for one more.
    bool passRunning_ = false;
    bool passWanted_ = false;
    std::vector<Done> passWaiters_;
    std::vector<Done> nextPassWaiters_;
    // Public operations started so far, and the one whose failure set `error_`: a later operation
    // that succeeds clears an earlier one's error.
    quint64 actions_ = 0;
    quint64 errorAction_ = 0;
    // Advanced by clearLocal(): a pass of an older generation sends and writes nothing more.
    quint64 outboxGeneration_ = 0;
    // While the keyring is being asked for the token (one ask at a time), and what waits for it:
    // callers, whether sessions were queued while the token was not known, and whether an upload
    // pass waits for the token.
    bool tokenAsking_ = false;
    std::vector<Done> tokenWaiters_;
    bool queuedWhileLoading_ = false;
    bool passWaitsForAccount_ = false;
    // The leagues page waits for the account to load its leagues.
    bool pageWaitsForAccount_ = false;
};

} // namespace mivo
