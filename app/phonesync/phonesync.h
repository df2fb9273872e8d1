#pragma once

#include "core/records.h"
#include "leagues/leaguerecords.h"
#include "phonesync/mivocloud.h"
#include "platform/scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mivo {

class SessionController;

// Whether a date lies in the current calendar month (local calendar and time zone).
bool inCurrentMonth(const QDateTime& date);

// Keeps this computer and the companion phone in step through the shared cloud records: writes
// this computer's session starts and ends, follows sessions the phone starts or ends, merges the
// month's emergency-end count, shares finished sessions and the league account, and reports
// whether the phone is focusing. Polled every 20 s by its owner and after each of its own writes.
//
// One per process, main thread only. Operations that wait for the cloud take an optional
// completion, run when they are done; nothing of it runs after the poller is destroyed.
class PhoneSync final {
public:
    using Done = std::function<void()>;

    // How often the owner's timer calls schedulePoll().
    static constexpr std::chrono::milliseconds pollInterval{20000};

    explicit PhoneSync(SessionController& session);
    ~PhoneSync();
    PhoneSync(const PhoneSync&) = delete;
    PhoneSync& operator=(const PhoneSync&) = delete;

    SessionController& session;
    // The owner's poll timer, only held here.
    std::unique_ptr<TimerHandle> timer;
    bool polling = false;
    std::optional<bool> available;
    // The phone's session: true while one runs there, false when none, none when not known.
    std::function<void(std::optional<bool> phoneFocusing)> onPhoneStatus;
    // Whether the cloud account can be used, each time an account check says so and it changes
    // (a check the service could not answer changes nothing).
    std::function<void(bool available)> onAccount;
    bool uploading = false;
    qint64 polls = 0;

    // Makes an account adopted from the phone the league model's own, and reloads it: the shared
    // league model's adoptAccount unless replaced.
    std::function<void(const LeagueAccount& account)> adoptAccount;
    // Draws a whole number from 0 to 44 (the one-in-45 chance of a history upload).
    std::function<int()> drawUploadChance;

    void schedulePoll();
    void firstSync(Done done = {});
    void poll(Done done = {});
    void applyRecords(const MivoState& mac, const MivoState& phone, const MivoState& state, Done done = {});
    void sessionStarted(const SessionRecord& record, bool everywhere, Done done = {});
    void sessionFinished(const SessionRecord& record, const QString& reason);
    void queueEnd(const QString& how);
    // Gives false when a pending end exists and was not written, true otherwise.
    void flushPendingEnd(std::function<void(bool written)> done);
    void uploadHistory(Done done = {});
    void publishEmergencyEnds(Done done = {});
    void syncLeagueAccount(Done done = {});

    // "key", "emergency" or "other" by the beginning of an end reason.
    static QString endClass(const QString& reason);

    // The user defaults this poller keeps.
    static inline const QString pendingEndKey = QStringLiteral("phoneSync.pendingEnd");
    static inline const QString pendingHowKey = QStringLiteral("phoneSync.pendingHow");
    static inline const QString historyUploadedThroughKey = QStringLiteral("phoneSync.historyUploadedThrough");
    static inline const QString leagueSharedUserKey = QStringLiteral("phoneSync.leagueSharedUser");

private:
    // Runs work on the main thread later, unless the poller is gone by then.
    void task(std::function<void()> work);
    // Wraps a completion so that it does nothing once the poller is gone.
    template <typename F>
    auto guarded(F work);
    void flushOnce(std::function<void(bool written)> done);
    void applySessionRules(const MivoState& mac);
    void noteEndedHere(const QString& id);
    // Shares the league account with the iPhone, or takes the iPhone's, once the keyring has said
    // whether there is a league token.
    void shareLeagueAccount(const std::optional<MivoCloud::LeagueLink>& cloud, const std::function<void()>& finish);

    std::shared_ptr<int> alive_;
    std::unique_ptr<QObject> context_;
    // The last account check could not tell whether the account can be used.
    bool accountUnknown_ = false;
    bool flushing_ = false;
    std::vector<std::function<void(bool)>> flushWaiters_;
    // Sessions that ended on this computer lately; a "mac" record that still shows one of them
    // running is not started again.
    QStringList endedHere_;
};

} // namespace mivo
