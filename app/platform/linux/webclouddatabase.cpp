#include "platform/linux/webclouddatabase.h"

#include "platform/clock.h"
#include "platform/infodictionary.h"
#include "platform/linux/webcloudwire.h"
#include "platform/secretstore.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>

namespace mivo {

QUrl WebCloudDatabase::defaultServiceUrl()
{
    const QUrl fallback(QStringLiteral("https://api.apple-cloudkit.com"));
    if (!qEnvironmentVariableIsSet(serviceUrlVariable))
        return fallback;
    const QUrl overridden(qEnvironmentVariable(serviceUrlVariable), QUrl::StrictMode);
    return isAllowedServiceUrl(overridden) ? overridden : fallback;
}

bool WebCloudDatabase::isAllowedServiceUrl(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty() ||
        !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    QHostAddress address;
    return address.setAddress(url.host()) && address.isLoopback();
}

WebCloudDatabase::Settings WebCloudDatabase::defaultSettings()
{
    Settings settings;
    settings.apiToken = infoDictionary().string(QLatin1String(kCloudAPITokenKey)).value_or(QString()).trimmed();
    settings.readWebAuthToken = []() -> std::optional<std::optional<QString>> {
        QByteArray secret;
        const int status = secretStore().readItem(tokenService, webAuthTokenAccount, secret);
        if (status == SecretNotFound)
            return std::optional<QString>();
        if (status != SecretOk)
            return std::nullopt;
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(secret);
        if (decoder.hasError() || text.trimmed().isEmpty())
            return std::optional<QString>();
        return std::optional<QString>(text.trimmed());
    };
    settings.writeWebAuthToken = [](const std::optional<QString>& token) {
        SecretStore& store = secretStore();
        store.remove(tokenService, webAuthTokenAccount);
        if (token)
            store.add(tokenService, webAuthTokenAccount, tokenLabel, token->toUtf8());
    };
    return settings;
}

WebCloudDatabase::WebCloudDatabase(Settings settings)
    : settings_(std::move(settings)), network_(std::make_unique<QNetworkAccessManager>())
{
}

WebCloudDatabase::~WebCloudDatabase() = default;

QUrl WebCloudDatabase::endpoint(const Call& call) const
{
    QUrl url = settings_.serviceUrl;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/database/1/") + settings_.container + QLatin1Char('/') +
            settings_.environment + QLatin1Char('/') + call.database + QLatin1Char('/') + call.operation;
    url.setPath(path);
    // Tokens may hold "+", "/" and "=": encode every reserved character, not only what a query
    // would otherwise leave alone.
    QByteArray query = "ckAPIToken=" + QUrl::toPercentEncoding(settings_.apiToken);
    if (!call.anonymous && token_ && *token_)
        query += "&ckWebAuthToken=" + QUrl::toPercentEncoding(**token_);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void WebCloudDatabase::later(std::function<void()> work)
{
    ++*inFlight_;
    QTimer::singleShot(0, network_.get(), [inFlight = inFlight_, work = std::move(work)] {
        --*inFlight;
        work();
    });
}

void WebCloudDatabase::enqueue(Call call)
{
    ++*inFlight_;
    queue_.push_back(std::move(call));
    // Never inside the caller's call: even a call that fails at once completes later.
    QTimer::singleShot(0, network_.get(), [this] { pump(); });
}

void WebCloudDatabase::pump()
{
    if (busy_ || queue_.empty())
        return;
    if (!token_) {
        loadToken();
        return;
    }
    Call call = std::move(queue_.front());
    queue_.pop_front();
    std::optional<CloudError> refused;
    if (const auto wait = notBefore_.constFind(call.operation); wait != notBefore_.constEnd()) {
        if (now() < wait->first)
            refused = wait->second;
        else
            notBefore_.remove(call.operation);
    }
    if (!refused && settings_.apiToken.isEmpty())
        refused = CloudError{CloudError::notAuthenticated, QStringLiteral("This build of Mivo has no cloud API token"), {}, {}};
    if (!refused && !call.anonymous && !*token_)
        refused = CloudError{CloudError::notAuthenticated, QStringLiteral("Not signed in to the cloud service"), {}, {}};
    if (refused) {
        --*inFlight_;
        call.handler(refused, {}, 0);
        QTimer::singleShot(0, network_.get(), [this] { pump(); });
        return;
    }
    busy_ = true;
    send(std::move(call));
}

void WebCloudDatabase::loadToken()
{
    if (loading_)
        return;
    loading_ = true;
    ++*inFlight_;
    offMainThread(network_.get(), [this, read = settings_.readWebAuthToken]() -> std::function<void()> {
        const std::optional<std::optional<QString>> token =
            read ? read() : std::optional<std::optional<QString>>(std::optional<QString>());
        return [this, token] {
            --*inFlight_;
            loading_ = false;
            // A sign-in or sign-out meanwhile is newer than what was read.
            if (!token_)
                token_ = token;
            // A keyring that did not answer says nothing about whether the user is signed in.
            if (!token_)
                refuseWaitingCalls();
            pump();
        };
    });
}

void WebCloudDatabase::refuseWaitingCalls()
{
    std::deque<Call> waiting = std::exchange(queue_, {});
    for (Call& call : waiting) {
        --*inFlight_;
        call.handler(CloudError{CloudError::serviceUnavailable,
                                QStringLiteral("The keyring that keeps the cloud sign-in didn't answer"), {}, {}},
                     {}, 0);
    }
}

void WebCloudDatabase::keepToken(const std::optional<QString>& token)
{
    if (token_ && *token_ == token)
        return;
    token_ = token;
    if (!settings_.writeWebAuthToken)
        return;
    ++*inFlight_;
    offMainThread(network_.get(), [write = settings_.writeWebAuthToken, token, inFlight = inFlight_]() -> std::function<void()> {
        write(token);
        return [inFlight] { --*inFlight; };
    });
}

void WebCloudDatabase::send(Call call)
{
    QNetworkRequest request(endpoint(call));
    request.setTransferTimeout(settings_.transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply;
    if (call.body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = network_->post(request, QJsonDocument(*call.body).toJson(QJsonDocument::Compact));
    } else {
        reply = network_->get(request);
    }
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 cap = settings_.maxReplyBytes;
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, tooLarge, cap](qint64 received, qint64 total) {
        if (!*tooLarge && (received > cap || total > cap)) {
            *tooLarge = true;
            reply->abort();
        }
    });
    const quint64 generation = tokenGeneration_;
    QObject::connect(reply, &QNetworkReply::finished, network_.get(), [this, reply, tooLarge, generation, call = std::move(call)] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (*tooLarge) {
            finishCall(call, CloudError{CloudError::internalError, QStringLiteral("The cloud service's reply was too large"), {}, {}},
                       {}, status);
            return;
        }
        if (status == 0) {
            // Never use the reply's own error text: it carries the address, tokens included. The
            // token may or may not have been spent; it is kept, there is no other.
            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                                  reply->error() == QNetworkReply::TimeoutError;
            finishCall(call,
                       CloudError{CloudError::networkFailure,
                                  timedOut ? QStringLiteral("The cloud service did not answer in time")
                                           : QStringLiteral("The cloud service could not be reached"),
                                  {}, {}},
                       {}, 0);
            return;
        }
        const QByteArray data = reply->readAll();
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();
        const QJsonObject object = isObject ? document.object() : QJsonObject();

        // The next sign-in token: the old one is spent whatever else the reply says. A sign-in
        // or sign-out since the request left is newer than anything the reply says.
        if (!call.anonymous && generation == tokenGeneration_) {
            QString next = QString::fromUtf8(reply->rawHeader("X-Apple-CloudKit-Web-Auth-Token")).trimmed();
            if (next.isEmpty())
                next = object.value(QStringLiteral("ckWebAuthToken")).toString().trimmed();
            if (!next.isEmpty())
                keepToken(next);
            else if (status == 401 || status == 421)
                keepToken(std::nullopt);  // refused: the user has to sign in again
        }

        if (status < 200 || status >= 300) {
            if (isObject)
                finishCall(call, cloudwire::decodeError(object, status), object, status);
            else
                finishCall(call,
                           CloudError{cloudwire::codeForServerError({}, status),
                                      QStringLiteral("The cloud service answered HTTP ") + QString::number(status), {}, {}},
                           {}, status);
            return;
        }
        if (!isObject) {
            finishCall(call, cloudwire::unexpectedReply(), {}, status);
            return;
        }
        finishCall(call, std::nullopt, object, status);
    });
}

