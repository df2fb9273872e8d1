#pragma once

#include "platform/clouddatabase.h"

#include <QJsonObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace mivo {

// The cloud database through its public web service: the private database of the container,
// reached with the application's API token and the user's web sign-in token, both read afresh
// for every call. Without either token the account counts as missing and no request is made.
// The tokens travel only in the request's address and are never logged or put into an error.
class WebCloudDatabase final : public CloudDatabase {
public:
    using TokenSource = std::function<std::optional<QString>()>;

    struct Settings {
        QUrl serviceUrl = QUrl(QStringLiteral("https://api.apple-cloudkit.com"));
        QString container = QStringLiteral("iCloud.com.dorvanest.mivo");
        QString environment = QStringLiteral("production");
        TokenSource apiToken;
        TokenSource webAuthToken;
        // A call that has not finished after this long fails as a network failure.
        int transferTimeoutMs = 60000;
        // The most record operations the service takes in one request; larger saves are split.
        int maxOperationsPerRequest = 200;
    };

    // Where the user's two tokens are kept in the keyring (service, accounts).
    static inline const QString tokenService = QStringLiteral("com.dorvanest.mivo.cloud");
    static inline const QString apiTokenAccount = QStringLiteral("api-token");
    static inline const QString webAuthTokenAccount = QStringLiteral("web-auth-token");

    // The application's settings: production, its container, both tokens read from the secret
    // store on each call (UTF-8; anything else counts as no token).
    static Settings defaultSettings();

    explicit WebCloudDatabase(Settings settings);
    ~WebCloudDatabase() override;

    void accountStatus(AccountCompletion completion) override;
    void saveZone(const QString& zoneName, ZoneCompletion completion) override;
    void fetchRecords(const QString& zoneName, const QStringList& recordNames,
                      RecordsCompletion completion) override;
    void modifyRecords(const QString& zoneName, const QList<CloudRecord>& records,
                       CloudSavePolicy policy, bool atomic, RecordsCompletion completion) override;

    // Calls sent and not answered yet.
    int requestsInFlight() const { return *inFlight_; }

    // The wire forms of records and replies, shared with the tests' fake service.
    static QJsonObject encodeRecord(const CloudRecord& record);
    // None when the dictionary is not a record (no name). Fields of unknown types are left out.
    static std::optional<CloudRecord> decodeRecord(const QJsonObject& object);
    // The error of a reply's error dictionary ("serverErrorCode", "reason").
    static CloudError decodeError(const QJsonObject& object, int httpStatus);
    // The result entries of a records reply ("records": one dictionary per record, a record or
    // an error), keyed by record name; none when the reply has no such list.
    static std::optional<std::map<QString, CloudRecordResult>> decodeResults(const QJsonObject& reply,
                                                                            int status);

private:
    struct Tokens {
        QString api;
        QString webAuth;
    };
    using ReplyHandler =
        std::function<void(const std::optional<CloudError>& error, const QJsonObject& reply, int status)>;

    std::optional<Tokens> tokens() const;
    QUrl endpoint(const QString& database, const QString& operation, const Tokens& tokens) const;
    void send(const QUrl& url, const std::optional<QJsonObject>& body, ReplyHandler handler);
    // Runs work on the main thread after the current call has returned.
    void later(std::function<void()> work);
    struct ModifyJob;
    void modifyChunk(const QString& zoneName, std::shared_ptr<ModifyJob> job);

    Settings settings_;
    std::unique_ptr<QNetworkAccessManager> network_;
    std::shared_ptr<int> inFlight_ = std::make_shared<int>(0);
};

// The process-wide web service client: the application's container in production, its tokens
// from the secret store.
WebCloudDatabase& webCloudDatabase();

} // namespace mivo
