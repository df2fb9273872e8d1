#pragma once

#include "platform/clouddatabase.h"

#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QUrl>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace mivo {

// The cloud database through its public web service: the private database of the container,
// reached with the container's API token (a setting of the build) and the user's web sign-in
// token. The sign-in token is good for one round trip only: every reply carries the next one
// (in its "ckWebAuthToken" key or its "X-Apple-CloudKit-Web-Auth-Token" header), which replaces
// the old one at once, in memory and in the keyring. So the calls of the account go one at a
// time, each with the token the previous reply gave. Without an API token or a sign-in token the
// account counts as missing and no request is made. The tokens travel only in the request's
// address and are never logged or put into an error; the service's free-text "reason" is not
// kept either (it may quote the request).
//
// The keyring is only touched on the keyring worker (see offMainThread), never on the main
// thread: the token is read there once, before the first call, and written there after each
// reply.
class WebCloudDatabase final : public CloudDatabase {
public:
    struct Settings {
        QUrl serviceUrl = defaultServiceUrl();
        QString container = QStringLiteral("iCloud.com.dorvanest.mivo");
        QString environment = QStringLiteral("production");
        // The container's API token; empty: none (the account counts as missing).
        QString apiToken;
        // Where the user's sign-in token is kept: read once, then replaced after every reply
        // (none removes it). Both run on the keyring worker, never on the main thread. The read
        // gives the token or none as the keyring answered; nothing when it did not answer (then
        // it is read again at the next call).
        std::function<std::optional<std::optional<QString>>()> readWebAuthToken;
        std::function<void(const std::optional<QString>& token)> writeWebAuthToken;
        // A call that has not finished after this long fails as a network failure.
        int transferTimeoutMs = 60000;
        // The most record operations the service takes in one request; larger saves are split.
        int maxOperationsPerRequest = 200;
        // A reply larger than this is cut off and fails (real replies are a few hundred KB at
        // most).
        qint64 maxReplyBytes = 4 * 1024 * 1024;
    };

    // Where the user's sign-in token is kept in the keyring (service, account).
    static inline const QString tokenService = QStringLiteral("com.dorvanest.mivo.cloud");
    static inline const QString webAuthTokenAccount = QStringLiteral("web-auth-token");
    static inline const QString tokenLabel = QStringLiteral("Mivo iCloud sign-in");
    // The environment variable that points the client at another service address (tests, a
    // local service). Only https addresses, or plain http on a loopback address, are taken.
    static inline const char serviceUrlVariable[] = "MIVO_CLOUD_API_URL";

    // https://api.apple-cloudkit.com, or the variable's address when it is set and allowed.
    static QUrl defaultServiceUrl();
    // Whether a service address is taken: https, or plain http on a loopback address.
    static bool isAllowedServiceUrl(const QUrl& url);

    // The application's settings: production, its container, the API token of the Info
    // dictionary, the sign-in token in the keyring (UTF-8; anything else counts as none).
    static Settings defaultSettings();

    explicit WebCloudDatabase(Settings settings);
    ~WebCloudDatabase() override;

    void accountStatus(AccountCompletion completion) override;
    void saveZone(const QString& zoneName, ZoneCompletion completion) override;
    void fetchRecords(const QString& zoneName, const QStringList& recordNames,
                      RecordsCompletion completion) override;
    void modifyRecords(const QString& zoneName, const QList<CloudRecord>& records,
                       CloudSavePolicy policy, bool atomic, RecordsCompletion completion) override;
    void signInAddress(SignInCompletion completion) override;
    void signIn(const QString& webAuthToken) override;
    void signOut() override;

    // Calls queued or sent and not answered yet, and keyring work not finished yet.
    int requestsInFlight() const { return *inFlight_; }

private:
    using ReplyHandler =
        std::function<void(const std::optional<CloudError>& error, const QJsonObject& reply, int status)>;
    struct Call {
        QString database;
        QString operation;
        std::optional<QJsonObject> body;
        // Without the user's token (the sign-in address).
        bool anonymous = false;
        ReplyHandler handler;
    };

    void enqueue(Call call);
    void pump();
    void loadToken();
    // Fails the calls that wait for the sign-in token: the keyring did not say whether there is one.
    void refuseWaitingCalls();
    void send(Call call);
    void finishCall(const Call& call, const std::optional<CloudError>& error, const QJsonObject& reply, int status);
    void keepToken(const std::optional<QString>& token);
    QUrl endpoint(const Call& call) const;
    // Runs work on the main thread after the current call has returned.
    void later(std::function<void()> work);
    struct ModifyJob;
    void modifyChunk(const QString& zoneName, std::shared_ptr<ModifyJob> job);

    Settings settings_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
    std::deque<Call> queue_;
    bool busy_ = false;
    bool loading_ = false;
    // The user's sign-in token: unknown until read from the keyring, then none or the token.
    std::optional<std::optional<QString>> token_;
    // Goes up with each sign-in and sign-out: replies to requests sent before bring no token.
    quint64 tokenGeneration_ = 0;
    // Per operation: no call before this time (the service's "retryAfter"), and the error then.
    QMap<QString, std::pair<QDateTime, CloudError>> notBefore_;
};

// The process-wide web service client: the application's container in production.
WebCloudDatabase& webCloudDatabase();

} // namespace mivo
