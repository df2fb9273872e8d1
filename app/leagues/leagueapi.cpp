#include "leagues/leagueapi.h"

#include "platform/infodictionary.h"
#include "platform/scheduler.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <chrono>
#include <memory>

namespace mivo {

LeagueError LeagueError::failure(QString message, int status)
{
    return {Kind::Failure, std::move(message), status};
}

LeagueError LeagueError::reading()
{
    return {Kind::Reading, QStringLiteral("The server's answer couldn't be read."), 0};
}

LeagueError LeagueError::writing()
{
    return {Kind::Writing, QStringLiteral("The request couldn't be made."), 0};
}

namespace LeagueAPI {

namespace {

QMutex baseMutex;
std::optional<QUrl> baseOverride;
bool baseWorkedOut = false;
QUrl base;

QUrl defaultBaseURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QLatin1String(kHost));
    url.setPath(QStringLiteral("/v1/"));
    return url;
}

// The base with its path ending in a slash, so relative paths land under it.
QUrl withTrailingSlash(QUrl url)
{
    if (!url.path().endsWith(QLatin1Char('/')))
        url.setPath(url.path() + QLatin1Char('/'));
    return url;
}

QNetworkAccessManager& manager()
{
    static QPointer<QNetworkAccessManager> instance;
    if (!instance) {
        instance = new QNetworkAccessManager(QCoreApplication::instance());
        // Never follow a redirect to another origin: the bearer token would go with it.
        instance->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    }
    return *instance;
}

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Connection, proxy and TLS problems (1-199) and cancellation: no usable HTTP reply.
    return error != QNetworkReply::NoError && int(error) < 200;
}

// The message of a refusal: the "error" member of a JSON object whose every value is a string.
QString failureMessage(const QByteArray& body, int status)
{
    const QString fallback = QStringLiteral("Something went wrong (%1).").arg(status);
    const auto value = parseJson(body);
    if (!value || !value->isObject())
        return fallback;
    const QJsonObject object = value->toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!it.value().isString())
            return fallback;
    if (!object.contains(QStringLiteral("error")))
        return fallback;
    return object.value(QStringLiteral("error")).toString();
}

} // namespace

bool isAllowedBaseURL(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.query().isEmpty() || !url.fragment().isEmpty())
        return false;
    if (url.scheme() == QStringLiteral("https"))
        return true;
    if (url.scheme() != QStringLiteral("http"))
        return false;
    QHostAddress address;
    return address.setAddress(url.host()) && address.isLoopback();
}

QUrl apiBaseURL()
{
    QMutexLocker lock(&baseMutex);
    if (baseOverride)
        return *baseOverride;
    if (!baseWorkedOut) {
        baseWorkedOut = true;
        base = defaultBaseURL();
        const QUrl fromEnvironment(qEnvironmentVariable(kBaseUrlVariable), QUrl::StrictMode);
        if (qEnvironmentVariableIsSet(kBaseUrlVariable) && isAllowedBaseURL(fromEnvironment))
            base = withTrailingSlash(fromEnvironment);
    }
    return base;
}

bool setApiBaseURL(const QUrl& url)
{
    if (!url.isEmpty() && !isAllowedBaseURL(url))
        return false;
    {
        QMutexLocker lock(&baseMutex);
        if (url.isEmpty())
            baseOverride.reset();
        else
            baseOverride = withTrailingSlash(url);
    }
    // Connections kept open for an earlier address are of no use any more.
    manager().clearConnectionCache();
    return true;
}

QString userAgent()
{
    return QStringLiteral("Mivo/") +
           infoDictionary().string(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("?"));
}