void WebCloudDatabase::finishCall(const Call& call, const std::optional<CloudError>& error, const QJsonObject& reply,
                                  int status)
{
    // The longest wait the service asked for, for the whole call or one of its items.
    std::optional<CloudError> wait;
    const auto consider = [&wait](const CloudError& candidate) {
        if (candidate.retryAfterSeconds && (!wait || *wait->retryAfterSeconds < *candidate.retryAfterSeconds))
            wait = candidate;
    };
    if (error)
        consider(*error);
    for (const QLatin1StringView key : {QLatin1StringView("records"), QLatin1StringView("zones")}) {
        for (const QJsonValue& entry : reply.value(key).toArray()) {
            const QJsonObject item = entry.toObject();
            if (item.contains(QStringLiteral("retryAfter")))
                consider(cloudwire::decodeError(item, status));
        }
    }
    if (wait)
        notBefore_.insert(call.operation, {now().addSecs(*wait->retryAfterSeconds), *wait});
    busy_ = false;
    --*inFlight_;
    call.handler(error, reply, status);
    QTimer::singleShot(0, network_.get(), [this] { pump(); });
}

void WebCloudDatabase::accountStatus(AccountCompletion completion)
{
    enqueue(Call{QStringLiteral("public"), QStringLiteral("users/current"), std::nullopt, false,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int) {
             if (error) {
                 if (error->code == CloudError::notAuthenticated)
                     completion(CloudAccountStatus::noAccount, std::nullopt);
                 else if (error->code == CloudError::permissionFailure)
                     completion(CloudAccountStatus::restricted, std::nullopt);
                 else if (error->code == CloudError::serviceUnavailable)
                     completion(CloudAccountStatus::temporarilyUnavailable, std::nullopt);
                 else
                     completion(CloudAccountStatus::couldNotDetermine, error);
                 return;
             }
             const QJsonValue user = reply.value(QStringLiteral("userRecordName"));
             if (user.isString() && !user.toString().isEmpty())
                 completion(CloudAccountStatus::available, std::nullopt);
             else
                 completion(CloudAccountStatus::couldNotDetermine, cloudwire::unexpectedReply());
         }});
}

