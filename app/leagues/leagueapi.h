#pragma once

#include "leagues/leaguerecords.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace mivo {

// What a league request fails with. A failure (`LeagueError::Kind::Failure`) is the client's own
// error value: a text to show as it is and the HTTP status, 0 when there was no HTTP reply. A
// reading error means a successful reply did not hold what the caller asked for; a writing error
// means the request could not be made at all (nothing was sent). Every kind shows `message`.
struct LeagueError {
    enum class Kind { Failure, Reading, Writing };

    Kind kind = Kind::Failure;
    QString message;
    int status = 0;

    static LeagueError failure(QString message, int status);
    static LeagueError reading();
    static LeagueError writing();

    bool isFailure() const { return kind == Kind::Failure; }
    bool isFailureWithStatus(int code) const { return kind == Kind::Failure && status == code; }
    // The user-facing text.
    const QString& description() const { return message; }

    bool operator==(const LeagueError&) const = default;
};

// The client of the league service: one request at a time of the caller's choosing, each one
// independent (no state, retry, queue or cache of its own).
namespace LeagueAPI {

// The league service's API host. The base address is https://<host>/v1/.
inline constexpr char kHost[] = "leagues.dorvanest.com";
// The league service's web host: invite links point at its "/join" page.
inline constexpr char kInviteHost[] = "mivo.dorvanest.com";
// A request that gets no answer within this time fails as unreachable.
inline constexpr int kTimeoutSeconds = 15;
// The largest reply body that is read. The service's answers are a few kilobytes (a league of a
// hundred members is about 40; of thousands, with long names, under two megabytes); anything
// larger is a fault, and reading and showing it would hold up the window for seconds. A
// successful reply beyond it fails as unreadable.
inline constexpr qint64 kMaxReplyBytes = 2 * 1024 * 1024;
// The same for the list of the user's leagues, each of which the board offers as a choice: a
// thousand leagues take about 80 kilobytes.
inline constexpr qint64 kMaxLeagueListBytes = 256 * 1024;
// The environment variable that points the client at another base address (tests, a local
// service). Only https addresses, or plain http on a loopback address, are taken.
inline constexpr char kBaseUrlVariable[] = "MIVO_LEAGUE_API_URL";

inline constexpr char kUnreachableMessage[] =
    "Couldn't reach Mivo's server. Check your internet connection and try again.";

// The base address: the variable's address when it is set and allowed, else https://kHost/v1/.
// Worked out on first use.
QUrl apiBaseURL();
// Points the client at another base address (tests); an empty URL goes back to the default.
// Returns false, and changes nothing, for an address that is not https and not plain http on a
// loopback address (so that a token never crosses the network in the clear).
bool setApiBaseURL(const QUrl& url);
// Whether the client accepts this base address (see setApiBaseURL).
bool isAllowedBaseURL(const QUrl& url);

// "Mivo/" and the bundle's short version ("CFBundleShortVersionString" of its Info dictionary),
// or "Mivo/?" when it has none.
QString userAgent();

// A successful reply's body, or what went wrong.
struct RawReply {
    std::optional<LeagueError> error;
    int status = 0;
    QByteArray body;
};

// Sends one request: the path (with its query, no leading slash) under the base address; the
// body, when given, as compact JSON; the token, when given, as a bearer token. The completion
// runs once on the main thread, unless `context` is destroyed first. Statuses outside 200-299
// and transport failures arrive as failures; the body of a successful reply is not read here.
// A successful reply larger than `maxBytes` fails as unreadable without being read.
void send(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
          const std::optional<QString>& token, QObject* context,
          std::function<void(const RawReply&)> completion, qint64 maxBytes = kMaxReplyBytes);

// Sends a request and reads its successful reply with `read`; a reply that does not read gives
// a reading error.
template <typename T>
void request(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
             const std::optional<QString>& token, QObject* context,
             std::function<std::optional<T>(const QByteArray&)> read,
             std::function<void(const std::optional<LeagueError>&, const T&)> completion,
             qint64 maxBytes = kMaxReplyBytes)
{
    send(method, path, body, token, context,
         [read = std::move(read), completion = std::move(completion)](const RawReply& reply) {
             if (reply.error) {
                 completion(reply.error, T{});
                 return;
             }
             std::optional<T> value = read(reply.body);
             if (!value) {
                 completion(LeagueError::reading(), T{});
                 return;
             }
             completion(std::nullopt, *value);
         },
         maxBytes);
}

// Readers of the reply types.
struct Empty {};
std::optional<Empty> readEmpty(const QByteArray& body);
std::optional<LeagueCreated> readCreated(const QByteArray& body);
std::optional<LeagueSummary> readSummary(const QByteArray& body);
std::optional<LeagueAccount> readAccount(const QByteArray& body);
// The league list: an object whose every value is an array of league summaries; the "leagues"
// array, or an empty list when the object has no such key.
std::optional<QList<LeagueSummary>> readLeagueList(const QByteArray& body);
// Standings, or JSON null (an absent inner value).
std::optional<std::optional<LeagueStandings>> readStandings(const QByteArray& body);

} // namespace LeagueAPI

} // namespace mivo
