#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QUrl>
#include <QtHttpServer/QAbstractHttpServer>

#include <optional>

namespace mivo::test {

// A league service for the tests, on 127.0.0.1 with a free port: users, leagues, memberships,
// sessions and standings in memory, answering every endpoint under "/v1/" as the real service
// does (JSON replies, {"error": text} refusals, 401 for an unknown token, 400 for a session it
// refuses). Faults can be switched on for all requests or for one path prefix. Lives on the main
// thread; the test's event loop serves it.
class FakeLeagueService final : public QAbstractHttpServer {
public:
    enum class Fault {
        None,
        Refuse,      // connections are refused (the port stops listening)
        Hang,        // requests are read and never answered
        Hold,        // requests wait until releaseHeld(), then get their ordinary answer
        ServerError, // 500 with a body that is not JSON
        WrongShape,  // 200 with JSON of the wrong shape
        Huge,        // 200 with a huge, deeply nested document
    };

    struct Request {
        QString method;
        QString path;  // under "/v1/", with the query
        QMap<QByteArray, QByteArray> headers;  // lower-case names
        QByteArray body;
    };

    FakeLeagueService();
    ~FakeLeagueService() override;

    quint16 port() const { return port_; }
    // http://127.0.0.1:<port>/v1/
    QUrl baseUrl() const;

    // A fault for every request, or only those whose path begins with `pathPrefix`, once `skip`
    // of those have been answered normally.
    void setFault(Fault fault, const QString& pathPrefix = {}, int skip = 0);
    // The next requests get these answers (status and raw body), in order, before any fault.
    void answerNext(int status, const QByteArray& body);
    // Answers every held request (see Fault::Hold).
    void releaseHeld();
    int heldCount() const { return int(held_.size()); }
    // Answers 401 to requests carrying this token (as if the account were deleted).
    void rejectToken(const QString& token);
    // Answers 400 to the upload of this session.
    void refuseSession(const QString& sessionId);
    // Standings requests are answered with JSON null.
    void setNullStandings(bool null);
    // New accounts are stored under this name, whatever name was sent (a service that cleans names
    // up its own way); the reply names the stored one. None stores the sent name, trimmed.
    void setStoredName(const std::optional<QString>& name) { storedName_ = name; }
    // New leagues' invite codes are this followed by the league's number ("JOIN-" unless set).
    void setCodePrefix(const QString& prefix) { codePrefix_ = prefix; }
    // Adds this many extra members with sessions to a league (big standings).
    void addMembers(const QString& leagueId, int count);

    // A user made directly in the service; returns its token.
    QString createUser(const QString& name, QString* userId = nullptr);

    QList<Request> requests() const { return requests_; }
    QList<Request> requestsTo(const QString& method, const QString& pathPrefix) const;
    void clearRequests() { requests_.clear(); }
    // Session ids in the order they were accepted (a repeat upload appears again).
    QStringList uploadedSessions() const { return uploaded_; }
    QJsonObject session(const QString& userId, const QString& sessionId) const;
    bool userExists(const QString& userId) const { return users_.contains(userId); }
    QStringList leagueIds() const { return leagues_.keys(); }
    QStringList members(const QString& leagueId) const;
    // The most requests that were open (received, not yet answered) at one time.
    int mostOpenAtOnce() const { return mostOpen_; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct User {
        QString id;
        QString name;
        QString token;
    };
    struct Event {
        qint64 at;
        QString userId;
        QString kind;
        std::optional<qint64> minutes;
    };
    struct League {
        QString id;
        QString name;
        QString code;
        QString owner;
        QStringList members;
        QList<Event> events;
    };
    struct Answer {
        int status = 200;
        QByteArray body;
    };
    struct Held {
        Request request;
        QPointer<QTcpSocket> socket;
    };

    Answer answer(const Request& request);
    Answer standings(const User& user, League& league, const QString& week, const QString& today);
    void respond(QTcpSocket* socket, const Answer& answer);
    void refuseConnections(bool refuse);
    std::optional<Fault> faultFor(const Request& request);
    static Answer error(int status, const QString& message);
    static Answer json(const QJsonObject& object);
    QJsonObject summary(const League& league) const;
    const User* userFor(const Request& request) const;

    quint16 port_ = 0;
    QMap<QString, User> users_;
    QMap<QString, League> leagues_;
    QMap<QString, QMap<QString, QJsonObject>> sessions_;  // user id -> session id -> session
    QStringList uploaded_;
    QList<Request> requests_;
    QList<Held> held_;
    QList<Answer> scripted_;
    QList<QPointer<QTcpSocket>> hung_;
    QStringList rejectedTokens_;
    QStringList refusedSessions_;
    bool nullStandings_ = false;
    std::optional<QString> storedName_;
    QString codePrefix_ = QStringLiteral("JOIN-");
    Fault fault_ = Fault::None;
    QString faultPrefix_;
    int faultSkip_ = 0;
    bool refusing_ = false;
    int nextId_ = 1;
    int open_ = 0;
    int mostOpen_ = 0;
};

} // namespace mivo::test
