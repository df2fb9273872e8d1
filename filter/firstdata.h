#pragma once

#include <QByteArray>
#include <QString>

namespace mivo::filter {

// What the first bytes a client sends on a connection say about the host it wants.
struct FirstDataName {
    enum class Status {
        // The bytes so far are the start of a TLS ClientHello or an HTTP request that has not
        // named its host yet: more data may tell.
        NeedMore,
        // A TLS ClientHello's server name or an HTTP request's Host.
        Found,
        // Not TLS or HTTP, or a complete one that names no host.
        None,
    };
    Status status = Status::None;
    QString host;
};

// The server name of a TLS ClientHello (the host_name entry of its server_name extension),
// read from the start of the client's stream. The hello may be split over several records and
// arrive in pieces; bytes that cannot be a ClientHello give None. The name is taken as sent.
FirstDataName tlsServerName(const QByteArray& stream);

// The host of an HTTP/1.x request's Host header (without its port), read from the start of the
// client's stream; None when the stream does not start like a request line, or the headers end
// without a Host.
FirstDataName httpHost(const QByteArray& stream);

// The TLS name when the stream starts with a TLS record, else the HTTP Host.
FirstDataName firstDataName(const QByteArray& stream);

} // namespace mivo::filter
