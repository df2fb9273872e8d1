/*
 * Finds the host a client wants in the first bytes it sends, keeping nothing between calls: the
 * caller passes the stream from its start again, with more data, while the answer is NeedMore. The
 * first byte picks the path. For TLS, the payloads of the leading records are joined and a Reader
 * walks the hello to its server name; for HTTP, the header lines are searched for Host. Both paths
 * stop waiting at a size limit and then answer None.
 */
#include "filter/firstdata.h"

#include <cstdint>

namespace mivo::filter {

namespace {

constexpr uint8_t recordHandshake = 22;
constexpr uint8_t handshakeClientHello = 1;
constexpr uint16_t extensionServerName = 0;
// The longest request head that is searched for a Host header.
constexpr qsizetype maxHttpHead = 16 * 1024;
// The length field of a handshake message has 24 bits and could announce almost 16 MiB; this
// bounds what is waited for.
constexpr qsizetype maxHelloLength = 64 * 1024;

using Status = FirstDataName::Status;

FirstDataName none()
{
    return {Status::None, {}};
}

FirstDataName needMore()
{
    return {Status::NeedMore, {}};
}

// A bounds-checked reader over the handshake bytes.
struct Reader {
    const uint8_t* data;
    qsizetype size;
    qsizetype at = 0;
    // Cleared by the first read or skip that does not fit and never set again, so a run of steps
    // can be checked once at its end.
    bool ok = true;

    bool has(qsizetype n) const { return ok && n >= 0 && at + n <= size; }
    // Reads a big-endian number: the bytes 01 2C give 300. When too few bytes are left it returns
    // 0 and does not move.
    uint32_t number(int bytes)
    {
        if (!has(bytes)) {
            ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | data[at++];
        return value;
    }
    void skip(qsizetype n)
    {
        if (!has(n))
            ok = false;
        else
            at += n;
    }
};

} // namespace

FirstDataName tlsServerName(const QByteArray& stream)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.constData());
    if (stream.isEmpty())
        return needMore();
    // The second byte is judged only once it has arrived.
    if (bytes[0] != recordHandshake || (stream.size() >= 2 && bytes[1] != 3))
        return none();
    // The handshake messages carried by the leading handshake records, joined.
    QByteArray handshake;
    qsizetype at = 0;
    // Decides what running out of bytes means further down: in a complete message it is final
    // (None), otherwise the rest may still come (NeedMore).
    bool complete = false;
    while (at < stream.size()) {
        if (stream.size() - at < 5)
            break;
        if (bytes[at] != recordHandshake || bytes[at + 1] != 3)
            return none();
        const qsizetype length = qsizetype(bytes[at + 3]) << 8 | bytes[at + 4];
        if (length == 0)
            return none();
        // A record that is still arriving contributes the part that is here, so a name can be
        // found before the whole hello has come.
        const qsizetype available = std::min(length, stream.size() - at - 5);
        handshake.append(stream.constData() + at + 5, available);
        at += 5 + available;
        if (available < length)
            break;
        // The message length is in bytes 1 to 3 and leaves out the 4-byte header, hence the + 4.
        // Records after the end of the hello are not looked at.
        if (handshake.size() >= 4) {
            const qsizetype message = qsizetype(uint8_t(handshake[1])) << 16
                                      | qsizetype(uint8_t(handshake[2])) << 8 | uint8_t(handshake[3]);
            if (handshake.size() >= message + 4) {
                complete = true;
                break;
            }
        }
    }
    if (handshake.isEmpty())
        return needMore();
    if (uint8_t(handshake[0]) != handshakeClientHello)
        return none();
    if (handshake.size() < 4)
        return needMore();
    const qsizetype message = qsizetype(uint8_t(handshake[1])) << 16
                              | qsizetype(uint8_t(handshake[2])) << 8 | uint8_t(handshake[3]);
    // Far above any real hello: such a length is not waited for.
    if (message > maxHelloLength)
        return none();
    // Starts behind the message header and ends with the message, so bytes that follow the hello
    // in the same record are not read as part of it.
    Reader reader{reinterpret_cast<const uint8_t*>(handshake.constData()),
                  std::min(handshake.size(), message + 4), 4};
    reader.skip(2 + 32);                 // client version, random
    reader.skip(reader.number(1));       // session id
    reader.skip(reader.number(2));       // cipher suites
    reader.skip(reader.number(1));       // compression methods
    if (!reader.ok)
        return complete ? none() : needMore();
    if (reader.at == reader.size && complete)
        return none(); // no extensions at all
    const qsizetype extensionsLength = reader.number(2);
    if (!reader.ok)
        return complete ? none() : needMore();
    const qsizetype extensionsEnd = reader.at + extensionsLength;
    // Bounded by both the declared end and the bytes at hand. An extension cut short makes skip()
    // clear ok, which ends the loop.
    while (reader.ok && reader.at + 4 <= std::min(extensionsEnd, reader.size)) {
        const uint32_t type = reader.number(2);
        const qsizetype length = reader.number(2);
        if (type != extensionServerName) {
            reader.skip(length);
            continue;
        }
        if (!reader.has(length))
            return complete ? none() : needMore();
        // A reader of its own keeps the name list inside this extension. All its bytes are here,
        // so any misfit from now on is final. For example.com the data is 16 bytes: list length
        // 14, type 0, name length 11, then the name from offset 5 to 16, which is exactly listEnd.
        Reader list{reader.data + reader.at, length};
        const qsizetype listLength = list.number(2);
        const qsizetype listEnd = std::min(list.at + listLength, list.size);
        while (list.ok && list.at + 3 <= listEnd) {
            const uint32_t nameType = list.number(1);
            const qsizetype nameLength = list.number(2);
            if (!list.has(nameLength) || list.at + nameLength > listEnd)
                return none();
            if (nameType == 0) {
                const QByteArray name(reinterpret_cast<const char*>(list.data + list.at), nameLength);
                if (name.isEmpty())
                    return none();
                return {Status::Found, QString::fromUtf8(name)};
            }
            list.skip(nameLength);
        }
        return none();
    }
    return complete ? none() : needMore();
}