void WebCloudDatabase::signInAddress(SignInCompletion completion)
{
    const QUrl service = settings_.serviceUrl;
    enqueue(Call{QStringLiteral("public"), QStringLiteral("users/current"), std::nullopt, true,
         [completion = std::move(completion), service](const std::optional<CloudError>& error, const QJsonObject& reply, int) {
             const QUrl address(reply.value(QStringLiteral("redirectURL")).toString(), QUrl::StrictMode);
             // Only a secure address, or one beside a service on this computer.
             const bool allowed = address.isValid() && !address.host().isEmpty() &&
                                  (address.scheme() == QLatin1String("https") ||
                                   (address.scheme() == QLatin1String("http") && service.scheme() == QLatin1String("http") &&
                                    isAllowedServiceUrl(QUrl(address.scheme() + QStringLiteral("://") + address.authority()))));
             if (error && error->code == CloudError::notAuthenticated && allowed) {
                 completion(address, std::nullopt);
                 return;
             }
             completion(std::nullopt, error ? *error : cloudwire::unexpectedReply());
         }});
}

void WebCloudDatabase::signIn(const QString& webAuthToken)
{
    const QString token = webAuthToken.trimmed();
    if (token.isEmpty())
        return;
    ++tokenGeneration_;
    keepToken(token);
}

void WebCloudDatabase::signOut()
{
    ++tokenGeneration_;
    keepToken(std::nullopt);
}

void WebCloudDatabase::saveZone(const QString& zoneName, ZoneCompletion completion)
{
    const QJsonObject operation{{QStringLiteral("operationType"), QStringLiteral("create")},
                                {QStringLiteral("zone"),
                                 QJsonObject{{QStringLiteral("zoneID"), cloudwire::zoneId(zoneName)}}}};
    const QJsonObject body{{QStringLiteral("operations"), QJsonArray{operation}}};
    enqueue(Call{QStringLiteral("private"), QStringLiteral("zones/modify"), body, false,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int status) {
             if (error) {
                 completion(error);
                 return;
             }
             const QJsonValue zones = reply.value(QStringLiteral("zones"));
             if (!zones.isArray() || zones.toArray().isEmpty()) {
                 completion(cloudwire::unexpectedReply());
                 return;
             }
             for (const QJsonValue& zone : zones.toArray()) {
                 const QJsonObject object = zone.toObject();
                 const QString serverCode = object.value(QStringLiteral("serverErrorCode")).toString();
                 // A zone that exists already is what was asked for.
                 if (!serverCode.isEmpty() && serverCode != QLatin1String("EXISTS")) {
                     completion(cloudwire::decodeError(object, status));
                     return;
                 }
             }
             completion(std::nullopt);
         }});
}

void WebCloudDatabase::fetchRecords(const QString& zoneName, const QStringList& recordNames,
                                    RecordsCompletion completion)
{
    QJsonArray records;
    for (const QString& name : recordNames)
        records.append(QJsonObject{{QStringLiteral("recordName"), name}});
    const QJsonObject body{{QStringLiteral("records"), records},
                           {QStringLiteral("zoneID"), cloudwire::zoneId(zoneName)}};
    enqueue(Call{QStringLiteral("private"), QStringLiteral("records/lookup"), body, false,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int status) {
             if (error) {
                 completion(error, {});
                 return;
             }
             auto results = cloudwire::decodeResults(reply, status);
             if (!results) {
                 completion(cloudwire::unexpectedReply(), {});
                 return;
             }
             completion(std::nullopt, *results);
         }});
}

