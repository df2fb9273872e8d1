#pragma once

// The phone sync's test bench: the session controller on its doubles (see the core's bench), the
// cloud database's web service played on 127.0.0.1 and reached through the real web client, the
// phone played by FakePhone, and a poller wired up as the application wires it.

#include "core/sessioncontroller_fixture.h"
#include "phonesync/mivocloud.h"
#include "phonesync/phonesync.h"
#include "platform/clouddatabase.h"
#include "platform/linux/webclouddatabase.h"
#include "support/applogfile.h"
#include "support/fakecloudservice.h"
#include "support/fakephone.h"
#include "support/fakesecretstore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

namespace mivo::test {

class CloudTest : public SessionControllerTest {
protected:
    void SetUp() override
    {
        // Every test starts from an empty data folder and no user defaults.
        QDir data(dataDirectory());
        for (const QString& name : data.entryList(QDir::Files | QDir::Hidden | QDir::System))
            data.remove(name);
        QSettings settings;
        settings.clear();
        settings.sync();
        // Signed in: the sign-in's token is in the keyring.
        secrets.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, service.signIn().toUtf8());
        client = std::make_unique<WebCloudDatabase>(service.clientSettings());
        setCloudDatabase(client.get());
    }

    void TearDown() override
    {
        sync.reset();
        SessionControllerTest::TearDown();
        setCloudDatabase(nullptr);
        client.reset();
        clearAppLog();
    }

    // Runs the event loop until the condition holds (the loopback calls need real I/O).
    static bool waitFor(const std::function<bool()>& condition, int ms = 10000)
    {
        return QTest::qWaitFor(condition, ms);
    }

    // Runs an operation that takes a completion and waits for it.
    static void await(const std::function<void(std::function<void()>)>& operation)
    {
        bool finished = false;
        operation([&finished] { finished = true; });
        ASSERT_TRUE(waitFor([&finished] { return finished; })) << "the operation did not finish";
    }

    // Lets queued tasks and calls in flight finish: nothing in flight and nothing running, twice
    // in a row with the queued work run in between.
    void quiesce()
    {
        QElapsedTimer waited;
        waited.start();
        int quiet = 0;
        while (quiet < 3 && waited.elapsed() < 20000) {
            QCoreApplication::processEvents();
            const bool busy = client->requestsInFlight() > 0 || (sync && (sync->polling || sync->uploading));
            quiet = busy ? 0 : quiet + 1;
            if (busy)
                QTest::qWait(1);  // replies from the loopback service
        }
        ASSERT_GE(quiet, 3) << "the poller did not settle: " << client->requestsInFlight() << " calls in flight";
    }

    // A poller wired to the controller as the application does it.
    PhoneSync& makeSync()
    {
        sync = std::make_unique<PhoneSync>(*controller);
        sync->drawUploadChance = [] { return 1; };
        sync->onPhoneStatus = [this](std::optional<bool> focusing) { phoneStatus.push_back(focusing); };
        sync->adoptAccount = [this](const LeagueAccount& account) { adopted.push_back(account); };
        auto* poller = sync.get();
        controller->onStarted = [this, poller](const SessionRecord& record, bool everywhere) {
            started.emplace_back(record, everywhere);
            if (!record.test)
                QMetaObject::invokeMethod(QCoreApplication::instance(), [poller, record, everywhere] {
                    poller->sessionStarted(record, everywhere);
                }, Qt::QueuedConnection);
        };
        controller->onFinished = [this, poller](const SessionRecord& record, const QDateTime& endedAt,
                                                const QString& reason) {
            finished.push_back({record, endedAt, reason});
            poller->sessionFinished(record, reason);
        };
        controller->onKeyWithoutSession = [this, poller] {
            ++keyWithoutSession;
            poller->queueEnd(QStringLiteral("key"));
        };
        sync->timer = scheduler().start(PhoneSync::pollInterval, true, [poller] { poller->schedulePoll(); });
        return *sync;
    }

    // A launch of the whole thing: controller, poller, first sync.
    PhoneSync& launchWithSync()
    {
        launch();
        makeSync();
        await([this](auto done) { sync->firstSync(done); });
        quiesce();
        return *sync;
    }

    // One tick of the 20 s poll timer, and the work it starts.
    void pollTick()
    {
        time.advance(PhoneSync::pollInterval);
        quiesce();
    }

    static QStringList messages() { return appLogMessages(); }

    FakeSecretStore secrets;
    FakeCloudService service;
    FakePhone phone{service};
    std::unique_ptr<WebCloudDatabase> client;
    std::unique_ptr<PhoneSync> sync;
    std::vector<std::optional<bool>> phoneStatus;
    std::vector<LeagueAccount> adopted;
};

} // namespace mivo::test
