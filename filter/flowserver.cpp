#include "filter/flowserver.h"

#include "filter/filterlog.h"
#include "filter/flowline.h"

#include <QLocalSocket>
#include <QPointer>

#include <atomic>
#include <deque>

#include <sys/resource.h>

namespace mivo::filter {

namespace {

// How much of a client's input is taken off its socket at a time.
constexpr qint64 readChunk = 64 * 1024;
// A client is read no further while this many of its lines wait for a decision, or while this
// many bytes of answers wait for it to take them: a client that sends without reading makes its
// own writes block instead of making the filter hold its data.
constexpr size_t maxWaitingLines = 4096;
constexpr qint64 maxUnsentAnswers = 64 * 1024;

// Connections beyond this many are closed at once. Accepting must never fail for want of file
// descriptors: the local server gives up listening for good when it does.
qsizetype clientLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    const auto soft = qsizetype(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
    // Room for the program's own descriptors (log, watcher, event loop, configuration file).
    return soft > 128 ? soft - 64 : soft / 2;
}

} // namespace

// One connected client. Lines are decided in batches on the pool, one batch at a time per
// client so that answers keep the order of the lines. The object stays alive while a batch is
// out, even after the client went away, and removes itself afterwards.
class FlowServer::Client final : public QObject {
public:
    Client(QLocalSocket* socket, FilterDataProvider& provider, QThreadPool& pool, QObject* parent)
        : QObject(parent), socket_(socket), provider_(provider), pool_(pool)
    {
        socket_->setParent(this);
        socket_->setReadBufferSize(readChunk);
        connect(socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket_, &QLocalSocket::bytesWritten, this, [this] { read(); });
        connect(socket_, &QLocalSocket::disconnected, this, [this] { finish(); });
        read();
    }

private:
    void read()
    {
        if (gone_)
            return;
        if (lines_.size() < maxWaitingLines && socket_->bytesToWrite() <= maxUnsentAnswers)
            take(socket_->read(readChunk));
        dispatch();
    }

    void take(const QByteArray& data)
    {
        buffer_ += data;
        for (;;) {
            const qsizetype end = buffer_.indexOf('\n');
            if (end < 0)
                break;
            if (skipping_) {
                // The rest of an overlong line: answered already, dropped here.
                skipping_ = false;
            } else {
                lines_.push_back(buffer_.left(end));
            }
            buffer_.remove(0, end + 1);
        }
        if (!skipping_ && buffer_.size() > maxFlowLineLength) {
            // A line without end in sight: answer it now and ignore it up to its line feed,
            // so that a client cannot make the filter hold unbounded data.
            lines_.push_back(QByteArray(maxFlowLineLength + 1, 'x'));
            skipping_ = true;
        }
        if (skipping_)
            buffer_.clear();
    }

    void dispatch()
    {
        if (busy_ || lines_.empty() || gone_)
            return;
        busy_ = true;
        std::deque<QByteArray> batch;
        batch.swap(lines_);
        FilterDataProvider* provider = &provider_;
        Client* self = this;
        pool_.start([batch = std::move(batch), provider, self] {
            QByteArray answers;
            for (const QByteArray& line : batch) {
                const FlowLineResult parsed = parseFlowLine(line);
                if (const auto* flow = std::get_if<FilterFlow>(&parsed)) {
                    answers += verdictText(provider->handleNewFlow(*flow));
                } else {
                    QString reason = std::get<QString>(parsed);
                    answers += "error: " + reason.toUtf8();
                }
                answers += '\n';
            }
            // The client is kept alive while busy_, so the pointer is valid here.
            QMetaObject::invokeMethod(self, [self, answers] { self->answered(answers); },
                                      Qt::QueuedConnection);
        });
    }

    void answered(const QByteArray& answers)
    {
        busy_ = false;
        if (gone_) {
            deleteLater();
            return;
        }
        socket_->write(answers);
        // Takes up input held back while this client was behind, then sends the next batch.
        read();
    }

    void finish()
    {
        if (gone_)
            return;
        gone_ = true;
        // A half-sent line of a client that left is dropped; other clients carry on.
        buffer_.clear();
        lines_.clear();
        if (!busy_)
            deleteLater();
    }

    QLocalSocket* socket_;
    FilterDataProvider& provider_;
    QThreadPool& pool_;
    QByteArray buffer_;
    std::deque<QByteArray> lines_;
    bool busy_ = false;
    bool skipping_ = false;
    bool gone_ = false;
};

FlowServer::FlowServer(FilterDataProvider& provider, QThreadPool& pool, QObject* parent)
    : QObject(parent), provider_(provider), pool_(pool), maxClients_(clientLimit())
{
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            // Every child of the server is a client.
            if (children().size() >= maxClients_) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            new Client(socket, provider_, pool_, this);
        }
    });
}

FlowServer::~FlowServer()
{
    close();
    // Batches still out refer to clients; let them finish before the clients go.
    pool_.waitForDone();
}

std::optional<QString> FlowServer::listen(const QString& path)
{
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return QStringLiteral("another filter answers on %1").arg(path);
        }
    }
    QLocalServer::removeServer(path);
    if (!server_.listen(path))
        return QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
    return std::nullopt;
}

void FlowServer::close()
{
    server_.close();
}

} // namespace mivo::filter
