#pragma once

#include "filter/configurationstore.h"
#include "filter/filterdataprovider.h"

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <optional>

#include <sys/types.h>

namespace mivo::filter {

// The local flow source: a Unix-domain socket server that reads flow lines (see flowline.h)
// from many clients and answers each with its verdict. Lines of one client are answered in
// order; the lines of different clients are decided at the same time on the pool's threads. A
// client that does not take its answers is not read further until it does, and the data the
// program holds for clients is bounded per client and in total; connections beyond what the
// program's file descriptors allow are closed at once.
//
// Only root, the program's own user and the owner (the user who activated the filter) may
// connect: others are turned away by their peer credentials. Besides flow lines the socket takes
// the application's filter manager's two requests:
//   load            -> "configuration <JSON object on one line>", or "configuration -" for none
//   save <JSON>     -> "saved", or "error: <reason>"
//   status          -> "status filtering" while the machine's connections are decided, else
//                      "status not filtering: <reason>"
class FlowServer final : public QObject {
public:
    FlowServer(FilterDataProvider& provider, QThreadPool& pool, QObject* parent = nullptr);
    ~FlowServer() override;

    // The stored configuration that load and save requests reach; without one they are errors.
    void setConfigurationFile(ConfigurationFile* file) { file_ = file; }
    // The user besides root and this program's own who may connect.
    void setOwner(uid_t uid) { owner_ = uid; }
    // Why the machine's connections are not decided (empty: they are); the status answer.
    void setKernelProblem(const QString& problem) { kernelProblem_ = problem; }

    // A client makes the program hold at most 16 KiB of its input (or one configuration being
    // saved), one batch of lines and 32 KiB of answers it has not taken; beyond this total for
    // all clients together, only clients that hold little are read.
    static constexpr qint64 maxHeldTotal = 32 * 1024 * 1024;
    qint64 heldBytes() const { return held_; }

    // Listens on path. A leftover socket file that nobody answers on is replaced; one that a
    // running filter answers on is an error. Returns an error text, or nothing on success.
    std::optional<QString> listen(const QString& path);
    void close();

private:
    class Client;
    bool allowedPeer(qintptr descriptor) const;
    QByteArray statusLine() const;

    FilterDataProvider& provider_;
    QThreadPool& pool_;
    qsizetype maxClients_;
    QLocalServer server_;
    ConfigurationFile* file_ = nullptr;
    std::optional<uid_t> owner_;
    QString kernelProblem_;
    qint64 held_ = 0;
};

} // namespace mivo::filter