struct WebCloudDatabase::ModifyJob {
    QList<CloudRecord> records;
    CloudSavePolicy policy;
    bool atomic = false;
    RecordsCompletion completion;
    qsizetype next = 0;
    std::map<QString, CloudRecordResult> results;
};

void WebCloudDatabase::modifyRecords(const QString& zoneName, const QList<CloudRecord>& records,
                                     CloudSavePolicy policy, bool atomic, RecordsCompletion completion)
{
    // One operation per record: of a name given twice, the later record is saved.
    QList<CloudRecord> unique;
    QHash<QString, qsizetype> position;
    for (const CloudRecord& record : records) {
        if (const auto found = position.constFind(record.recordName); found != position.constEnd()) {
            unique[*found] = record;
        } else {
            position.insert(record.recordName, unique.size());
            unique.append(record);
        }
    }
    const int limit = std::max(1, settings_.maxOperationsPerRequest);
    if (atomic && unique.size() > limit) {
        later([completion = std::move(completion)] {
            completion(CloudError{CloudError::limitExceeded, QStringLiteral("Too many records for one atomic save"), {}, {}}, {});
        });
        return;
    }
    if (unique.isEmpty()) {
        later([completion = std::move(completion)] { completion(std::nullopt, {}); });
        return;
    }
    auto job = std::make_shared<ModifyJob>();
    job->records = std::move(unique);
    job->policy = policy;
    job->atomic = atomic;
    job->completion = std::move(completion);
    modifyChunk(zoneName, std::move(job));
}

void WebCloudDatabase::modifyChunk(const QString& zoneName, std::shared_ptr<ModifyJob> job)
{
    const int limit = std::max(1, settings_.maxOperationsPerRequest);
    const qsizetype first = job->next;
    const qsizetype count = std::min<qsizetype>(limit, job->records.size() - first);
    QJsonArray operations;
    for (qsizetype i = first; i < first + count; ++i) {
        const CloudRecord& record = job->records.at(i);
        QString type;
        if (job->policy == CloudSavePolicy::allKeys)
            type = QStringLiteral("forceReplace");
        else
            type = record.changeTag.isEmpty() ? QStringLiteral("create") : QStringLiteral("update");
        operations.append(QJsonObject{{QStringLiteral("operationType"), type},
                                      {QStringLiteral("record"), cloudwire::encodeRecord(record)}});
    }
    // Always said: the service's own default is all-or-nothing in a custom zone.
    const QJsonObject body{{QStringLiteral("operations"), operations},
                           {QStringLiteral("zoneID"), cloudwire::zoneId(zoneName)},
                           {QStringLiteral("atomic"), job->atomic}};
    job->next = first + count;
    enqueue(Call{QStringLiteral("private"), QStringLiteral("records/modify"), body, false,
         [this, zoneName, job, first, count](const std::optional<CloudError>& error, const QJsonObject& reply, int status) {
             std::optional<CloudError> failure = error;
             if (!failure) {
                 if (auto results = cloudwire::decodeResults(reply, status)) {
                     for (qsizetype i = first; i < first + count; ++i) {
                         const QString& name = job->records.at(i).recordName;
                         const auto found = results->find(name);
                         // A record counts as saved only when its own result says so.
                         if (found == results->end())
                             job->results.insert_or_assign(
                                 name, CloudError{CloudError::internalError,
                                                  QStringLiteral("The cloud service did not answer for this record"), {}, {}});
                         else
                             job->results.insert_or_assign(name, std::move(found->second));
                     }
                 } else {
                     failure = cloudwire::unexpectedReply();
                 }
             }
             if (failure) {
                 if (first == 0) {
                     // Nothing of this save reached the service: the whole request failed.
                     job->completion(failure, {});
                     return;
                 }
                 // Earlier parts are saved; this part and the rest fail, one result per record.
                 for (qsizetype i = first; i < job->records.size(); ++i)
                     job->results.insert_or_assign(job->records.at(i).recordName, *failure);
                 job->completion(std::nullopt, job->results);
                 return;
             }
             if (job->next < job->records.size()) {
                 modifyChunk(zoneName, job);
                 return;
             }
             job->completion(std::nullopt, job->results);
         }});
}

} // namespace mivo

namespace mivo {

WebCloudDatabase& webCloudDatabase()
{
    // Made on first use on the main thread and kept until the process ends (never destroyed, so
    // no network object outlives the application object).
    static WebCloudDatabase* database = new WebCloudDatabase(WebCloudDatabase::defaultSettings());
    return *database;
}

} // namespace mivo
