#pragma once

#include "support/fakecloudservice.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace mivo::test {

// The companion phone app, as far as the shared cloud records go: it reads and writes the
// "mac", "phone", "state" and "league" records (type "MivoState") and reads the "MivoSession"
// summaries in the zone "Mivo", straight in the fake service's store, as its own saves would.
class FakePhone final {
public:
    explicit FakePhone(FakeCloudService& service) : service_(service) {}

    // One state record as the phone reads it.
    struct State {
        bool exists = false;
        bool active = false;
        QString sessionID;
        QDateTime startedAt;
        QString startedBy;
        QDateTime endedAt;
        QString endedBy;
        QString emergencyMonth;
        qint64 emergencyUsed = 0;
        QString changedBy;
    };

    State read(const QString& name) const;
    void write(const QString& name, const State& state);

    // Starts a session on the phone for everywhere: its own record and the computer's.
    void startEverywhere(const QString& id, const QDateTime& startedAt);
    // Starts a session on the phone only.
    void startOwn(const QString& id, const QDateTime& startedAt);
    // Ends the computer's session from the phone ("emergency" marks an emergency end), and its own.
    void endEverywhere(const QDateTime& at, const QString& endedBy = QStringLiteral("other"));
    // Counts one emergency end of the phone in the shared count of the month (month key of `at`).
    void useEmergencyEnd(const QDateTime& at);
    // Shares a league account, or clears the link.
    void shareLeague(const QString& token, const QString& userID, const QString& name);
    void clearLeague();
    // The computer's session summaries, by record name.
    QList<CloudRecord> summaries() const;

    static QString monthKey(const QDateTime& date);

private:
    FakeCloudService& service_;
};

} // namespace mivo::test
