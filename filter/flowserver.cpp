#include "filter/flowserver.h"

#include "filter/filterlog.h"
#include "filter/flowline.h"
#include "platform/netext/localsocketprobe.h"

#include <QLocalSocket>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::filter {

namespace {

// How much of a client's input is taken off its socket at a time, and held at most (besides a
// configuration being saved, which may be longer).
constexpr qint64 readChunk = 16 * 1024;
// Lines decided in one batch; what a waiting line costs beyond its bytes.
constexpr size_t maxBatchLines = 256;
constexpr qint64 lineOverhead = 64;
// A client is read no further while this many bytes of answers wait for it to take them: a
// client that sends without reading makes its own writes block instead of making the filter
// hold its data.
constexpr qint64 maxUnsentAnswers = 32 * 1024;
// What a client may hold and still be read while all clients together hold too much.
constexpr qint64 maxHeldWhenFull = 16 * 1024;
// How soon a client held back by the total bound looks again (and whether it went away).
constexpr int retryMs = 100;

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

// One connected client. Its input stays as bytes until lines are taken for a batch; batches of
// at most maxBatchLines lines are decided on the pool, one batch at a time per client so that
// answers keep the order of the lines. The object stays alive while a batch is out, even after
// the client went away, and removes itself afterwards.
class FlowServer::Client final : public QObject {
public:
    Client(QLocalSocket* socket, FlowServer& server)
        : QObject(&server), socket_(socket), server_(server)
    {
        socket_->setParent(this);
        socket_->setReadBufferSize(readChunk);
        retry_.setSingleShot(true);
        retry_.setInterval(retryMs);
        connect(&retry_, &QTimer::timeout, this, [this] { read(); });
        connect(socket_, &QLocalSocket::readyRead, this, [this] { read(); });
        connect(socket_, &QLocalSocket::bytesWritten, this, [this] { read(); });
        connect(socket_, &QLocalSocket::disconnected, this, [this] { finish(); });
        read();
    }
    ~Client() override { server_.held_ -= accounted_; }

private:
    qint64 held() const
    {
        return buffer_.capacity() + batchBytes_ + (gone_ ? 0 : socket_->bytesToWrite());
    }

    // Brings the server's total up to date with what this client holds now.
    void account()
    {
        const qint64 now = held();
        server_.held_ += now - accounted_;
        accounted_ = now;
    }

    // The longest line the client may be sending now: a configuration for "save", else a flow.
    qsizetype lineLimit() const
    {
        return QByteArrayView(buffer_).sliced(lastEnd_ + 1).startsWith("save ")
                   ? ConfigurationFile::maxDocumentSize + 5
                   : maxFlowLineLength;
    }

    // Whether the peer closed its end. Input held back is not read, so its end of file would
    // never be seen otherwise.
    bool peerClosed() const
    {
        pollfd p{int(socket_->socketDescriptor()), POLLIN, 0};
        return p.fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
    }

    void read()
    {
        if (gone_)
            return;
        account();
        const qint64 room = std::max<qint64>(readChunk, lineLimit() + 1) - buffer_.size();
        if (room > 0 && socket_->bytesToWrite() <= maxUnsentAnswers) {
            // Over the total, only clients that hold little are read: those that let their
            // answers pile up wait, and cannot starve the others.
            if (server_.held_ < maxHeldTotal || held() < maxHeldWhenFull) {
                take(socket_->read(std::min<qint64>(room, readChunk)));
            } else if (peerClosed()) {
                // Gone while held back: nothing it sent can be answered any more.
                finish();
                return;
            } else if (!retry_.isActive()) {
                retry_.start();
            }
        }
        dispatch();
        account();
    }

    void take(const QByteArray& data)
    {
        if (data.isEmpty())
            return;
        qsizetype from = 0;
        if (skipping_) {
            // The rest of an overlong line: answered already, dropped here.
            const qsizetype end = data.indexOf('\n');
            if (end < 0)
                return;
            skipping_ = false;
            from = end + 1;
        }
        const qsizetype before = buffer_.size();
        buffer_.append(QByteArrayView(data).sliced(from));
        // Only what just came is looked through: a long line is never scanned again.
        const qsizetype newEnd = QByteArrayView(buffer_).sliced(before).lastIndexOf('\n');
        if (newEnd >= 0)
            lastEnd_ = before + newEnd;
        if (buffer_.size() - (lastEnd_ + 1) > lineLimit()) {
            // A line without end in sight: answer it after the lines before it and ignore it up
            // to its line feed, so that a client cannot make the filter hold unbounded data.
            buffer_.truncate(lastEnd_ + 1);
            overlong_.push_back(linesTaken_ + buffer_.count('\n') + qint64(overlong_.size()));
            skipping_ = true;
        }
    }

