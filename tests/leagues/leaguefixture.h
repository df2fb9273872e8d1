#pragma once

#include "support/applogfile.h"
#include "support/fakeleagueservice.h"
#include "support/fakesecretstore.h"
#include "support/faketime.h"

#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueapi.h"
#include "leagues/leaguemodel.h"
#include "leagues/leagueoutbox.h"
#include "platform/datadirectory.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {

// A league test: an empty data folder, a keyring in memory, the settable clock (Wednesday
// 11 March 2026, 10:00 local time), and the league service on 127.0.0.1 that the client talks to.
class LeagueTest : public ::testing::Test {
public:
    LeagueTest() : time(QDateTime(QDate(2026, 3, 11), QTime(10, 0), Qt::LocalTime)) {}

protected:
    void SetUp() override
    {
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        clearAppLog();
        ASSERT_TRUE(LeagueAPI::setApiBaseURL(service.baseUrl()));
    }
    void TearDown() override
    {
        LeagueAPI::setApiBaseURL({});
        clearAppLog();
    }

    // Waits (serving the event loop) until the condition holds.
    static bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000)
    {
        return QTest::qWaitFor(condition, milliseconds);
    }

    // Runs one operation that takes a completion and waits for it.
    static void run(const std::function<void(LeagueModel::Done)>& operation)
    {
        bool done = false;
        operation([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }

    // Stores an account made directly in the service, as a finished sign-up would have.
    LeagueAccount signUp(const QString& name)
    {
        QString id;
        const QString token = service.createUser(name, &id);
        saveToken(token);
        const LeagueAccount account{id, name};
        saveAccount(account);
        return account;
    }

public:
    static SessionRecord record(const QString& id, const QDateTime& start, double activeSeconds,
                                QMap<QString, double> hours = {}, bool test = false)
    {
        SessionRecord r;
        r.id = id;
        r.startedAt = start;
        r.endsAt = start.addDays(365);
        r.test = test;
        r.activeSeconds = activeSeconds;
        r.activeByHour = std::move(hours);
        return r;
    }

protected:
    static QString outboxPath() { return dataFilePath(QStringLiteral("league-outbox.json")); }
    static QString accountPath() { return dataFilePath(QStringLiteral("league-account.json")); }
    static QStringList outboxIds()
    {
        QStringList ids;
        for (const LeagueSession& session : readOutbox())
            ids.append(session.id);
        return ids;
    }
    static void writeFile(const QString& path, const QByteArray& data)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(data);
    }

    FakeTime time;
    FakeSecretStore keyring;
    FakeLeagueService service;
};

} // namespace mivo::test
