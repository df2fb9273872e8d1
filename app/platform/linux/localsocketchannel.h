#pragma once

#include "platform/instancechannel.h"

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLocalSocket;

namespace mivo {

// The instance channel on a local socket named after the show request, in the user's runtime
// folder ($XDG_RUNTIME_DIR/com.dorvanest.mivo.show, which only the user can enter), else in the
// temporary folder with the user id appended. The socket file is the user's alone, and the
// server checks each peer's user id besides.
//
// Wire format: one request per line, UTF-8: "show", or "url " followed by the URL. A line longer
// than maxLineBytes closes the connection; other lines are ignored.
class LocalSocketChannel final : public QObject, public InstanceChannel {
public:
    static constexpr qint64 maxLineBytes = 64 * 1024;

    // An empty path means the user's default one.
    explicit LocalSocketChannel(QString path = {});
    ~LocalSocketChannel() override;

    bool listen() override;
    bool isListening() const override;
    bool postShow() override;
    bool sendURL(const QString& url) override;

    QString path() const { return path_; }
    static QString defaultPath();

private:
    bool send(const QByteArray& line);
    void accept();
    void readFrom(QLocalSocket* socket);

    QString path_;
    std::unique_ptr<QLocalServer> server_;
    bool watchingQuit_ = false;
};

LocalSocketChannel& localSocketChannel();

} // namespace mivo