    void dispatch()
    {
        if (busy_ || gone_)
            return;
        std::vector<QByteArray> batch;
        std::vector<bool> overlong;
        qsizetype start = 0;
        while (batch.size() < maxBatchLines) {
            if (!overlong_.empty() && overlong_.front() == linesTaken_) {
                overlong_.pop_front();
                batch.emplace_back();
                overlong.push_back(true);
                ++linesTaken_;
                continue;
            }
            // Only complete lines are looked through, never the line still coming.
            const qsizetype end = start <= lastEnd_ ? buffer_.indexOf('\n', start) : -1;
            if (end < 0)
                break;
            batch.push_back(buffer_.sliced(start, end - start));
            overlong.push_back(false);
            batchBytes_ += end - start + lineOverhead;
            ++linesTaken_;
            start = end + 1;
        }
        buffer_.remove(0, start);
        lastEnd_ -= start;
        // The buffer keeps no spare room from a long line that is gone.
        if (buffer_.capacity() > 2 * readChunk && buffer_.size() < readChunk)
            buffer_.squeeze();
        if (batch.empty())
            return;
        busy_ = true;
        FilterDataProvider* provider = &server_.provider_;
        ConfigurationFile* file = server_.file_;
        const QByteArray status = server_.statusLine();
        Client* self = this;
        server_.pool_.start([batch = std::move(batch), overlong = std::move(overlong), provider,
                             file, status, self] {
            QByteArray answers;
            for (size_t i = 0; i < batch.size(); ++i) {
                answers += overlong[i] ? QByteArray("error: line too long")
                           : batch[i] == "status" || batch[i] == "status\r"
                               ? status
                               : answer(batch[i], *provider, file);
                answers += '\n';
            }
            // The client is kept alive while busy_, so the pointer is valid here.
            QMetaObject::invokeMethod(self, [self, answers] { self->answered(answers); },
                                      Qt::QueuedConnection);
        });
    }

    static QByteArray answer(QByteArray line, FilterDataProvider& provider, ConfigurationFile* file)
    {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line == "load") {
            if (!file)
                return "error: no configuration store";
            const QByteArray document = file->load();
            return "configuration " + (document.isEmpty() ? QByteArray("-") : document);
        }
        if (line.startsWith("save ")) {
            if (!file)
                return "error: no configuration store";
            const auto error = file->save(line.mid(5));
            return error ? "error: " + error->toUtf8() : QByteArray("saved");
        }
        const FlowLineResult parsed = parseFlowLine(line);
        if (const auto* flow = std::get_if<FilterFlow>(&parsed))
            return verdictText(provider.handleNewFlow(*flow));
        return "error: " + std::get<QString>(parsed).toUtf8();
    }

    void answered(const QByteArray& answers)
    {
        busy_ = false;
        batchBytes_ = 0;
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
        retry_.stop();
        // A half-sent line of a client that left is dropped; other clients carry on.
        buffer_.clear();
        buffer_.squeeze();
        lastEnd_ = -1;
        overlong_.clear();
        account();
        if (!busy_)
            deleteLater();
    }

    QLocalSocket* socket_;
    FlowServer& server_;
    QTimer retry_;
    QByteArray buffer_;
    // Where the last line feed in buffer_ is; -1 when there is none.
    qsizetype lastEnd_ = -1;
    // Line numbers (counted over the connection) of lines that were too long.
    std::deque<qint64> overlong_;
    qint64 linesTaken_ = 0;
    qint64 batchBytes_ = 0;
    qint64 accounted_ = 0;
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
            if (!allowedPeer(socket->socketDescriptor())) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            new Client(socket, *this);
        }
    });
}

QByteArray FlowServer::statusLine() const
{
    if (kernelProblem_.isEmpty())
        return "status filtering";
    // One line, whatever the reason says.
    QByteArray reason = kernelProblem_.toUtf8();
    reason.replace('\n', ' ').replace('\r', ' ');
    return "status not filtering: " + reason;
}

bool FlowServer::allowedPeer(qintptr descriptor) const
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    if (credentials.uid == 0 || credentials.uid == ::geteuid()
        || (owner_ && credentials.uid == *owner_))
        return true;
    qCWarning(filterLog, "refused a client of user %u", unsigned(credentials.uid));
    return false;
}

FlowServer::~FlowServer()
{
    close();
    // Batches still out refer to clients; let them finish before the clients go.
    pool_.waitForDone();
    // Clients leave while the server they report to is still whole.
    qDeleteAll(findChildren<Client*>(Qt::FindDirectChildrenOnly));
}

std::optional<QString> FlowServer::listen(const QString& path)
{
    // The file of a program that still listens is never taken over: that program, on its way
    // out, would remove it. One whose queue of waiting connections is full (busy, or hung) still
    // listens.
    switch (probeLocalSocket(path).kind) {
    case LocalSocketProbe::listening:
        return QStringLiteral("another filter answers on %1").arg(path);
    case LocalSocketProbe::busy:
        return QStringLiteral("another filter listens on %1 (it takes no connections now)").arg(path);
    case LocalSocketProbe::nobody:
        break;
    }
    QLocalServer::removeServer(path);
    // Only the program's own user may open the socket; a service run by root hands it to the
    // owner, and checks every peer's credentials besides.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        return QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
    if (owner_ && ::geteuid() == 0
        && ::chown(QFile::encodeName(path).constData(), *owner_, gid_t(-1)) != 0)
        qCWarning(filterLog, "cannot hand the socket to user %u", unsigned(*owner_));
    return std::nullopt;
}

void FlowServer::close()
{
    server_.close();
}

} // namespace mivo::filter
