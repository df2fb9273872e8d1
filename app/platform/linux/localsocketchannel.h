#pragma once

#include "platform/instancechannel.h"
#include "platform/scheduler.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace mivo {

// The instance channel on a local socket named after the show request, in the user's runtime
// folder ($XDG_RUNTIME_DIR/com.dorvanest.mivo.show, which only the user can enter), else in the
// temporary folder with the user id appended. The socket file is the user's alone; the server
// checks each peer's user id, and a sender checks the listener's before it sends anything (in the
// shared temporary folder another user could have taken the name first). A socket file (or its
// lock file) that another user owns is that user's, whether or not a program takes connections on
// it: nothing listens there or is sent to it, and no copy of this user is taken to answer there.
//
// Wire format: one request per line, UTF-8: "show", or "url " followed by the URL; the listener
// answers each with the line "ok" once it has taken it. A line longer than maxLineBytes closes
// the connection; other lines are ignored. At most maxConnections are open at once: one more is
// answered "busy" and closed as it arrives. A connection that sends nothing for idleTimeout is
// closed. A sender waits up to answerTimeout for the answer; a connection closed without one is
// a request turned away, while one still open then counts as delivered (a listener too busy to
// answer reads it later).
class LocalSocketChannel final : public QObject, public InstanceChannel {
public:
    static constexpr qint64 maxLineBytes = 64 * 1024;
    static constexpr int maxConnections = 16;
    static constexpr std::chrono::milliseconds idleTimeout{3000};
    static constexpr std::chrono::milliseconds answerTimeout{2000};

    // An empty path means the user's default one.
    explicit LocalSocketChannel(QString path = {});
    ~LocalSocketChannel() override;

    bool listen() override;
    bool isListening() const override;
    bool otherCopyAnswers() override;
    Delivery postShow() override;
    Delivery sendURL(const QString& url) override;

    QString path() const { return path_; }
    // The connections open now.
    int connectionCount() const { return int(connections_.size()); }
    static QString defaultPath();

private:
    // Who is at the path.
    enum class Owner { nobody, thisUser, busy, otherUser };
    Owner probe() const;
    Delivery send(const QByteArray& line);
    void accept();
    void readFrom(QLocalSocket* socket);
    // Hands on the whole lines received; false when the connection was closed for bad input.
    bool readLines(QLocalSocket* socket);
    void closeIdle(QLocalSocket* socket);

    QString path_;
    std::unique_ptr<QLocalServer> server_;
    // Each open connection's idle timer.
    std::map<QLocalSocket*, std::unique_ptr<TimerHandle>> connections_;
    bool watchingQuit_ = false;
    // A connection was turned away since the count was last below the cap (logged once).
    bool turnedAway_ = false;
};

LocalSocketChannel& localSocketChannel();

} // namespace mivo