void send(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
          const std::optional<QString>& token, QObject* context,
          std::function<void(const RawReply&)> completion, qint64 maxBytes)
{
    const QUrl baseURL = apiBaseURL();
    const QUrl relative(path, QUrl::StrictMode);
    const QUrl url = baseURL.resolved(relative);
    // The path must stay under the base address: a path that is no valid URL, names another
    // host, or climbs out of it with ".." is not sent.
    if (!relative.isValid() || !relative.isRelative() || !relative.host().isEmpty() || !url.isValid() ||
        url.host() != baseURL.host() || url.port() != baseURL.port() ||
        !url.path().startsWith(baseURL.path()) || path.startsWith(QLatin1Char('/'))) {
        QPointer<QObject> guard(context);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, hadContext = context != nullptr, completion = std::move(completion)] {
                if (hadContext && !guard)
                    return;
                completion(RawReply{LeagueError::writing(), 0, {}});
            },
            Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);
    request.setRawHeader("content-type", "application/json");
    request.setRawHeader("user-agent", userAgent().toUtf8());
    if (token)
        request.setRawHeader("authorization", "Bearer " + token->toUtf8());

    QByteArray data;
    if (body)
        data = QJsonDocument(*body).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = body ? manager().sendCustomRequest(request, method.toLatin1(), data)
                                : manager().sendCustomRequest(request, method.toLatin1());

    struct State {
        std::unique_ptr<TimerHandle> timeout;
        bool done = false;
        bool tooLarge = false;
    };
    auto state = std::make_shared<State>();
    QPointer<QNetworkReply> watched(reply);
    // A reply larger than any the service gives is cut off as soon as that shows (by its stated
    // length or by what has arrived), and is never read.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply,
                     [reply, state, maxBytes](qint64 received, qint64 total) {
                         if (state->tooLarge || (received <= maxBytes && total <= maxBytes))
                             return;
                         state->tooLarge = true;
                         reply->abort();
                     });
    state->timeout = scheduler().start(std::chrono::seconds(kTimeoutSeconds), false, [watched] {
        if (watched && watched->isRunning())
            watched->abort();
    });
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    if (context)
        QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, reply,
                     [reply, state, guard, hadContext, completion = std::move(completion)] {
        if (state->done)
            return;
        state->done = true;
        state->timeout.reset();
        reply->deleteLater();
        if (hadContext && !guard)
            return;
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (state->tooLarge) {
            // A success that is too large does not read as any reply; a refusal that is too
            // large tells nothing but its status.
            const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
            if (status >= 200 && status <= 299)
                completion(RawReply{LeagueError::reading(), status, {}});
            else
                completion(RawReply{LeagueError::failure(failureMessage({}, status), status), status, {}});
            return;
        }
        if (isTransportError(reply->error()) || !statusAttribute.isValid()) {
            completion(RawReply{LeagueError::failure(QLatin1String(kUnreachableMessage), 0), 0, {}});
            return;
        }
        const int status = statusAttribute.toInt();
        const QByteArray replyBody = reply->readAll();
        if (status >= 200 && status <= 299) {
            completion(RawReply{std::nullopt, status, replyBody});
            return;
        }
        completion(RawReply{LeagueError::failure(failureMessage(replyBody, status), status), status, {}});
    });
}

std::optional<Empty> readEmpty(const QByteArray& body)
{
    if (!parseJson(body))
        return std::nullopt;
    return Empty{};
}

std::optional<LeagueCreated> readCreated(const QByteArray& body)
{
    const auto value = parseJson(body);
    return value ? LeagueCreated::fromJson(*value) : std::nullopt;
}

std::optional<LeagueSummary> readSummary(const QByteArray& body)
{
    const auto value = parseJson(body);
    return value ? LeagueSummary::fromJson(*value) : std::nullopt;
}

std::optional<LeagueAccount> readAccount(const QByteArray& body)
{
    const auto value = parseJson(body);
    return value ? LeagueAccount::fromJson(*value) : std::nullopt;
}

std::optional<QList<LeagueSummary>> readLeagueList(const QByteArray& body)
{
    const auto value = parseJson(body);
    if (!value || !value->isObject())
        return std::nullopt;
    const QJsonObject object = value->toObject();
    QList<LeagueSummary> leagues;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        QList<LeagueSummary> list;
        for (const QJsonValue& element : it.value().toArray()) {
            auto summary = LeagueSummary::fromJson(element);
            if (!summary)
                return std::nullopt;
            list.append(std::move(*summary));
        }
        if (it.key() == QStringLiteral("leagues"))
            leagues = std::move(list);
    }
    return leagues;
}

std::optional<std::optional<LeagueStandings>> readStandings(const QByteArray& body)
{
    const auto value = parseJson(body);
    if (!value)
        return std::nullopt;
    if (value->isNull())
        return std::optional<LeagueStandings>{};
    auto standings = LeagueStandings::fromJson(*value);
    if (!standings)
        return std::nullopt;
    return std::optional<LeagueStandings>{std::move(*standings)};
}

} // namespace LeagueAPI

} // namespace mivo
