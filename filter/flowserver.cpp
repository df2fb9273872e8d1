#include "filter/flowserver.h"

#include "filter/filterlog.h"
#include "filter/flowline.h"

#include <QLocalSocket>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <atomic>
#include <deque>
#include <set>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::filter {

namespace {

// How much of a client's input is taken off its socket at a time.
constexpr qint64 readChunk = 64 * 1024;
// A client is read no further while this many of its lines wait for a decision, or while this
// many bytes of answers wait for it to take them: a client that sends without reading makes its
// own writes block instead of making the filter hold its data.
constexpr size_t maxWaitingLines = 1024;
// How soon a client held back by the total bound looks again.
constexpr int retryMs = 20;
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
        return buffer_.size() + waitingBytes_ + batchBytes_ + (gone_ ? 0 : socket_->bytesToWrite());
    }

    // Brings the server's total up to date with what this client holds now.
    void account()
    {
        const qint64 now = held();
        server_.held_ += now - accounted_;
        accounted_ = now;
    }

    void read()
    {
        if (gone_)
            return;
        account();
        const bool roomHere = held() < maxHeldPerClient && lines_.size() < maxWaitingLines
                              && socket_->bytesToWrite() <= maxUnsentAnswers;
        if (roomHere) {
            if (server_.held_ < maxHeldTotal)
                take(socket_->read(readChunk));
            else if (!retry_.isActive())
                // Others hold too much: this client waits its turn, whatever it sends.
                retry_.start();
        }
        dispatch();
        account();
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
                waitingBytes_ += end;
            }
            buffer_.remove(0, end + 1);
        }
        const qsizetype limit = buffer_.startsWith("save ") ? ConfigurationFile::maxDocumentSize + 5
                                                            : maxFlowLineLength;
        if (!skipping_ && buffer_.size() > limit) {
            // A line without end in sight: answer it now and ignore it up to its line feed,
            // so that a client cannot make the filter hold unbounded data.
            lines_.push_back(QByteArray());
            overlong_.insert(lines_.size() - 1);
            skipping_ = true;
        }
        if (skipping_)
            buffer_.clear();
        // The buffer keeps no spare room from a long line that is gone.
        if (buffer_.capacity() > 2 * readChunk && buffer_.size() < readChunk)
            buffer_.squeeze();
    }

    void dispatch()
    {
        if (busy_ || lines_.empty() || gone_)
            return;
        busy_ = true;
        std::vector<QByteArray> batch(std::make_move_iterator(lines_.begin()),
                                      std::make_move_iterator(lines_.end()));
        std::vector<bool> overlong(batch.size(), false);
        for (const size_t index : overlong_)
            if (index < overlong.size())
                overlong[index] = true;
        lines_.clear();
        overlong_.clear();
        batchBytes_ = waitingBytes_;
        waitingBytes_ = 0;
        FilterDataProvider* provider = &server_.provider_;
        ConfigurationFile* file = server_.file_;
        Client* self = this;
        server_.pool_.start([batch = std::move(batch), overlong = std::move(overlong), provider,
                             file, self] {
            QByteArray answers;
            for (size_t i = 0; i < batch.size(); ++i) {
                if (overlong[i])
                    answers += "error: line too long";
                else
                    answers += answer(batch[i], *provider, file);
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
        lines_.clear();
        overlong_.clear();
        waitingBytes_ = 0;
        account();
        if (!busy_)
            deleteLater();
    }

    QLocalSocket* socket_;
    FlowServer& server_;
    QTimer retry_;
    QByteArray buffer_;
    std::deque<QByteArray> lines_;
    // Positions in lines_ of lines that were too long (answered with an error).
    std::set<size_t> overlong_;
    qint64 waitingBytes_ = 0;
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
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(100)) {
            probe.abort();
            return QStringLiteral("another filter answers on %1").arg(path);
        }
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
