#pragma once

#include "platform/clouddatabase.h"
#include "platform/linux/webclouddatabase.h"

#include <QtHttpServer/QAbstractHttpServer>
#include <QtHttpServer/QHttpServerResponder>

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

namespace mivo::test {

// The cloud database's web service, played on 127.0.0.1 for the tests, as its public reference
// describes it (not as our client uses it): the private database of one container with zones of
// records carrying change tags; the users/current, records/lookup, records/modify and
// zones/modify calls; its own JSON encoding of records; the web sign-in token good for one round
// trip (each reply hands out the next one; an old one is refused with AUTHENTICATION_REQUIRED and
// a sign-in address); "atomic" true unless the request says otherwise in a custom zone; at most
// 200 operations per request; "retryAfter" on throttling; and switchable faults. The test's own
// thread serves it.
class FakeCloudService final : public QAbstractHttpServer {
public:
    static inline const QString apiToken = QStringLiteral("api-token/with+special=chars");
    static inline const QString container = QStringLiteral("iCloud.com.dorvanest.mivo");
    // The container's sign-in callback, as set in the service's console.
    static inline const QString signInCallback = QStringLiteral("mivo://cloud-signin");

    FakeCloudService();
    ~FakeCloudService() override;

    QUrl url() const;
    // Settings of the application's web client pointed at this service: its API token, the
    // sign-in token kept in the process's secret store.
    WebCloudDatabase::Settings clientSettings() const;

    // ---- The user's web sign-in.
    // Signs the user in as the sign-in page would: a fresh token, the only one accepted from now.
    QString signIn();
    // The token the next request must carry; empty when signed out.
    QString currentToken() const { return token_; }
    // Where the next token goes in a reply: the "X-Apple-CloudKit-Web-Auth-Token" header, or the
    // reply's "ckWebAuthToken" key.
    bool tokenInHeader = true;
    // Requests that came with a token that was not the current one.
    int refusedTokens = 0;
    // The sign-in page's address, handed out with AUTHENTICATION_REQUIRED.
    QUrl signInPage() const;

    // ---- The stored data (the phone and the tests change it directly, as another device would).
    bool zoneExists(const QString& zone) const { return zones_.contains(zone); }
    void createZone(const QString& zone);
    void dropZone(const QString& zone);
    std::optional<CloudRecord> record(const QString& zone, const QString& name) const;
    // Stores a record as another writer's successful save would: new change tag, zone created.
    void putRecord(const QString& zone, const CloudRecord& record);
    QList<CloudRecord> records(const QString& zone, const QString& type) const;

    // ---- Faults.
    // False: the user's session ended on the server; every token is refused.
    bool signedIn = true;
    // Every call is answered with this HTTP status and an INTERNAL_ERROR body while not 0.
    int failEveryCall = 0;
    // The next n calls are answered with HTTP 500.
    int failNextCalls = 0;
    // The next n calls are answered with this raw body and status 200 (not JSON, wrong shape).
    int rawNextCalls = 0;
    QByteArray rawBody;
    // While true, calls are held unanswered until releaseHeld() (a slow service).
    bool holdCalls = false;
    void releaseHeld();
    int heldCalls() const { return static_cast<int>(held_.size()); }
    // The next n saves of the named record are answered CONFLICT, as if another device saved it
    // just before (its change tag moves on; the reply carries the server's record).
    QMap<QString, int> conflictsFor;
    // Saves and lookups of the named record fail with this server error code (per record).
    QMap<QString, QString> recordErrorFor;
    // Drop the zone again right before each of the next n calls (it keeps going missing).
    int dropZoneBeforeCalls = 0;
    // The most operations one modify request may carry.
    int maxOperations = 200;
    // Every record operation of records/modify fails with this per-record code (e.g. a full
    // quota) while reads keep working; empty: off.
    QString failSavesWith;
    // records/modify replies leave out the results of the records (a reply of nothing).
    bool dropSaveResults = false;
    // The next call is answered with this documented error: HTTP status and serverErrorCode, the
    // "reason" below; 0: off.
    int failNextStatus = 0;
    QString failNextCode;
    static inline const QString failReason = QStringLiteral("query ckWebAuthToken=secret-reason-text");
    // The next n calls are throttled: HTTP 429, THROTTLED, with this "retryAfter" (none when 0).
    int throttleNextCalls = 0;
    int retryAfterSeconds = 30;
    // The next n calls find the service unavailable: HTTP 503, TRY_AGAIN_LATER, with the same
    // "retryAfter".
    int unavailableNextCalls = 0;

    // ---- What was asked.
    struct Call {
        QString operation;  // "users/current", "records/lookup", "records/modify", "zones/modify"
        QJsonObject body;
        bool withToken = false;
    };
    std::vector<Call> calls;
    int callCount(const QString& operation) const;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Stored {
        QString type;
        quint64 tag = 0;
        QJsonObject fields;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
        QByteArray nextToken;
    };
    Answer answer(const QString& database, const QString& operation, const QJsonObject& body);
    Answer lookup(const QJsonObject& body);
    Answer modify(const QJsonObject& body);
    Answer modifyZones(const QJsonObject& body);
    QJsonObject recordJson(const QString& name, const Stored& stored) const;
    static Answer error(int status, const QString& code, const QString& reason);
    Answer authenticationRequired() const;
    void respond(QHttpServerResponder& responder, const Answer& answer);
    QString newToken();

    quint16 port_ = 0;
    quint64 nextTag_ = 1;
    quint64 nextToken_ = 1;
    QString token_;
    QMap<QString, QMap<QString, Stored>> zones_;
    std::vector<std::pair<std::unique_ptr<QHttpServerResponder>, Answer>> held_;
};

} // namespace mivo::test
