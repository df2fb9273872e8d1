#pragma once

#include "filter/filterdataprovider.h"

#include <QByteArray>
#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QThreadPool>

namespace mivo::filter {

// The local flow source: a Unix-domain socket server that reads flow lines (see flowline.h)
// from many clients and answers each with its verdict. Lines of one client are answered in
// order; the lines of different clients are decided at the same time on the pool's threads. A
// client that does not take its answers is not read further until it does; connections beyond
// what the program's file descriptors allow are closed at once.
class FlowServer final : public QObject {
public:
    FlowServer(FilterDataProvider& provider, QThreadPool& pool, QObject* parent = nullptr);
    ~FlowServer() override;

    // Listens on path. A leftover socket file that nobody answers on is replaced; one that a
    // running filter answers on is an error. Returns an error text, or nothing on success.
    std::optional<QString> listen(const QString& path);
    void close();

private:
    class Client;
    FilterDataProvider& provider_;
    QThreadPool& pool_;
    qsizetype maxClients_;
    QLocalServer server_;
};

} // namespace mivo::filter
