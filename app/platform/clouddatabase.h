#pragma once

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>
#include <variant>

namespace mivo {

// One value of a cloud record: a string, a 64-bit integer, a floating-point number or a date.
using CloudValue = std::variant<QString, qint64, double, QDateTime>;

// One record of the user's private cloud database, as fetched or as it is to be saved.
struct CloudRecord {
    QString recordName;
    QString recordType;
    // The server's version of the record; empty for a record that was never saved.
    QString changeTag;
    QMap<QString, CloudValue> fields;

    bool operator==(const CloudRecord&) const = default;
};

// A failed cloud call. The codes are those of the cloud database; the three that callers tell
// apart have names below, every other code means "something else went wrong".
struct CloudError {
    static constexpr int internalError = 1;
    static constexpr int networkFailure = 4;
    static constexpr int serviceUnavailable = 6;
    static constexpr int requestRateLimited = 7;
    static constexpr int notAuthenticated = 9;
    static constexpr int permissionFailure = 10;
    static constexpr int unknownItem = 11;           // the record does not exist
    static constexpr int invalidArguments = 12;
    static constexpr int serverRecordChanged = 14;   // the record changed since it was fetched
    static constexpr int batchRequestFailed = 22;
    static constexpr int quotaExceeded = 25;
    static constexpr int zoneNotFound = 26;          // the zone does not exist
    static constexpr int limitExceeded = 27;

    int code = internalError;
    // A short text for log lines; never holds a token.
    QString description;
    // With serverRecordChanged: the record as the server holds it, when the reply carried it.
    std::optional<CloudRecord> serverRecord;
    // How long the service asked callers to wait before the next call of this kind, in seconds.
    std::optional<int> retryAfterSeconds;

    QString localizedDescription() const;
};

// The state of the user's cloud account, with the numbering of the cloud database.
enum class CloudAccountStatus {
    couldNotDetermine = 0,
    available = 1,
    restricted = 2,
    noAccount = 3,
    temporarilyUnavailable = 4,
};

// How a save treats the server's copy of a record.
enum class CloudSavePolicy {
    // Saved only when the server's record is still the version that was fetched (its change tag),
    // or, for a record never fetched, when the server has none of that name yet.
    ifServerRecordUnchanged = 0,
    // Saved whatever the server holds: all keys replace the server's record, or create it.
    allKeys = 2,
};

// The result of one record in a fetch or a save.
using CloudRecordResult = std::variant<CloudRecord, CloudError>;

// The user's private cloud database of this application's container. Every call returns at
// once; its completion runs later, exactly once, on the main thread (never inside the call).
// Callers must be on the main thread.
class CloudDatabase {
public:
    using AccountCompletion =
        std::function<void(CloudAccountStatus status, const std::optional<CloudError>& error)>;
    using ZoneCompletion = std::function<void(const std::optional<CloudError>& error)>;
    // Either an error for the whole request, or one entry per record name that the service
    // answered for (names may be missing from the map).
    using RecordsCompletion = std::function<void(const std::optional<CloudError>& error,
                                                 const std::map<QString, CloudRecordResult>& results)>;

    virtual ~CloudDatabase() = default;

    virtual void accountStatus(AccountCompletion completion) = 0;
    // Creates the custom zone of that name owned by the current user (nothing happens to a zone
    // that exists already).
    virtual void saveZone(const QString& zoneName, ZoneCompletion completion) = 0;
    // Fetches the named records of the zone, with all their keys.
    virtual void fetchRecords(const QString& zoneName, const QStringList& recordNames,
                              RecordsCompletion completion) = 0;
    // Saves the records in the zone; atomic: all or none. The results are keyed by record name;
    // a saved record comes back with its new change tag.
    virtual void modifyRecords(const QString& zoneName, const QList<CloudRecord>& records,
                               CloudSavePolicy policy, bool atomic, RecordsCompletion completion) = 0;

    // ---- The user's sign-in to the cloud account of this platform (the service's web sign-in).
    using SignInCompletion =
        std::function<void(const std::optional<QUrl>& address, const std::optional<CloudError>& error)>;
    // Asks the service where the user signs in: an address for the user's browser, whose
    // callback brings the sign-in token back to this program (see signIn).
    virtual void signInAddress(SignInCompletion completion) = 0;
    // Takes the sign-in token that the sign-in's callback carried; calls from now on use it.
    virtual void signIn(const QString& webAuthToken) = 0;
    // Forgets the user's sign-in; the account counts as missing until the next sign-in.
    virtual void signOut() = 0;
};

// The process-wide cloud database: the web service client unless a test installed another one.
CloudDatabase& cloudDatabase();
void setCloudDatabase(CloudDatabase* database);

} // namespace mivo