FirstDataName httpHost(const QByteArray& stream)
{
    // The request line: a method of capital letters, a space, then a target.
    qsizetype i = 0;
    while (i < stream.size() && i < 16 && stream[i] >= 'A' && stream[i] <= 'Z')
        ++i;
    // Only capitals so far, as in "GET": the space may be in the next piece.
    if (i == stream.size())
        return i < 16 ? needMore() : none();
    if (i == 0 || stream[i] != ' ')
        return none();

    const qsizetype searched = std::min(stream.size(), maxHttpHead);
    qsizetype line = stream.indexOf('\n');
    while (line >= 0 && line + 1 < searched) {
        const qsizetype start = line + 1;
        qsizetype end = stream.indexOf('\n', start);
        // A header line without its line feed is not judged, since a host cut off in the middle
        // would pass for a whole one.
        if (end < 0)
            break;
        QByteArray header = stream.mid(start, end - start);
        if (header.endsWith('\r'))
            header.chop(1);
        if (header.isEmpty())
            return none(); // end of the head without a Host
        const qsizetype colon = header.indexOf(':');
        if (colon > 0 && header.left(colon).trimmed().toLower() == "host") {
            QByteArray host = header.mid(colon + 1).trimmed();
            // A host has no spaces or control characters; anything after one is not part of it.
            for (qsizetype i = 0; i < host.size(); ++i)
                if (uint8_t(host[i]) <= ' ' || uint8_t(host[i]) == 0x7F) {
                    host.truncate(i);
                    break;
                }
            // Brackets go together with whatever follows them: "[::1]:8080" gives "::1". Without a
            // closing bracket the host becomes empty and the answer is None.
            if (host.startsWith('[')) {
                const qsizetype close = host.indexOf(']');
                host = close > 0 ? host.mid(1, close - 1) : QByteArray();
            } else {
                const qsizetype port = host.lastIndexOf(':');
                if (port >= 0)
                    host.truncate(port);
            }
            if (host.isEmpty())
                return none();
            return {Status::Found, QString::fromUtf8(host)};
        }
        line = end;
    }
    // No Host in the complete lines so far: wait for more, but only until 16 KiB have come.
    return stream.size() >= maxHttpHead ? none() : needMore();
}

FirstDataName firstDataName(const QByteArray& stream)
{
    if (stream.isEmpty())
        return needMore();
    // This value is no capital letter, so no request line can start with it.
    if (uint8_t(stream[0]) == recordHandshake)
        return tlsServerName(stream);
    return httpHost(stream);
}

} // namespace mivo::filter
